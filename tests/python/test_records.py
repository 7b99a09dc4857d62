"""Groups and materials as plain Python objects, the group lookups, names
that are not UTF-8, and what repr says."""
import sys
import unittest

import numpy

import kel
from common import fixture

CUBE = fixture("reader", "cube.obj")


class RecordTest(unittest.TestCase):
    def test_groups_and_materials_are_copies(self):
        model = kel.load(CUBE)
        groups, materials = model.groups, model.materials
        self.assertEqual([g.name for g in groups], [" sides", " bottom top", "default"])
        self.assertEqual([m.name for m in materials], ["default", "red", "blue"])
        self.assertEqual(materials[1].diffuse, tuple(numpy.float32([0.9, 0.1, 0.1, 1]).tolist()))
        self.assertEqual((materials[1].shininess, materials[2].given, materials[2].illum), (32.0, {"illum"}, 2))
        self.assertFalse(numpy.shares_memory(groups[0].triangles, model.vertex_indices_1based))
        groups[0].triangles[0] = 99
        self.assertEqual(model.groups[0].triangles[0], 4)
        with self.assertRaises(AttributeError):
            materials[0].name = "other"  # type: ignore[misc]
        del model
        self.assertEqual(list(groups[1].triangles), [0, 1, 2, 3])

    def test_objects_smoothing_lines_and_points_as_python_objects(self):
        model = kel.load(fixture("python", "rich.obj"))
        if not len(model.smoothing):
            self.skipTest("this library reads no o, s, l and p lines yet")
        self.assertEqual(model.objects, [kel.Object("Base", range(0, 3), range(0, 1), range(0, 0)),
                                         kel.Object("Wire", range(3, 4), range(1, 2), range(0, 2))])
        numpy.testing.assert_array_equal(model.smoothing, [[0, 1], [2, 0], [3, 7]])
        numpy.testing.assert_array_equal(model.lines, [[0, 3, 1], [3, 3, 2]])
        numpy.testing.assert_array_equal(model.line_vertex_indices_1based, [1, 2, 3, 4, 5, 6])
        numpy.testing.assert_array_equal(model.line_texcoord_indices_1based, [1, 2, 3, 0, 0, 0])
        numpy.testing.assert_array_equal(model.point_sets, [[0, 3, 2], [3, 1, 2]])
        numpy.testing.assert_array_equal(model.point_vertex_indices_1based, [1, 2, 3, 6])

    def test_material_keys_and_maps_as_python_objects(self):
        model = kel.load(fixture("python", "rich.obj"))
        glass, rough = model.materials[1:]
        self.assertEqual((glass.given, glass.dissolve, glass.ior, glass.illum), ({"Ke", "d", "Ni", "illum"},
                                                                                  0.25, 1.5, 7))
        diffuse = glass.maps["map_Kd"]
        self.assertEqual((diffuse.file, diffuse.options, diffuse.scale, diffuse.clamp),
                         ("glass.png", {"-s", "-clamp"}, (2.0, 2.0, 1.0), True))
        bump = glass.maps["map_Bump"]
        self.assertEqual((bump.file, bump.options, bump.bump_multiplier, bump.imfchan, bump.boost),
                         ("bump map.png", {"-bm", "-imfchan", "-boost"}, 0.5, "l", 3.0))
        self.assertEqual(sorted(rough.maps), ["map_Ke", "norm"])
        self.assertEqual((rough.maps["norm"].type, rough.maps["norm"].texres, rough.maps["norm"].offset),
                         ("sphere", 512, (0.5, 0.5, 0.0)))
        self.assertEqual((rough.extra, rough.given), ("refl -type sphere chrome.png", {"Pr", "Pm", "aniso"}))
        self.assertIsNone(kel.load(fixture("reader", "cube.obj")).line_texcoord_indices_1based)

    def test_lookups_find_the_exact_name_first_then_the_name_without_blanks(self):
        model = kel.load(CUBE)
        self.assertEqual(model.group(" sides").material, 2)
        self.assertEqual(model.group("sides").name, " sides")
        self.assertIsNone(model.group("side"))
        both = kel.loads(b"v 0 0 0\nf 1 1 1\ng default\nf 1 1 1\nf 1 1 1\n")
        self.assertEqual(sorted(g.name for g in both.groups), [" default", "default"])
        self.assertEqual((both.group("default").name, len(both.group("default").triangles)), ("default", 1))
        self.assertEqual(len(both.group(" default").triangles), 2)
        self.assertEqual(both.group("default ").name, " default")
        added = model.add_group("new")
        self.assertEqual((added.name, added.material, len(added.triangles)), ("new", 0, 0))
        self.assertEqual(model.add_group("new"), added)
        self.assertEqual([g.name for g in model.groups][:2], ["new", " sides"])

    def test_names_that_are_not_utf8_survive_the_round_trip(self):
        model = kel.loads(b"v 0 0 0\ng caf\xe9\nf 1 1 1\n")
        name = model.groups[0].name
        self.assertEqual(name, " caf\udce9")
        self.assertEqual(model.group(name).triangles.tolist(), [0])
        with self.assertRaises(ValueError):
            model.group("a\0b")

    def test_repr_says_what_the_model_holds(self):
        model = kel.load(CUBE)
        self.assertEqual(repr(model), "<kel.Model %r: 8 vertices, 12 triangles, 6 normals, 4 texture coordinates, "
                                      "3 groups, 3 materials, mtllib 'cube.mtl'>" % CUBE)
        model.facet_normals()
        self.assertIn("12 triangles, 6 normals, 4 texture coordinates, 12 facet normals, 3 groups", repr(model))
        self.assertEqual(repr(kel.loads(b"v 0 0 0 1 0 0\n")),
                         "<kel.Model '': 1 vertex, 0 triangles, vertex colours, 1 group>")
        self.assertEqual(repr(kel.loads(b"v 0 0 0\n").groups[0]), "Group(name='default', material=0, triangles=<0>)")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
