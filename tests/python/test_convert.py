"""Model.to_open3d and Model.from_open3d with Debian's Open3D: a model and
back keeps every corner's position, texture coordinate and normal; Open3D's
own reader sees the same triangles; and a converter whose library is
missing says how to install it."""
import importlib.util
import os
import sys
import unittest
import warnings

import numpy

import kel
from common import ASSIMP_MODELS, fixture

FILES = [fixture("reader", "cube.obj"), fixture("tool", "colored.obj"), os.path.join(ASSIMP_MODELS, "spider.obj")]


def loaded(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return kel.load(path)


@unittest.skipUnless(importlib.util.find_spec("open3d"), "Open3D is not installed")
class Open3DTest(unittest.TestCase):
    def test_a_model_and_back_keeps_its_corners(self):
        for path in FILES:
            with self.subTest(path=os.path.basename(path)):
                model = loaded(path)
                mesh = model.to_open3d()
                again = kel.Model.from_open3d(mesh)
                self.assertEqual(len(again.faces), len(model.faces))
                numpy.testing.assert_array_equal(again.vertices[again.faces], model.vertices[model.faces])
                numpy.testing.assert_array_equal(numpy.asarray(mesh.triangle_material_ids), model.triangle_materials)
                for name, index in (("texcoords", "corner_texcoords"), ("normals", "corner_normals")):
                    if getattr(model, name) is None:
                        self.assertIsNone(getattr(again, name))
                    else:
                        numpy.testing.assert_array_equal(getattr(again, name)[getattr(again, index)],
                                                         getattr(model, name)[getattr(model, index)])
                if model.colors is not None:
                    numpy.testing.assert_array_equal(again.colors[again.faces], model.colors[model.faces])

    def test_open3d_reads_the_same_triangles(self):
        import open3d
        path = os.path.join(ASSIMP_MODELS, "spider.obj")
        theirs = open3d.io.read_triangle_mesh(path)
        ours = loaded(path).to_open3d()
        self.assertEqual(len(ours.triangles), len(theirs.triangles))
        corners = numpy.asarray(theirs.vertices)[numpy.asarray(theirs.triangles)]
        numpy.testing.assert_allclose(numpy.asarray(ours.vertices)[numpy.asarray(ours.triangles)], corners,
                                      rtol=1e-6)


class MissingTest(unittest.TestCase):
    def test_a_missing_library_says_how_to_install_it(self):
        model = kel.load(fixture("reader", "cube.obj"))
        for module, call, words in (("open3d", model.to_open3d, "to_open3d() needs open3d, which is not installed: "
                                                                 "apt-get install python3-open3d"),
                                    ("open3d", lambda: kel.Model.from_open3d(None), "from_open3d() needs open3d"),
                                    ("trimesh", model.to_trimesh, "to_trimesh() needs trimesh, which is not "
                                                                  "installed: pip install trimesh")):
            with self.subTest(module=module):
                saved = sys.modules.get(module)
                sys.modules[module] = None  # makes the import fail, installed or not
                try:
                    with self.assertRaises(ModuleNotFoundError) as raised:
                        call()
                finally:
                    if saved is None:
                        del sys.modules[module]
                    else:
                        sys.modules[module] = saved
                self.assertTrue(str(raised.exception).startswith(words), str(raised.exception))
                self.assertEqual(raised.exception.name, module)

    def test_no_library_is_imported_until_a_converter_runs(self):
        kel.load(fixture("reader", "cube.obj")).split_corners()
        self.assertNotIn("open3d", sys.modules)
        self.assertNotIn("trimesh", sys.modules)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
