"""The numpy views: shapes without slot 0, no copies, views that keep their
model alive, read-only index fields, and the rule that an operation which
replaces an array raises BufferError while a view of that array lives."""
import gc
import sys
import unittest
import weakref

import numpy

import kel
from common import c_model, fixture, floats

CUBE = fixture("reader", "cube.obj")        # v/vt/vn quads, two groups, two materials
COLORED = fixture("tool", "colored.obj")    # vertex colours


class ShapeTest(unittest.TestCase):
    def test_each_view_has_its_shape_and_type(self):
        model = kel.load(CUBE)
        model.facet_normals()
        for view, shape, dtype in ((model.vertices, (8, 3), numpy.float32), (model.normals, (6, 3), numpy.float32),
                                   (model.texcoords, (4, 2), numpy.float32),
                                   (model.facetnorms, (12, 3), numpy.float32),
                                   (model.vertex_indices_1based, (12, 3), numpy.uint32),
                                   (model.normal_indices_1based, (12, 3), numpy.uint32),
                                   (model.texcoord_indices_1based, (12, 3), numpy.uint32),
                                   (model.facet_indices_1based, (12,), numpy.uint32),
                                   (model.triangle_materials, (12,), numpy.uint32),
                                   (model.faces, (12, 3), numpy.uint32)):
            with self.subTest(shape=shape, dtype=dtype):
                self.assertEqual(view.shape, shape)
                self.assertEqual(view.dtype, dtype)
        self.assertEqual(kel.load(COLORED).colors.shape, (4, 3))

    def test_rows_start_at_the_first_element_not_at_slot_0(self):
        model = kel.load(CUBE)
        numpy.testing.assert_array_equal(model.vertices[1], [1, 0, 0])
        numpy.testing.assert_array_equal(model.texcoords[-1], [0, 1])
        numpy.testing.assert_array_equal(model.vertices[model.faces[0]], [[0, 0, 0], [0, 1, 0], [1, 1, 0]])

    def test_absent_arrays_are_none_and_empty_models_have_empty_arrays(self):
        model = kel.load(fixture("tool", "two-materials.obj"))
        self.assertEqual([model.normals, model.texcoords, model.colors, model.facetnorms], [None] * 4)
        empty = kel.loads(b"")
        self.assertEqual(empty.vertices.shape, (0, 3))
        self.assertEqual(empty.vertex_indices_1based.shape, (0, 3))
        self.assertEqual(empty.faces.shape, (0, 3))
        self.assertEqual(empty.facet_indices_1based.shape, (0,))


class SharingTest(unittest.TestCase):
    def test_views_are_the_models_memory(self):
        model = kel.load(CUBE)
        for name in ("vertices", "normals", "texcoords", "vertex_indices_1based", "facet_indices_1based"):
            with self.subTest(name=name):
                self.assertTrue(numpy.shares_memory(getattr(model, name), getattr(model, name)))
        self.assertFalse(numpy.shares_memory(model.faces, model.vertex_indices_1based))

    def test_writes_through_a_view_reach_the_library(self):
        model = kel.load(CUBE)
        vertices = model.vertices
        vertices *= 3
        vertices[0] = (-1, -2, -3)
        numpy.testing.assert_array_equal(model.vertices[0], [-1, -2, -3])
        self.assertEqual(model.measure(), (4.0, 5.0, 6.0))

    def test_index_fields_are_read_only(self):
        model = kel.load(CUBE)
        for name in ("vertex_indices_1based", "normal_indices_1based", "texcoord_indices_1based", "facet_indices_1based", "triangle_materials"):
            with self.subTest(name=name), self.assertRaises(ValueError):
                getattr(model, name)[0] = 1000

    def test_in_place_operations_show_in_live_views(self):
        model = kel.load(CUBE)
        vertices, corners, normals = model.vertices, model.vertex_indices_1based, model.normals
        first = corners[0].copy()
        model.scale(2)
        model.flip_winding()
        numpy.testing.assert_array_equal(vertices[1], [2, 0, 0])
        numpy.testing.assert_array_equal(corners[0], first[::-1])
        numpy.testing.assert_array_equal(normals[0], [0, 0, 1])


class LifetimeTest(unittest.TestCase):
    def test_a_view_outlives_its_model(self):
        expected = floats(c_model(CUBE).model["vertices"], 3)
        vertices = kel.load(CUBE).vertices[2:]
        gc.collect()
        numpy.testing.assert_array_equal(vertices, expected[2:])
        model = kel.load(CUBE)
        normals, corners = model.normals, model.normal_indices_1based
        del model
        gc.collect()
        self.assertEqual(normals.sum(), 0.0)
        self.assertEqual(int(corners.max()), 6)
        as_bytes = memoryview(kel.load(COLORED).colors)
        gc.collect()
        self.assertEqual(as_bytes.tobytes(), floats(c_model(COLORED).model["colors"], 3).tobytes())


    def test_a_model_that_lent_a_view_is_released_when_both_are_gone(self):
        # A weak reference shows the model alive while its view lives, and
        # gone once both are: the view's hold on it is given back.
        for name in ["vertices", "colors", "vertex_indices", "line_vertex_indices"]:
            with self.subTest(view=name):
                model = kel.loads(b"v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nl 1 2\n")
                alive = weakref.ref(model)
                view = getattr(model, name)
                del model
                gc.collect()
                self.assertIsNotNone(alive())
                self.assertGreater(view.size, 0)
                del view
                gc.collect()
                self.assertIsNone(alive())


# Each operation that replaces an array, the array(s) it replaces, and a
# preparation that gives the model what the operation needs.
REPLACING = [
    ("facet_normals", lambda m: m.facet_normals(), ["facetnorms"], lambda m: None),
    ("vertex_normals", lambda m: m.vertex_normals(60), ["normals"], lambda m: m.facet_normals()),
    ("smoothing_normals", lambda m: m.smoothing_normals(), ["normals"], lambda m: m.facet_normals()),
    ("merge", lambda m: m.merge(0.5), ["vertices", "colors"], lambda m: None),
    ("planar_texture", lambda m: m.planar_texture(), ["texcoords"], lambda m: None),
    ("sphere_texture", lambda m: m.sphere_texture(), ["texcoords"], lambda m: None),
]


def with_texcoords_and_colours():
    return kel.loads(b"v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nv 0 0 0\nvt 0 0\nvn 0 0 1\n"
                     b"f 1/1/1 2/1/1 3/1/1\nf 4/1/1 2/1/1 3/1/1\n")


class ReplacementTest(unittest.TestCase):
    def test_an_operation_refuses_while_a_view_of_its_array_lives(self):
        for operation, run, arrays, prepare in REPLACING:
            for name in arrays:
                with self.subTest(operation=operation, array=name):
                    model = with_texcoords_and_colours()
                    prepare(model)
                    if getattr(model, name) is None:  # facetnorms exist only once computed
                        model.facet_normals()
                    view = getattr(model, name)[1:]   # a view of a view counts too
                    before = view.copy()
                    with self.assertRaisesRegex(BufferError, r"^%s\(\) replaces the .* array, which 1 numpy view "
                                                r"still uses: delete the views first$" % operation):
                        run(model)
                    numpy.testing.assert_array_equal(view, before)
                    del view
                    run(model)

    def test_views_of_other_arrays_do_not_stop_it(self):
        model = with_texcoords_and_colours()
        normals, corners = model.normals, model.vertex_indices_1based
        model.merge(0.5)
        model.facet_normals()
        model.planar_texture()
        self.assertEqual(len(model.vertices), 3)
        self.assertEqual(int(corners.max()), 3)
        numpy.testing.assert_array_equal(normals, [[0, 0, 1]])
        texcoords = model.texcoords
        del normals
        model.vertex_normals(90)
        self.assertEqual(texcoords.shape, (3, 2))

    def test_every_live_view_is_counted(self):
        model = kel.load(CUBE)
        views = [model.texcoords, model.texcoords, memoryview(model.texcoords)]
        with self.assertRaisesRegex(BufferError, "which 3 numpy views still use"):
            model.planar_texture()
        views.pop()
        with self.assertRaisesRegex(BufferError, "which 2 numpy views still use"):
            model.planar_texture()
        views.clear()
        model.planar_texture()
        self.assertEqual(model.texcoords.shape, (8, 2))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
