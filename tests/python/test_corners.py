"""Model.split_corners, and to_trimesh where Debian has trimesh: every
corner keeps its position, texture coordinate, normal and colour, each
combination is one vertex, and files whose indices agree keep their
arrays."""
import importlib.util
import sys
import unittest

import numpy

import kel
from common import every_obj, fixture

SPLIT = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0.5\n" \
        b"f 1/1 2/2 3/3\nf 2/5 4/4 3/3\n"


def one_based(array):
    """A view's rows behind a zero row, as the library's arrays are."""
    return numpy.vstack([numpy.zeros((1, array.shape[1]), array.dtype), array])


def loadable():
    for path in every_obj():
        try:
            yield path, kel.load(path)
        except (OSError, ValueError):
            pass


class SplitTest(unittest.TestCase):
    def test_every_corner_keeps_what_it_had(self):
        import warnings
        warnings.simplefilter("ignore", kel.KelWarning)
        for path, model in loadable():
            with self.subTest(path=path):
                corners = model.split_corners()
                self.assertEqual(corners.faces.shape, model.faces.shape)
                numpy.testing.assert_array_equal(corners.vertices[corners.faces],
                                                 one_based(model.vertices)[model.vertex_indices_1based])
                for mine, theirs, index in ((corners.texcoords, model.texcoords, model.texcoord_indices_1based),
                                            (corners.normals, model.normals, model.normal_indices_1based)):
                    if theirs is None:
                        self.assertIsNone(mine)
                    else:
                        numpy.testing.assert_array_equal(mine[corners.faces], one_based(theirs)[index])
                if model.colors is not None:
                    numpy.testing.assert_array_equal(corners.colors[corners.faces],
                                                     one_based(model.colors)[model.vertex_indices_1based])
                combinations = {(v, t, n) for v, t, n in zip(model.vertex_indices_1based.ravel(),
                                                             model.texcoord_indices_1based.ravel(),
                                                             model.normal_indices_1based.ravel())}
                if len(corners.vertices) != len(model.vertices):
                    self.assertEqual(len(corners.vertices), len(combinations))

    def test_a_vertex_with_two_texture_coordinates_becomes_two_in_order_of_first_use(self):
        corners = kel.loads(SPLIT).split_corners()
        numpy.testing.assert_array_equal(corners.faces, [[0, 1, 2], [3, 4, 2]])
        numpy.testing.assert_array_equal(corners.vertices, [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 0, 0], [1, 1, 0]])
        numpy.testing.assert_array_equal(corners.texcoords, [[0, 0], [1, 0], [0, 1], [0.5, 0.5], [1, 1]])
        self.assertIsNone(corners.normals)

    def test_agreeing_indices_keep_the_arrays(self):
        model = kel.loads(b"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                          b"vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1/1/1 2/2/2 3/3/3\n")
        corners = model.split_corners()
        self.assertEqual(corners.vertices.tobytes(), model.vertices.tobytes())
        self.assertEqual(corners.texcoords.tobytes(), model.texcoords.tobytes())
        self.assertFalse(numpy.shares_memory(corners.vertices, model.vertices))


@unittest.skipUnless(importlib.util.find_spec("trimesh"), "trimesh is not installed")
class TrimeshTest(unittest.TestCase):
    def test_the_mesh_trimesh_loads_itself(self):
        import trimesh
        for path in (fixture("reader", "cube.obj"), fixture("tool", "colored.obj")):
            with self.subTest(path=path):
                ours = kel.load(path).to_trimesh()
                theirs = trimesh.load(path, force="mesh", process=False)
                self.assertEqual(len(ours.faces), len(theirs.faces))
                numpy.testing.assert_allclose(ours.vertices[ours.faces], theirs.vertices[theirs.faces], atol=1e-6)


class ImportTest(unittest.TestCase):
    def test_trimesh_is_imported_only_by_to_trimesh(self):
        kel.load(fixture("reader", "cube.obj")).split_corners()
        self.assertNotIn("trimesh", sys.modules)

    @unittest.skipIf(importlib.util.find_spec("trimesh"), "trimesh is installed: TrimeshTest runs")
    def test_what_to_trimesh_hands_trimesh(self):
        # Debian 12 has no trimesh: a stand-in module records the call.
        import types
        made = {}
        stand_in = types.ModuleType("trimesh")
        stand_in.Trimesh = lambda **arguments: made.update(arguments) or "mesh"
        stand_in.visual = types.SimpleNamespace(TextureVisuals=lambda uv: ("visuals", uv))
        sys.modules["trimesh"] = stand_in
        self.addCleanup(sys.modules.pop, "trimesh")
        self.assertEqual(kel.loads(SPLIT).to_trimesh(process=True), "mesh")
        corners = kel.loads(SPLIT).split_corners()
        self.assertEqual(sorted(made), ["faces", "process", "vertices", "visual"])
        numpy.testing.assert_array_equal(made["vertices"], corners.vertices)
        numpy.testing.assert_array_equal(made["faces"], corners.faces)
        numpy.testing.assert_array_equal(made["visual"][1], corners.texcoords)
        self.assertIs(made["process"], True)
        made.clear()
        kel.load(fixture("tool", "colored.obj")).to_trimesh()
        self.assertEqual(sorted(made), ["faces", "process", "vertex_colors", "vertices"])
        self.assertIs(made["process"], False)
        made.clear()
        kel.load(fixture("reader", "cube.obj")).to_trimesh()
        self.assertEqual(sorted(made), ["faces", "process", "vertex_normals", "vertices", "visual"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
