"""kel convert: pipelines of steps checked by reading the result back with
the library (kel info) and with independent readers (tinyobjloader,
assimp), what --write selects, refusals and the command line."""
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from common import ASSIMP_MODELS, DATA, KEL, Image, ScratchTest, fixture, info_json, run, tinyobj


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


def fnv1a(data):
    """The 32-bit FNV-1a hash that the side files' stems end in."""
    h = 2166136261
    for byte in data:
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h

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
        self.assertEqual(len(flipped), 6)  # the cube's quads, each reversed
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
        # The last normals step decides what is written, in either order.
        last = tinyobj(self.convert(source, "--smooth-normals", "100", "--facet-normals", name="last.obj"))
        self.assertEqual(last["normals"], 12)
        last = tinyobj(self.convert(source, "--facet-normals", "--smooth-normals", "100", name="smooth-last.obj"))
        self.assertEqual(last["normals"], 8)

    def test_normals_from_smoothing_groups(self):
        # Two faces in group 1 share their edge's normals; the third, in
        # none, stays flat; the "s" lines are written back.
        source = self.path("groups.obj")
        with open(source, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\ns 1\nf 1 2 3\nf 1 3 4\ns off\nf 2 3 4\n")
        out = self.convert(source, "--smooth-normals", "groups")
        self.assertEqual(tinyobj(out)["normals"], 5)
        with open(out) as f:
            text = f.read()
        self.assertIn("s 1\nf 1//1 2//2 3//3\nf 1//1 3//3 4//4\ns off\nf 2//5 3//5 4//5\n", text)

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
        self.assertTrue(os.path.exists(self.path("all.mtl")))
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
                source = fixture("colored.obj") if words != "colors" else fixture("two-materials.obj")
                self.assertEqual((status, err), (1, "kel: %s: --write %s: the model has none\n" % (source, words)))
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


class NamesTest(ScratchTest):
    """The names an output carries: its own library, textures that still
    find their images."""

    def test_library_named_after_the_output(self):
        source = self.copy_fixture("two-materials.obj", "two-materials.mtl")
        library = open(self.path("two-materials.mtl"), "rb").read()
        out = self.path("out.obj")
        status, _, err = run("convert", source, out, "--scale", "2")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([l for l in open(out) if l.startswith("mtllib")], ["mtllib out.mtl\n"])
        self.assertEqual(open(self.path("two-materials.mtl"), "rb").read(), library)
        self.assertEqual([m["name"] for m in info_json(out)["materials"]], ["yellow", "green"])
        # Two models that share a library name, into one folder: two libraries.
        for name in ["a", "b"]:
            os.mkdir(self.path(name))
            with open(self.path(name + "/" + name + ".obj"), "w") as f:
                f.write("mtllib materials.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl %s\nf 1 2 3\n" % name)
            with open(self.path(name + "/materials.mtl"), "w") as f:
                f.write("newmtl %s\nKd 1 0 0\n" % name)
            os.makedirs(self.path("both"), exist_ok=True)
            self.assertEqual(run("convert", self.path(name + "/" + name + ".obj"), self.path("both/%s.obj" % name))[0], 0)
        for name in ["a", "b"]:
            self.assertEqual([m["name"] for m in info_json(self.path("both/%s.obj" % name))["materials"]], [name])

    def test_texture_names_rewritten_for_the_output_folder(self):
        os.makedirs(self.path("deep/er"))
        out = self.path("deep/er/quad.obj")
        for model in ["quad-png.obj", "quad-windows.obj"]:
            with self.subTest(model=model):
                self.assertEqual(run("convert", fixture(model), out)[0], 0)
                texture = info_json(out)["materials"][0]["texture"]
                self.assertFalse(texture.startswith("/"), texture)
                self.assertTrue(os.path.samefile(os.path.join(self.path("deep/er"), texture), fixture("checker.png")))

    def test_gltf_outputs(self):
        for name, files in [("out.glb", ["out.glb"]), ("out.gltf", ["out.bin", "out.gltf"])]:
            with self.subTest(name=name):
                folder = self.path(name + ".d")
                os.mkdir(folder)
                out = os.path.join(folder, name)
                status, _, err = run("convert", fixture("two-materials.obj"), out)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(sorted(os.listdir(folder)), files)
                self.assertEqual(assimp_faces(out), 12)

    def test_gltf_options(self):
        # Each option in the file as kel.h describes it; assimp reads the
        # optimized and quantized files as it reads the plain one (it has no
        # meshopt decoder for the compressed one).
        source = os.path.join(ASSIMP_MODELS, "spider.obj")
        plain = self.path("plain.glb")
        self.assertEqual(run("convert", source, plain)[0], 0)
        cases = [(["--optimize"], []), (["--quantize"], ["KHR_mesh_quantization"]),
                 (["--optimize", "--compress"], ["KHR_mesh_quantization", "EXT_meshopt_compression"]),
                 (["--simplify", "0.5", "--simplify-error", "0.05"], [])]
        for options, required in cases:
            with self.subTest(options=options):
                out = self.path("-".join(options).strip("-") + ".glb")
                status, _, err = run("convert", source, out, *options)
                self.assertEqual((status, err), (0, ""))
                with open(out, "rb") as f:
                    data = f.read()
                length = int.from_bytes(data[12:16], "little")
                document = json.loads(data[20:20 + length])
                self.assertEqual(document.get("extensionsRequired", []), required)
                triangles = sum(document["accessors"][p["indices"]]["count"] // 3
                                for m in document["meshes"] for p in m["primitives"])
                if "--simplify" in options:
                    self.assertLess(triangles, 1368)
                else:
                    self.assertEqual(triangles, 1368)
                if "--compress" not in options and "--simplify" not in options:
                    self.assertEqual(assimp_faces(out), assimp_faces(plain))  # as it drops degenerate ones

    def test_no_library_beside_what_is_not_a_regular_file(self):
        # The null device through a link in the scratch folder (a fault can
        # replace or write beside that link, never /dev/null): no library
        # beside it (null.mtl), and the link stays.
        null = self.path("null")
        os.symlink("/dev/null", null)
        status, out, err = run("convert", fixture("two-materials.obj"), null)
        self.assertEqual(status, 0)
        self.assertIn("warning: no material library written", err)
        self.assertEqual(os.listdir(self.scratch), ["null"])
        self.assertEqual(os.readlink(null), "/dev/null")

    def test_standard_streams(self):
        text = open(fixture("two-materials.obj")).read()
        status, out, err = run("convert", "-", "-", "--scale", "3", input=text, cwd=os.path.dirname(fixture("two-materials.obj")))
        self.assertEqual(status, 0, err)
        self.assertIn("warning: no material library written", err)
        vertices = [l for l in out.splitlines() if l.startswith("v ")]
        self.assertEqual(len(vertices), 8)
        self.assertEqual({abs(float(x)) for l in vertices for x in l.split()[1:]}, {3.0})
        self.assertEqual(len([l for l in out.splitlines() if l.startswith("usemtl")]), 2)
        self.assertEqual([l for l in out.splitlines() if l.startswith("mtllib")], [])
        with open("/dev/full", "w") as full:
            done = subprocess.run([KEL, "convert", fixture("colored.obj"), "-"], stdout=full, stderr=subprocess.PIPE,
                                  text=True)
        self.assertEqual((done.returncode, done.stderr), (1, "kel: write error: No space left on device\n"))


class RefusalTest(ScratchTest):
    def test_refused_before_reading(self):
        # The input would fail to read, but the refusal comes first: the
        # output's library is the input's.
        source = self.path("bad.obj")
        with open(source, "w") as f:
            f.write("mtllib out.mtl\nv 0 0 0\nvx 1 2 3\n")
        with open(self.path("out.mtl"), "w") as f:
            f.write("newmtl red\n")
        status, _, err = run("convert", source, self.path("out.obj"))
        self.assertEqual((status, err), (1, "kel: %s: not written: it is a material library of %s (%s); "
                                            "use --force to write over it\n" % (self.path("out.mtl"), source,
                                                                                 self.path("out.mtl"))))
        self.assertEqual(open(self.path("out.mtl")).read(), "newmtl red\n")
        # A texture of the input is an input too.
        source = self.copy_fixture("quad-png.obj", "quad-png.mtl", "checker.png")
        image = open(self.path("checker.png"), "rb").read()
        status, _, err = run("convert", source, self.path("checker.png"))
        self.assertEqual(status, 1)
        self.assertIn("it is a texture of", err)
        self.assertEqual(open(self.path("checker.png"), "rb").read(), image)

    def test_gltf_images_never_over_its_textures(self):
        # x.gltf's images are x_0.png, x_1.jpg, ...: a texture of one of
        # those names is an input, refused as any other.
        model = self.path("t.obj")
        with open(model, "w") as f:
            f.write("mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl a\nf 1/1 2/1 3/1\n"
                    "usemtl b\nf 1/1 3/1 2/1\n")
        with open(self.path("t.mtl"), "w") as f:
            f.write("newmtl a\nmap_Kd x_1.png\nnewmtl b\nmap_Kd x_0.png\n")
        for name in ["x_0.png", "x_1.png"]:
            shutil.copy(fixture("checker.png"), self.path(name))
        with open(self.path("x_1.png"), "ab") as f:
            f.write(b"x")  # the two differ
        before = {name: open(self.path(name), "rb").read() for name in ["x_0.png", "x_1.png"]}
        status, _, err = run("convert", model, self.path("x.gltf"))
        self.assertEqual(status, 1)
        self.assertRegex(err, r"^kel: .*/x_[01]\.png: not written: it is a texture of .*--force")
        self.assertEqual({name: open(self.path(name), "rb").read() for name in before}, before)
        self.assertFalse(os.path.exists(self.path("x.gltf")))
        status, _, err = run("convert", "--force", model, self.path("x.gltf"))
        self.assertEqual((status, err), (0, ""))

    def test_gltf_side_files_of_a_name_with_blanks_never_over_its_textures(self):
        # "my x.gltf" gets side files after the stem "my_x-HASH", the blank
        # replaced: a texture of that name is refused as any other input.
        stem = "my_x-%08x" % fnv1a(b"my x")
        model = self.path("t.obj")
        with open(model, "w") as f:
            f.write("mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl a\nf 1/1 2/1 3/1\n")
        with open(self.path("t.mtl"), "w") as f:
            f.write("newmtl a\nmap_Kd %s_0.png\n" % stem)
        shutil.copy(fixture("checker.png"), self.path(stem + "_0.png"))
        before = open(self.path(stem + "_0.png"), "rb").read()
        status, _, err = run("convert", model, self.path("my x.gltf"))
        self.assertEqual(status, 1)
        self.assertIn("%s_0.png: not written: it is a texture of" % stem, err)
        self.assertEqual(open(self.path(stem + "_0.png"), "rb").read(), before)
        status, _, err = run("convert", "--force", model, self.path("my x.gltf"))
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(os.path.exists(self.path(stem + ".bin")))

    def test_textures_that_are_no_files_are_not_read(self):
        # A FIFO nobody writes would be waited on for ever, /dev/zero read
        # until memory runs out: both are left out with a warning.
        source = self.copy_fixture("quad-png.obj", "quad-png.mtl")
        os.mkfifo(self.path("checker.png"))
        os.symlink("/dev/zero", self.path("zero.png"))
        for texture in ["checker.png", "zero.png"]:
            with self.subTest(texture=texture):
                with open(self.path("quad-png.mtl"), "w") as f:
                    f.write("newmtl checker\nKd 1 1 1\nmap_Kd %s\n" % texture)
                status, _, err = run("convert", source, self.path("out.glb"), timeout=60)
                self.assertEqual((status, err), (0, "kel: warning: can't read texture \"%s\": is not a regular "
                                                    "file\n" % texture))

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
        # OUT.obj's library would be the input's own.
        status, _, err = run("convert", source, self.path("two-materials.out"))
        self.assertEqual(status, 1)
        self.assertIn("two-materials.mtl", err)
        self.assertFalse(os.path.exists(self.path("two-materials.out")))
        status, _, err = run("convert", "--force", source, source, "--scale", "2")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(info_json(source)["bounds"]["max"], [2, 2, 2])

    def test_unreadable_input_and_unwritable_output(self):
        missing = self.path("missing.obj")
        status, _, err = run("convert", missing, self.path("out.obj"))
        self.assertEqual(status, 1)
        self.assertIn(missing, err)
        # An output whose folder is missing fails before the input is read.
        status, _, err = run("convert", missing, self.path("no-such-folder/out.obj"))
        self.assertEqual((status, err), (1, "kel: %s: cannot write: No such file or directory\n"
                                            % self.path("no-such-folder/out.obj")))
        # The writer's own result and message, and nothing left behind.
        cases = [
            (self.path("no-such-folder/out.obj"), "No such file or directory"),
            (self.scratch, "Is a directory"),
        ]
        for out, cause in cases:
            with self.subTest(out=out):
                status, _, err = run("convert", fixture("colored.obj"), out)
                self.assertEqual((status, err), (1, 'kel: %s: cannot write: %s\n' % (out, cause)))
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
            # Ranges: every one a usage error.
            ([source, out, "--smooth-normals", "500"],
             "invalid value '500' for '--smooth-normals': expected a number from 0 to 180"),
            ([source, out, "--smooth-normals", "-5"],
             "invalid value '-5' for '--smooth-normals': expected a number from 0 to 180"),
            ([source, out, "--smooth-normals", "nan"], "invalid number 'nan' for '--smooth-normals'"),
            ([source, out, "--merge", "-1"], "invalid value '-1' for '--merge': must not be negative"),
            ([source, out, "--merge", "inf"], "invalid number 'inf' for '--merge'"),
            ([source, out, "--scale", "0"], "invalid value '0' for '--scale': must not be 0"),
            ([source, out, "--scale", "-0"], "invalid value '-0' for '--scale': must not be 0"),
            ([source, out, "--translate", "1,nan,2"], "invalid value '1,nan,2' for '--translate'"),
            ([source, out, "--fit=yes"], "option '--fit' doesn't allow an argument"),
            # The glTF options, for glTF output only.
            ([source, out, "--quantize"], "'--quantize' is for glTF output: OUT must end in .gltf or .glb"),
            ([source, "-", "--optimize"], "'--optimize' is for glTF output: OUT must end in .gltf or .glb"),
            ([source, self.path("out.glb"), "--simplify", "0"], "invalid value '0' for '--simplify': must be above 0"),
            ([source, self.path("out.glb"), "--simplify", "2"],
             "invalid value '2' for '--simplify': expected a number from 0 to 1"),
            ([source, self.path("out.glb"), "--simplify", "0.5", "--simplify-error", "-1"],
             "invalid value '-1' for '--simplify-error': must not be negative"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, stdout, err = run("convert", *args)
                self.assertEqual(status, 2)
                self.assertEqual(stdout, "")
                self.assertTrue(err.startswith("kel convert: " + message), err)
                self.assertFalse(os.path.exists(out))


HERE = os.path.dirname(os.path.abspath(__file__))


class InterruptTest(ScratchTest):
    """SIGINT and SIGTERM at several moments of a 10M-triangle conversion:
    the old output stays whole, no temporary file is left, and the status
    is 128 + the signal."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kel-big-")
        cls.model = os.path.join(cls.folder, "big.obj")
        subprocess.run([os.path.join(HERE, "make-sphere"), cls.model, "10000000"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def convert_until(self, out, label, percent, sig, disposition=signal.SIG_DFL):
        """Runs kel convert with its progress on a pseudo-terminal, sends sig
        once the line `label` shows percent or more, and returns the exit
        status, what the terminal showed, and whether the signal was sent."""
        leader, follower = pty.openpty()
        # A shell's background job inherits SIGINT ignored, and kel keeps it
        # so: the program gets it at its default, as from a terminal.
        process = subprocess.Popen([KEL, "convert", "--progress-delay", "0", self.model, out],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, disposition))
        os.close(follower)
        shown, sent = "", False
        pattern = re.compile(r"%s \S+ \[[#.]+\] +(\d+)%%" % label)
        try:
            while True:
                try:
                    chunk = os.read(leader, 65536).decode(errors="replace")
                except OSError:  # the other side closed
                    break
                if not chunk:
                    break
                shown += chunk
                reached = [int(p) for p in pattern.findall(shown.split("\r")[-1] or shown)]
                if not sent and reached and reached[-1] >= percent:
                    process.send_signal(sig)
                    sent = True
            return process.wait(timeout=300), shown, sent
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(leader)

    def test_signal_between_the_read_and_the_save(self):
        # Once the read's line is wiped, the steps run outside any read or
        # save: SIGTERM there ends the command at once with 128 + 15, the
        # old output untouched and nothing else written.
        out = self.path("out.obj")
        with open(out, "w") as f:
            f.write("old\n")
        leader, follower = pty.openpty()
        process = subprocess.Popen([KEL, "convert", "--progress-delay", "0", self.model, out, "--facet-normals",
                                    "--smooth-normals", "60", "--smooth-normals", "60"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        shown, sent = "", False
        try:
            while True:
                try:
                    chunk = os.read(leader, 65536).decode(errors="replace")
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
                after = shown.rsplit("reading", 1)[-1]
                if not sent and "100%" in after and "\r\033[K" in after.split("100%", 1)[1] and \
                        "writing" not in shown:
                    process.send_signal(signal.SIGTERM)
                    sent = True
            status = process.wait(timeout=300)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(leader)
        self.assertTrue(sent, shown)
        self.assertNotIn("writing", shown)
        self.assertEqual(status, 128 + signal.SIGTERM, shown)
        self.assertEqual(os.listdir(self.scratch), ["out.obj"])
        self.assertEqual(open(out).read(), "old\n")

    def test_signals_keep_the_old_output(self):
        out = self.path("out.obj")
        old = open(fixture("colored.obj"), "rb").read()
        # Moments of the read and of the write, by the progress line.
        for label, percent, sig in [("reading", 50, signal.SIGTERM), ("writing", 0, signal.SIGINT),
                                    ("writing", 25, signal.SIGTERM), ("writing", 50, signal.SIGINT),
                                    ("writing", 75, signal.SIGTERM)]:
            with self.subTest(label=label, percent=percent, signal=sig):
                with open(out, "wb") as f:
                    f.write(old)
                status, shown, sent = self.convert_until(out, label, percent, sig)
                self.assertTrue(sent, shown)
                self.assertEqual(status, 128 + sig, shown)
                # The progress line alone, no message.
                self.assertNotIn("kel:", shown)
                self.assertEqual(os.listdir(self.scratch), ["out.obj"])
                self.assertEqual(open(out, "rb").read(), old)
        # A glTF save is cancelled as an OBJ save is: the old file stays.
        # (Its buffer goes to the disk in a fraction of a second, faster than
        # this test can follow the progress line, so the signal comes as the
        # first figure shows.)
        out = self.path("out.glb")
        for percent, sig in [(0, signal.SIGINT), (0, signal.SIGTERM)]:
            with self.subTest(output="out.glb", percent=percent, signal=sig):
                with open(out, "wb") as f:
                    f.write(old)
                status, shown, sent = self.convert_until(out, "writing", percent, sig)
                self.assertTrue(sent, shown)
                self.assertEqual(status, 128 + sig, shown)
                self.assertNotIn("kel:", shown)
                self.assertEqual(sorted(os.listdir(self.scratch)), ["out.glb", "out.obj"])
                self.assertEqual(open(out, "rb").read(), old)
        out = self.path("out.obj")
        # A SIGINT the parent ignores (a background job's) stays ignored.
        status, shown, sent = self.convert_until(out, "writing", 25, signal.SIGINT, signal.SIG_IGN)
        self.assertEqual((status, sent), (0, True))
        self.assertNotEqual(open(out, "rb").read(), old)


class LimitTest(ScratchTest):
    def test_values_gltf_cannot_hold_are_an_error(self):
        # A not-a-number, an infinity, and finite values a step makes
        # overflow: status 1 and no file, never one a viewer refuses.
        model = self.path("in.obj")
        out = self.path("out.glb")
        for text, steps, vertex in [("v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", [], 1),
                                    ("v 0 0 0\nv 1 0 0\nv 0 -inf 0\nf 1 2 3\n", [], 3),
                                    ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                                     ["--translate", "1e38,1e38,1e38", "--scale", "1e38"], 1)]:
            with self.subTest(text=text, steps=steps):
                with open(model, "w") as f:
                    f.write(text)
                status, _, err = run("convert", model, out, *steps)
                self.assertEqual((status, err), (1, "kel: %s: vertex %d is not a finite number\n" % (out, vertex)))
                self.assertFalse(os.path.exists(out))

    def test_file_size_limit_is_an_error(self):
        # ulimit -f: the write fails with EFBIG instead of a SIGXFSZ death.
        model = self.path("sphere.obj")
        subprocess.run([os.path.join(HERE, "make-sphere"), model, "100000"], check=True)
        out = self.path("out.obj")
        with open(out, "w") as f:
            f.write("old\n")
        done = subprocess.run(["bash", "-c", 'ulimit -f 200 && exec "$0" convert "$1" "$2" --scale 2', KEL, model, out],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (1, "kel: %s: cannot write: File too large\n" % out))
        self.assertEqual(sorted(os.listdir(self.scratch)), ["out.obj", "sphere.obj"])
        self.assertEqual(open(out).read(), "old\n")


class GltfInTest(ScratchTest):
    """glTF in: the reader picked by the file's bytes, not its name."""

    def test_obj_to_glb_to_obj_keeps_the_counts(self):
        for name in ("spider.obj", "box.obj", "testline.obj", "testpoints.obj"):
            source = os.path.join(ASSIMP_MODELS, name)
            glb, gltf, back = self.path("x.glb"), self.path("x.gltf"), self.path("back.obj")
            for target in (glb, gltf):
                self.assertEqual(run("convert", source, target, "--force")[0], 0)
            before = info_json(source)
            for model in (glb, gltf):
                self.assertEqual(run("convert", model, back, "--force")[0], 0, model)
                after = info_json(back)
                for key in ("triangles", "lines", "points"):
                    self.assertEqual(after["counts"][key], before["counts"][key], (name, model, key))
            # glTF to glTF through the model, and a file named .obj that is glTF.
            self.assertEqual(run("convert", gltf, self.path("y.glb"), "--force")[0], 0)
            shutil.copy(glb, self.path("named.obj"))
            self.assertEqual(info_json(self.path("named.obj"))["counts"]["triangles"], before["counts"]["triangles"])

    def test_embedded_textures_become_files_beside_the_library(self):
        glb = self.path("quad.glb")
        self.assertEqual(run("convert", fixture("quad-png.obj"), glb)[0], 0)
        os.mkdir(self.path("out"))
        out = self.path("out/quad.obj")
        self.assertEqual(run("convert", glb, out)[0], 0)
        # The GLB names its image after the texture it was made of.
        image = self.path("out/checker.png")
        with open(image, "rb") as written, open(fixture("checker.png"), "rb") as original:
            self.assertEqual(written.read(), original.read())
        with open(self.path("out/quad.mtl")) as library:
            self.assertIn("map_Kd checker.png\n", library.read())
        # kel view draws the GLB's own texture as it draws the OBJ's file.
        shots = []
        for model in (fixture("quad-png.obj"), glb):
            shot = self.path("shot%d.png" % len(shots))
            self.assertEqual(run("view", model, "--screenshot", shot, "--size", "64x64", env={"DISPLAY": ""})[:2],
                             (0, ""))
            shots.append(Image(shot))
        self.assertLessEqual(max(abs(a - b) for a, b in zip(shots[0].pixels, shots[1].pixels)), 8)
        self.assertGreater(shots[1].at(20, 40)[0], shots[1].at(20, 40)[2] + 40)  # the red corner
        # Not over an image that is there without --force; with it, yes.
        status, _, err = run("convert", glb, out)
        self.assertEqual((status, err), (1, "kel: %s: exists; --force writes over it\n" % image))
        self.assertEqual(run("convert", glb, out, "--force")[0], 0)

    def test_links_stay_links(self):
        # The image a GLB holds, written beside the OBJ output by the
        # command itself, and the OBJ output, written by the library, onto
        # links of the test's own: a link to a file not there yet and a
        # link to a file that is. The link stays a link and the file it
        # names gets the new bytes; nothing else appears.
        glb = self.path("quad.glb")
        self.assertEqual(run("convert", fixture("quad-png.obj"), glb)[0], 0)
        with open(fixture("checker.png"), "rb") as f:
            checker = f.read()
        os.mkdir(self.path("out"))
        os.mkdir(self.path("real"))
        for name, options in [("dangling", []), ("to a file", ["--force"])]:
            with self.subTest(name=name):
                for leaf in ["quad.obj", "checker.png"]:
                    target = self.path("real/" + leaf)
                    if options:
                        with open(target, "wb") as f:
                            f.write(b"old")
                    elif os.path.exists(target):
                        os.remove(target)
                    link = self.path("out/" + leaf)
                    if os.path.lexists(link):
                        os.remove(link)
                    os.symlink("../real/" + leaf, link)
                status, _, err = run("convert", glb, self.path("out/quad.obj"), *options)
                self.assertEqual((status, err), (0, ""))
                for leaf in ["quad.obj", "checker.png"]:
                    self.assertEqual(os.readlink(self.path("out/" + leaf)), "../real/" + leaf)
                with open(self.path("real/checker.png"), "rb") as f:
                    self.assertEqual(f.read(), checker)
                self.assertEqual(info_json(self.path("real/quad.obj"))["counts"]["triangles"], 2)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["checker.png", "quad.mtl", "quad.obj"])
                self.assertEqual(sorted(os.listdir(self.path("real"))), ["checker.png", "quad.obj"])

    def test_side_files_of_a_gltf_input_are_inputs(self):
        # A .gltf file's buffer, named by a percent-encoded URI in another
        # folder, and its image are read with it: an output over either
        # is refused before anything is read, as over the input itself.
        source = self.path("in.gltf")
        self.assertEqual(run("convert", fixture("quad-png.obj"), source)[0], 0)
        os.mkdir(self.path("sub dir"))
        os.rename(self.path("in.bin"), self.path("sub dir/out.bin"))
        with open(source) as f:
            text = f.read()
        self.assertIn('"uri":"in.bin"', text)
        with open(source, "w") as f:
            f.write(text.replace('"uri":"in.bin"', '"uri":"sub%20dir/out.bin"'))
        buffer = self.path("sub dir/out.bin")
        image = self.path("in_0.png")
        kept = {path: open(path, "rb").read() for path in (buffer, image)}
        for out, target, role in [(self.path("sub dir/out.gltf"), buffer, "a buffer"), (image, image, "an image")]:
            status, _, err = run("convert", source, out)
            self.assertEqual((status, err), (1, "kel: %s: not written: it is %s of %s (%s); use --force to write over it\n"
                                             % (target, role, source, target)))
        self.assertEqual({path: open(path, "rb").read() for path in kept}, kept)
        self.assertFalse(os.path.exists(self.path("sub dir/out.gltf")))
        self.assertEqual(run("convert", source, self.path("sub dir/out.gltf"), "--force")[0], 0)
        self.assertEqual(info_json(self.path("sub dir/out.gltf"))["counts"]["triangles"], 2)

    def test_info_shows_the_files_own_counts(self):
        packed = self.path("packed.glb")
        subprocess.run(["gltfpack", "-c", "-i", os.path.join(ASSIMP_MODELS, "box.obj"), "-o", packed],
                       check=True, capture_output=True)
        info = info_json(packed)
        self.assertEqual(info["counts"]["triangles"], 12)
        self.assertEqual(info["gltf"]["meshes"], 1)
        self.assertEqual(info["gltf"]["primitives"], 1)
        self.assertIn("EXT_meshopt_compression", info["gltf"]["extensions_required"])
        status, out, _ = run("info", packed)
        self.assertEqual(status, 0)
        self.assertRegex(out, r"\n  glTF       1 meshes, 1 primitives, \d+ accessors of \d+ elements, 1 nodes, 0 images\n"
                              r"  extensions [^\n]*EXT_meshopt_compression[^\n]*\(required: [^\n]*EXT_meshopt_compression")
        # An OBJ file's report has no such part.
        self.assertNotIn("gltf", info_json(os.path.join(ASSIMP_MODELS, "box.obj")))

    def test_standard_input_and_failures(self):
        glb = self.path("x.glb")
        self.assertEqual(run("convert", os.path.join(ASSIMP_MODELS, "box.obj"), glb)[0], 0)
        with open(glb, "rb") as f:
            done = subprocess.run([KEL, "info", "--json", "-"], stdin=f, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["counts"]["triangles"], info_json(glb)["counts"]["triangles"])
        broken = self.path("broken.glb")
        with open(broken, "wb") as f:
            f.write(b"glTF\x02\x00\x00\x00")
        status, out, err = run("info", broken)
        self.assertEqual((status, err), (1, "kel: %s: broken GLB file: shorter than its headers\n" % broken))


if __name__ == "__main__":
    unittest.main()
