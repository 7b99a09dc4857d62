"""Models made in Python: Model.from_arrays (saved and read back, it gives
the arrays it was given; bad input is refused before the library sees it),
copies and pickles equal to their original field for field, and the
0-based index arrays kept until the model changes."""
import copy
import os
import pickle
import sys
import unittest
import warnings

import numpy

import kel
from common import ASSIMP_MODELS, ScratchTest, c_model, differences, every_obj, fixture, same_model

CUBE = fixture("reader", "cube.obj")

# A square of two triangles: four vertices, per-corner texture coordinates
# (the second face without), colours, two materials, two groups, two objects.
SQUARE = dict(
    vertices=numpy.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], numpy.float32),
    faces=numpy.array([[0, 1, 2], [0, 2, 3]]),
    texcoords=numpy.array([[0, 0], [1, 0], [1, 1]], numpy.float32),
    corner_texcoords=numpy.array([[0, 1, 2], [-1, -1, -1]]),
    colors=numpy.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]], numpy.float32),
)


def square_materials():
    red = kel.Material("red", (1, 0, 0, 1), (0, 0, 0, 1), (0, 0, 0, 1), (0, 0, 0, 1), 10.0, "red.png", None,
                       given=frozenset({"d"}), dissolve=0.5)
    blue = kel.Material("blue", (0, 0, 1, 1), (0, 0, 0, 1), (0, 0, 0, 1), (0, 0, 0, 1), 20.0, None, "refl -type sphere chrome.png")
    return [red, blue]


def quietly(call, *args, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(*args, **options)


def every_model():
    for path in every_obj():
        try:
            yield path, quietly(kel.load, path)
        except (OSError, ValueError):
            pass


class FromArraysTest(ScratchTest):
    def test_saved_and_read_back_it_gives_the_arrays_given(self):
        model = kel.Model.from_arrays(**SQUARE, triangle_materials=[1, 0], materials=square_materials(),
                                      groups=[kel.Group("top", 1, numpy.array([0]))],
                                      objects=[kel.Object("a", range(0, 1), range(0), range(0)),
                                               kel.Object("b", range(1, 2), range(0), range(0))],
                                      mtllib="square.mtl")
        self.assertEqual([m.name for m in model.materials], ["default", "red", "blue"])
        numpy.testing.assert_array_equal(model.triangle_materials, [2, 1])
        model.save(self.path("square.obj"))
        again = kel.load(self.path("square.obj"))
        for field in ("vertices", "texcoords", "colors"):
            self.assertEqual(getattr(again, field).tobytes(), SQUARE[field].tobytes(), field)
        numpy.testing.assert_array_equal(again.faces, SQUARE["faces"])
        numpy.testing.assert_array_equal(again.corner_texcoords, SQUARE["corner_texcoords"])
        self.assertEqual(again.materials, model.materials)
        numpy.testing.assert_array_equal(again.triangle_materials, model.triangle_materials)
        # The reader keeps the blank after "g" in the name ("g top" is " top").
        self.assertEqual({g.name.strip(): list(g.triangles) for g in again.groups if len(g.triangles)},
                         {"top": [0], "default": [1]})
        self.assertEqual(list(again.group("top").triangles), [0])
        self.assertEqual(again.objects, model.objects)
        self.assertIsNone(again.normals)

    def test_normals_and_texcoords_one_per_vertex_go_through_the_faces(self):
        normals = numpy.tile(numpy.float32([0, 0, 1]), (4, 1))
        model = kel.Model.from_arrays(SQUARE["vertices"], SQUARE["faces"].astype(numpy.uint32), normals=normals)
        numpy.testing.assert_array_equal(model.corner_normals, SQUARE["faces"])
        self.assertEqual(model.normals.tobytes(), normals.tobytes())
        self.assertEqual([g.name for g in model.groups], ["default"])
        self.assertEqual(model.materials, [kel.DEFAULT_MATERIAL])
        model.save(self.path("n.obj"))
        self.assertEqual(differences(kel.load(self.path("n.obj")), c_model(self.path("n.obj"))), [])

    def test_bad_input_is_refused_with_what_is_wrong(self):
        v, f = SQUARE["vertices"], SQUARE["faces"]
        for options, message in (
                (dict(vertices=v[:, :2], faces=f), r"^vertices must have the shape \(n, 3\)$"),
                (dict(vertices=v, faces=f + 2), r"^faces holds 4, out of range$"),
                (dict(vertices=v, faces=-f), r"^faces holds -1, out of range$"),
                (dict(vertices=v, faces=f.astype(float)), r"^faces must be an array of integers$"),
                (dict(vertices=v, faces=f, normals=v[:3]), r"^normals must have a row for each vertex, or come "
                                                           r"with corner_normals$"),
                (dict(vertices=v, faces=f, corner_texcoords=f), r"^corner_texcoords needs texcoords$"),
                (dict(vertices=v, faces=f, texcoords=v[:, :2], corner_texcoords=f[:1]),
                 r"^corner_texcoords must have a row for each face$"),
                (dict(vertices=v, faces=f, colors=v[:2]), r"^colors must have a row for each vertex$"),
                (dict(vertices=v, faces=f, triangle_materials=[0, 2], materials=square_materials()),
                 r"^triangle_materials holds 2, out of range of materials$"),
                (dict(vertices=v, faces=f, triangle_materials=[0, 1]),
                 r"^triangle_materials holds 1, out of range of materials$"),
                (dict(vertices=v, faces=f, groups=[kel.Group("a", 0, numpy.array([0])),
                                                   kel.Group("b", 0, numpy.array([0]))]),
                 r"^a face is in no group or in more than one, or out of range: 0$"),
                (dict(vertices=v, faces=f, groups=[kel.Group("default", 0, numpy.array([1]))]),
                 r"^a face is in no group or in more than one, or out of range: 0$"),
                (dict(vertices=v, faces=f, objects=[kel.Object("a", range(1, 2), range(0), range(0))]),
                 r"^object 0 does not start where the one before it ends$"),
                (dict(vertices=v, faces=f, objects=[kel.Object("a", range(0, 1), range(0), range(0))]),
                 r"^the objects do not cover every triangle, line and point set$")):
            with self.subTest(message=message), self.assertRaisesRegex(ValueError, message):
                kel.Model.from_arrays(**options)

    def test_an_empty_model(self):
        model = kel.Model.from_arrays(numpy.zeros((0, 3)), [])
        self.assertEqual((model.vertices.shape, model.faces.shape), ((0, 3), (0, 3)))
        model.save(self.path("empty.obj"))
        self.assertEqual(kel.load(self.path("empty.obj")).vertices.shape, (0, 3))


class CopyTest(unittest.TestCase):
    def test_copies_and_pickles_equal_the_original_field_for_field(self):
        for path, model in every_model():
            model.facet_normals()
            for how, made in (("copy", model.copy), ("copy.copy", lambda: copy.copy(model)),
                              ("deepcopy", lambda: copy.deepcopy(model)),
                              ("pickle", lambda: pickle.loads(pickle.dumps(model, protocol=pickle.HIGHEST_PROTOCOL)))):
                with self.subTest(path=path, how=how):
                    other = made()
                    self.assertEqual(same_model(other, model), [])
                    self.assertFalse(numpy.shares_memory(other.vertices, model.vertices))

    def test_a_copy_is_its_own_model(self):
        model = kel.load(CUBE)
        other = model.copy()
        other.scale(2)
        other.add_group("new")
        numpy.testing.assert_array_equal(other.vertices, model.vertices * 2)
        self.assertIsNone(model.group("new"))
        # What the copy writes is what the original writes.
        self.assertEqual(same_model(pickle.loads(pickle.dumps(model)), model), [])

    def test_a_state_of_the_first_version_is_read(self):
        model = kel.load(CUBE)
        restored = kel.Model.__new__(kel.Model)
        restored.__setstate__(dict(model.__getstate__(), version=1))
        self.assertEqual(same_model(restored, model), [])

    def test_a_damaged_state_is_refused(self):
        state = kel.load(CUBE).__getstate__()
        for key, value, message in (("version", 0, "not one of a kel.Model of this version"),
                                    ("version", 3, "not one of a kel.Model of this version"),
                                    ("vertices", state["vertices"][:-4], "the state's vertices has the wrong size"),
                                    ("counts", (100,) + state["counts"][1:], "the state's vertices has the wrong size"),
                                    ("triangles", (b"\xff" * len(state["triangles"][0]),) + state["triangles"][1:],
                                     "triangle 0 has an index out of range"),
                                    ("triangles", state["triangles"][:2], "the state's triangles are incomplete"),
                                    ("groups", [(b"g", 0, (5, 20))], "group 'g' has a triangle out of range"),
                                    ("polygons", numpy.array([11, 4], numpy.uint32).tobytes(),
                                     "polygon 0 has a triangle out of range"),
                                    ("polygons", numpy.array([0, 4, 1, 4], numpy.uint32).tobytes(),
                                     "polygon 1 has a triangle out of range"),
                                    ("polygoncorners", numpy.array([0, 1, 6, 2], numpy.uint32).tobytes(),
                                     "the state's polygon corners has the wrong size"),
                                    ("polygoncorners", numpy.full(24, 6, numpy.uint32).tobytes(),
                                     "polygon 0 has a corner out of range")):
            with self.subTest(key=key), self.assertRaisesRegex(ValueError, message):
                # As pickle restores a model: __setstate__ on a new, empty one.
                kel.Model.__new__(kel.Model).__setstate__(dict(state, **{key: value}))


def big_model():
    """140000 triangles in three blocks of the pickled form's narrow columns:
    corners one apart but for the wrap of the vertices in the second block
    (a far jump), texture coordinates of steps past a byte, a few without,
    normals per vertex and runs of two materials."""
    count = 140000
    first = numpy.arange(count)
    faces = (first[:, None] + numpy.arange(3)) % 100000
    corner_texcoords = faces * 7 % 300
    corner_texcoords[::1000] = -1
    return kel.Model.from_arrays(numpy.random.default_rng(1).random((100000, 3)), faces,
                                 normals=numpy.random.default_rng(2).random((100000, 3)),
                                 texcoords=numpy.zeros((300, 2)), corner_texcoords=corner_texcoords,
                                 triangle_materials=first // 5000 % 2, materials=square_materials())


class BigCopyTest(unittest.TestCase):
    def test_a_big_model_pickles_narrow_and_comes_back_field_for_field(self):
        model = big_model()
        vertices, normals, texcoords, facets, materials = model.__getstate__()["triangles"]
        self.assertEqual((vertices[0], texcoords[0], materials[0]), (b"\x01\x04\x01", b"\x02\x02\x02", b"\x01\x01\x01"))
        self.assertEqual((normals, facets), ("vertices", None))
        for protocol, out_of_band in ((4, False), (5, False), (5, True)):
            with self.subTest(protocol=protocol, out_of_band=out_of_band):
                buffers = []
                data = pickle.dumps(model, protocol=protocol, buffer_callback=buffers.append if out_of_band else None)
                self.assertEqual(bool(buffers), out_of_band)
                self.assertEqual(same_model(pickle.loads(data, buffers=buffers), model), [])

    def test_a_damaged_narrow_column_is_refused(self):
        state = big_model().__getstate__()
        widths, bases, steps = state["triangles"][0]
        for column, message in (((b"\x01\x03\x01", bases, steps), "the state's triangles are damaged"),
                                ((widths, bases, steps[:-1]), "the state's triangles have the wrong size"),
                                ((widths, bases[:-4], steps), "the state's triangles have the wrong size"),
                                ((widths, b"\xf0\xff\xff\xff" + bases[4:], steps),
                                 "triangle 0 has an index out of range"),
                                ((widths, bases), "the state's triangles are damaged")):
            with self.subTest(message=message), self.assertRaisesRegex(ValueError, message):
                kel.Model.__new__(kel.Model).__setstate__(
                    dict(state, triangles=(column,) + state["triangles"][1:]))


class CachedIndicesTest(unittest.TestCase):
    def test_index_arrays_are_kept_until_the_model_changes(self):
        model = kel.load(CUBE)
        faces = model.faces
        self.assertTrue(numpy.shares_memory(faces, model.faces))
        with self.assertRaises(ValueError):
            faces.flags.writeable = True
        model.flip_winding()
        numpy.testing.assert_array_equal(model.faces, faces[:, ::-1])
        self.assertFalse(numpy.shares_memory(faces, model.faces))
        self.assertIsNone(model.triangle_facetnorms)
        model.facet_normals()
        numpy.testing.assert_array_equal(model.triangle_facetnorms, numpy.arange(12))

    def test_indexing_needs_no_arithmetic(self):
        model = quietly(kel.load, os.path.join(ASSIMP_MODELS, "spider.obj"))
        given = model.corner_normals >= 0
        self.assertTrue(given.all())
        self.assertEqual(model.normals[model.corner_normals].shape, model.faces.shape + (3,))
        self.assertEqual(model.texcoords[model.corner_texcoords].shape, model.faces.shape + (2,))
        none = kel.loads(b"v 0 0 0\nvn 0 0 1\nf 1 1 1\nf 1//1 1//1 1//1\n")
        numpy.testing.assert_array_equal(none.corner_normals, [[-1, -1, -1], [0, 0, 0]])

    def test_former_names_warn_and_give_the_1_based_views(self):
        model = kel.load(CUBE)
        for former, now in (("vertex_indices", "faces"), ("normal_indices", "corner_normals"),
                            ("line_vertex_indices", "line_vertices")):
            with self.subTest(former=former), self.assertWarnsRegex(DeprecationWarning,
                                                                    r"^Model\.%s is 1-based: use Model\.%s " %
                                                                    (former, now)):
                view = getattr(model, former)
            self.assertEqual(view.tobytes(), getattr(model, former + "_1based").tobytes())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
