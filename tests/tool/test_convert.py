"""kel convert: pipelines of steps checked by reading the result back with
the library (kel info) and with independent readers (tinyobjloader,
assimp), what --write selects, refusals and the command line."""
import os
import re
import subprocess
import unittest

from common import ASSIMP_MODELS, DATA, ScratchTest, fixture, info_json, run, tinyobj


def face_lines(path):
    with open(path, errors="replace") as f:
        return [line.split()[1:] for line in f if line.startswith("f ")]


def prefixes(path):
    """The set of line keywords of an OBJ or MTL file."""
    with open(path, errors="replace") as f:
        return {line.split()[0] for line in f if line.strip()}


def assimp_faces(path):
    out = subprocess.run(["assimp", "info", path], capture_output=True, check=True).stdout.decode(errors="replace")
    return int(re.search(r"Faces:\s+(\d+)", out).group(1))


class PipelineTest(ScratchTest):
    def convert(self, source, *steps, name="out.obj"):
        out = self.path(name)
        status, stdout, err = run("convert", source, out, *steps)
        self.assertEqual((status, stdout, err), (0, "", ""))
        return out

    def test_fit_centres_and_scales_and_readers_agree(self):
        source = os.path.join(ASSIMP_MODELS, "spider.obj")
        out = self.convert(source, "--fit")
        ours = info_json(out)
        low, high = ours["bounds"]["min"], ours["bounds"]["max"]
        for axis in range(3):
            self.assertAlmostEqual(low[axis], -high[axis], places=4)
        self.assertAlmostEqual(max(ours["size"]), 2, places=4)
        before, after = tinyobj(source), tinyobj(out)
        for key in ["vertices", "normals", "texcoords", "triangles"]:
            self.assertEqual(after[key], before[key], key)
        read = info_json(source)
        for key in ["vertices", "normals", "texcoords", "triangles"]:
            self.assertEqual(ours["counts"][key], read["counts"][key], key)
        self.assertEqual(sorted(g["triangles"] for g in ours["groups"] if g["triangles"]),
                         sorted(g["triangles"] for g in read["groups"] if g["triangles"]))
        self.assertEqual(assimp_faces(out), assimp_faces(source))

    def test_steps_apply_in_the_order_given(self):
        source = os.path.join(DATA, "reader", "cube.obj")  # the unit cube 0..1
        cases = [
            (["--scale", "2", "--translate", "1,-2,0.5"], [1, -2, 0.5], [3, 0, 2.5]),
            (["--translate", "1,-2,0.5", "--scale", "2"], [2, -4, 1], [4, -2, 3]),
            (["--fit", "--scale", "0.5"], [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]),
        ]
        for steps, low, high in cases:
            with self.subTest(steps=steps):
                bounds = info_json(self.convert(source, *steps))["bounds"]
                for axis in range(3):
                    self.assertAlmostEqual(bounds["min"][axis], low[axis], places=5)
                    self.assertAlmostEqual(bounds["max"][axis], high[axis], places=5)

    def test_flip_reverses_every_face(self):
        source = fixture("two-materials.obj")
        plain = face_lines(self.convert(source, name="plain.obj"))
        flipped = face_lines(self.convert(source, "--flip", name="flipped.obj"))
        self.assertEqual(len(flipped), 12)
        self.assertEqual([f[::-1] for f in plain], flipped)
        twice = face_lines(self.convert(source, "--flip", "--flip", name="twice.obj"))
        self.assertEqual(twice, plain)

    def test_normals(self):
        source = fixture("two-materials.obj")  # a cube without normals
        facets = tinyobj(self.convert(source, "--facet-normals", name="facets.obj"))
        self.assertEqual(facets["normals"], 12)
        sharp = tinyobj(self.convert(source, "--smooth-normals", "30", name="sharp.obj"))
        smooth = tinyobj(self.convert(source, "--smooth-normals", "100", name="smooth.obj"))
        # Below 90 degrees the cube's corners keep normals of their own per
        # face around them; above, each corner shares one.
        self.assertGreater(sharp["normals"], 24)
        self.assertEqual(smooth["normals"], 8)
        # The last normals step decides what is written.
        last = tinyobj(self.convert(source, "--smooth-normals", "100", "--facet-normals", name="last.obj"))
        self.assertEqual(last["normals"], 12)

    def test_merge(self):
        source = self.path("split.obj")
        with open(source, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 0 0\nv 1 1 0.0001\nv 0 1 0\nf 1 2 3\nf 4 5 6\n")
        merged = info_json(self.convert(source, "--merge", "0.001"))
        self.assertEqual(merged["counts"]["vertices"], 4)
        kept = info_json(self.convert(source, "--merge", "0.00001", name="kept.obj"))
        self.assertEqual(kept["counts"]["vertices"], 5)

    def test_texture_coordinates(self):
        source = fixture("two-materials.obj")
        planar = info_json(self.convert(source, "--fit", "--planar-texture", name="planar.obj"))
        self.assertEqual(planar["counts"]["texcoords"], 8)
        sphere = info_json(self.convert(source, "--smooth-normals", "30", "--sphere-texture", name="sphere.obj"))
        self.assertEqual(sphere["counts"]["texcoords"], sphere["counts"]["normals"])
        status, _, err = run("convert", source, self.path("no.obj"), "--sphere-texture")
        self.assertEqual(status, 1)
        self.assertIn("--sphere-texture", err)
        self.assertFalse(os.path.exists(self.path("no.obj")))


class WriteTest(ScratchTest):
    def test_default_writes_all_the_model_has(self):
        source = os.path.join(DATA, "reader", "cube.obj")
        out = self.path("all.obj")
        self.assertEqual(run("convert", source, out)[0], 0)
        self.assertTrue({"v", "vn", "vt", "f", "usemtl", "mtllib"} <= prefixes(out))
        self.assertTrue(os.path.exists(self.path("cube.mtl")))
        names = {m["name"] for m in info_json(out)["materials"]}
        self.assertTrue({"red", "blue"} <= names, names)

    def test_write_selects(self):
        source = os.path.join(DATA, "reader", "cube.obj")
        cases = [
            ("normals", {"vn"}, {"vt", "usemtl"}),
            ("texture", {"vt"}, {"vn", "usemtl"}),
            ("materials", {"usemtl", "mtllib"}, {"vn", "vt"}),
            ("normals,texture", {"vn", "vt"}, {"usemtl"}),
        ]
        for index, (words, present, absent) in enumerate(cases):
            with self.subTest(write=words):
                out = self.path("w%d.obj" % index)
                status, _, err = run("convert", "--write", words, source, out)
                self.assertEqual((status, err), (0, ""))
                found = prefixes(out)
                self.assertTrue(present <= found, found)
                self.assertFalse(absent & found, found)

    def test_write_refuses_what_the_model_lacks(self):
        for words in ["colors", "normals", "texture", "materials", "face-materials"]:
            with self.subTest(write=words):
                out = self.path("out.obj")
                status, _, err = run("convert", "--write", words, fixture("colored.obj") if words != "colors"
                                     else fixture("two-materials.obj"), out)
                if words == "colors":
                    self.assertEqual(status, 1)
                    self.assertIn("--write colors", err)
                elif words in ("normals", "texture", "materials", "face-materials"):
                    self.assertEqual(status, 1, err)
                self.assertFalse(os.path.exists(out))



class LosslessTest(ScratchTest):
    """Vertex colours and per-face materials, written and read back."""

    def test_vertex_colours_survive(self):
        out = self.path("colors.obj")
        self.assertEqual(run("convert", fixture("colored.obj"), out)[0], 0)
        with open(out) as f:
            vertices = [line.split()[1:] for line in f if line.startswith("v ")]
        self.assertEqual([[float(x) for x in v[3:]] for v in vertices], [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]])
        self.assertEqual(info_json(out)["counts"]["colors"], 4)

    def test_face_materials_survive(self):
        out = self.path("faces.obj")
        self.assertEqual(run("convert", fixture("two-materials.obj"), out)[0], 0)
        cube = [g for g in info_json(out)["groups"] if g["triangles"]]
        self.assertEqual([g["materials"] for g in cube], [["yellow", "green"]])


class RefusalTest(ScratchTest):
    def test_never_over_its_input_unless_forced(self):
        source = self.copy_fixture("two-materials.obj", "two-materials.mtl")
        original = open(source).read()
        cases = [
            (source, "the input itself"),
            (self.path("./two-materials.obj"), "the input by another name"),
        ]
        for out, _ in cases:
            with self.subTest(out=out):
                status, _, err = run("convert", source, out, "--scale", "2")
                self.assertEqual(status, 1)
                self.assertIn("--force", err)
                self.assertEqual(open(source).read(), original)
        # Another OBJ file beside the input would write its material library
        # over the input's.
        status, _, err = run("convert", source, self.path("other.obj"))
        self.assertEqual(status, 1)
        self.assertIn("two-materials.mtl", err)
        self.assertFalse(os.path.exists(self.path("other.obj")))
        # Without materials there is no library to write.
        status, _, err = run("convert", "--write", "normals", source, self.path("other.obj"), "--facet-normals")
        self.assertEqual((status, err), (0, ""))
        status, _, err = run("convert", "--force", source, source, "--scale", "2")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(info_json(source)["bounds"]["max"], [2, 2, 2])

    def test_unreadable_input_and_unwritable_output(self):
        missing = self.path("missing.obj")
        status, _, err = run("convert", missing, self.path("out.obj"))
        self.assertEqual(status, 1)
        self.assertIn(missing, err)
        # The writer's own result and message, and nothing left behind.
        cases = [
            (self.path("no-such-folder/out.obj"), "No such file or directory"),
            (self.scratch, "Is a directory"),
        ]
        for out, cause in cases:
            with self.subTest(out=out):
                status, _, err = run("convert", fixture("colored.obj"), out)
                self.assertEqual((status, err), (1, 'kel convert: kelSaveOBJ() failed: can\'t open file "%s" to write: '
                                                    '%s.\n' % (out, cause)))
        self.assertEqual(os.listdir(self.scratch), [])

    def test_usage_errors(self):
        source = fixture("colored.obj")
        out = self.path("out.obj")
        cases = [
            ([], "missing IN and OUT"),
            ([source], "missing OUT"),
            ([source, out, "extra"], "unexpected argument 'extra'"),
            ([source, out, "--scale"], "option '--scale' requires an argument"),
            ([source, out, "--scale", "two"], "invalid number 'two' for '--scale'"),
            ([source, out, "--scale", "1e99"], "invalid number '1e99' for '--scale'"),
            ([source, out, "--translate", "1,2"], "invalid value '1,2' for '--translate': expected X,Y,Z"),
            ([source, out, "--translate", "1,2,3,4"], "invalid value '1,2,3,4' for '--translate': expected X,Y,Z"),
            ([source, out, "--write", "normals,glow"], "invalid value 'glow' in '--write'"),
            ([source, out, "--spin"], "unrecognized option '--spin'"),
            ([source, out, "--progress-delay", "soon"], "invalid number of seconds 'soon' for '--progress-delay'"),
            ([source, out, "--progress-delay", "-1"], "invalid number of seconds '-1' for '--progress-delay'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, stdout, err = run("convert", *args)
                self.assertEqual(status, 2)
                self.assertEqual(stdout, "")
                self.assertTrue(err.startswith("kel convert: " + message), err)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
