"""kel info: counts against tinyobjloader, bounds against assimp, the text
and JSON forms, warnings, failures and the command line."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from common import ASSIMP_MODELS, DATA, KEL, ScratchTest, fixture, info_json, run, tinyobj

# Files whose faces both readers split into the same triangles (no concave
# polygons, no faces that tinyobjloader drops).
AGREEING = [os.path.join(ASSIMP_MODELS, name) for name in
            ["spider.obj", "WusonOBJ.obj", "box.obj", "cube_usemtl.obj", "empty_mat.obj", "regr01.obj",
             "regr_3429812.obj", "cube_with_vertexcolors.obj", "testline.obj", "testpoints.obj",
             "testmixed.obj"]] + \
           [os.path.join(DATA, "reader", "cube.obj"), fixture("two-materials.obj"), fixture("quad-png.obj")]


def assimp_bounds(path):
    out = subprocess.run(["assimp", "info", path], capture_output=True, check=True).stdout.decode(errors="replace")
    low = re.search(r"Minimum point\s+\(([^)]*)\)", out).group(1).split()
    high = re.search(r"Maximum point\s+\(([^)]*)\)", out).group(1).split()
    return [float(v) for v in low], [float(v) for v in high]


class CountsTest(ScratchTest):
    def test_counts_match_tinyobjloader(self):
        for path in AGREEING:
            with self.subTest(path=path):
                ours, theirs = info_json(path), tinyobj(path)
                counts = ours["counts"]
                for key in ["vertices", "normals", "texcoords", "triangles", "lines", "points"]:
                    self.assertEqual(counts[key], theirs[key], key)
                # The materials the libraries define, as tinyobjloader counts
                # them (the built-in "default" is not one).
                self.assertEqual(counts["materials"], theirs["materials"])
                # tinyobjloader also names shapes after "o" lines, which kel
                # skips: the groups agree in their triangles.
                groups = [g["triangles"] for g in ours["groups"] if g["triangles"]]
                shapes = [s["triangles"] for s in theirs["shapes"] if s["triangles"]]
                self.assertEqual(sorted(groups), sorted(shapes))
                self.assertEqual(counts["groups"], len(ours["groups"]))

    def test_objects_and_smoothing_groups(self):
        # As Blender writes a scene: "o" and "s" lines, no "g".
        path = os.path.join(self.scratch, "scene.obj")
        with open(path, "w") as f:
            f.write("o Cube\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\ns 1\nf 1 2 3 4\n"
                    "o Wire\nl 1 2 3\ns off\no Plane\ns 2\nf 1 2 3\ns 1\nf 1 3 4\np 1 2\n")
        ours, theirs = info_json(path), tinyobj(path)
        self.assertEqual([(o["name"], o["triangles"], o["lines"], o["points"]) for o in ours["objects"]],
                         [("Cube", 2, 0, 0), ("Wire", 0, 1, 0), ("Plane", 2, 0, 2)])
        self.assertEqual([o["name"] for o in ours["objects"]], [s["name"] for s in theirs["shapes"]])
        self.assertEqual([ours["counts"][k] for k in ["objects", "smoothing", "lines", "points"]], [3, 2, 1, 2])
        _, out, _ = run("info", path)
        self.assertIn('  object "Plane": 2 triangles, 0 lines, 2 points\n', out)
        self.assertIn("  smoothing  2\n", out)

    def test_bounds_match_assimp(self):
        for name in ["spider.obj", "WusonOBJ.obj", "regr01.obj"]:
            path = os.path.join(ASSIMP_MODELS, name)
            with self.subTest(path=path):
                ours = info_json(path)
                low, high = assimp_bounds(path)
                for axis in range(3):
                    self.assertAlmostEqual(ours["bounds"]["min"][axis], low[axis], places=3)
                    self.assertAlmostEqual(ours["bounds"]["max"][axis], high[axis], places=3)
                    self.assertAlmostEqual(ours["size"][axis], high[axis] - low[axis], places=3)

    def test_groups_and_materials(self):
        ours = info_json(fixture("two-materials.obj"))
        cube = [g for g in ours["groups"] if g["name"] == " cube"][0]
        self.assertEqual(cube["triangles"], 12)
        self.assertEqual(cube["materials"], ["yellow", "green"])
        materials = {m["name"]: m for m in ours["materials"]}
        self.assertEqual(list(materials), ["yellow", "green"])
        # Names are bytes; JSON carries them as text, bytes that are not
        # UTF-8 as their Latin-1 characters.
        regr01 = info_json(os.path.join(ASSIMP_MODELS, "regr01.obj"))
        self.assertIn("Terraind\u00e6k", [m["name"] for m in regr01["materials"]])
        for got, expected in [(materials["green"]["diffuse"], [0.1, 0.9, 0.1, 1]),
                              (materials["yellow"]["ambient"], [0.3, 0.3, 0, 1])]:
            for a, b in zip(got, expected, strict=True):
                self.assertAlmostEqual(a, b, places=6)
        self.assertIsNone(materials["green"]["texture"])
        # Shininess on OpenGL's scale, with the file's Ns beside it.
        self.assertAlmostEqual(materials["green"]["ns"], materials["green"]["shininess"] * 1000 / 128, places=3)

    def test_read_figures(self):
        ours = info_json(os.path.join(ASSIMP_MODELS, "spider.obj"))
        self.assertEqual(ours["read"]["bytes"], os.path.getsize(os.path.join(ASSIMP_MODELS, "spider.obj")))
        self.assertGreater(ours["read"]["seconds"], 0)
        self.assertGreater(ours["read"]["mb_per_second"], 0)
        # Through a pipe the file has no size: the bytes are those read.
        status, out, _ = run("info", "--json", "/dev/stdin", input=open(fixture("colored.obj")).read())
        self.assertEqual(status, 0)
        piped = json.loads(out)
        self.assertEqual((piped["counts"]["triangles"], piped["read"]["bytes"]),
                         (2, os.path.getsize(fixture("colored.obj"))))


class TextTest(unittest.TestCase):
    def test_text_holds_the_same_facts(self):
        path = os.path.join(DATA, "reader", "cube.obj")
        status, out, err = run("info", path)
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], path)
        # The empty group "default" is not shown, nor counted; nor is the
        # built-in material "default".
        for expected in ["  vertices   8", "  normals    6", "  texcoords  4", "  colors     0", "  triangles  12",
                         "  groups     2", "  materials  2", "  bounds     0 0 0 .. 1 1 1", "  size       1 1 1",
                         "  group \" sides\": 8 triangles, material blue", "  warnings   0"]:
            self.assertIn(expected, lines)
        self.assertTrue(any(line.startswith("  material \"red\": diffuse 0.9 0.1 0.1 1") for line in lines))
        self.assertIn(" shininess 32 of 128 (Ns 250)", [l for l in lines if "\"red\"" in l][0])
        self.assertFalse([l for l in lines if "default" in l], lines)
        self.assertRegex(lines[-1], r"^  read       \d+\.\d{3} s, \d+\.\d MB/s$")

    def test_several_files_in_order(self):
        first, second = fixture("two-materials.obj"), fixture("colored.obj")
        status, out, _ = run("info", "--json", first, second)
        self.assertEqual(status, 0)
        documents = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([d["file"] for d in documents], [first, second])


class WarningsTest(ScratchTest):
    def test_warnings_are_counted_and_the_first_shown(self):
        path = self.path("warned.obj")
        with open(path, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n" + "f 1 2 9\n" * 7 + "f 1 2 3\n")
        ours = info_json(path)
        self.assertEqual(ours["counts"]["triangles"], 1)
        self.assertEqual(ours["warnings"]["count"], 7)
        self.assertEqual(ours["warnings"]["first"][0],
                         "%s:4: warning: face with an index out of range skipped" % path)
        self.assertEqual(len(ours["warnings"]["first"]), 5)
        # In text, one line per kind of warning, with the count folded in.
        status, out, _ = run("info", path)
        self.assertEqual(status, 0)
        self.assertIn("  warnings   7\n    %s:4: warning: face with an index out of range skipped "
                      "(7 times, up to line 10)\n" % path, out)
        # convert and view say it once on standard error.
        status, _, err = run("convert", path, self.path("out.obj"))
        self.assertEqual((status, err), (0, "kel: %s:4: warning: face with an index out of range skipped "
                                            "(7 times, up to line 10)\n" % path))

    def test_strict_refuses_what_does_not_read_whole(self):
        path = self.path("short.obj")
        with open(path, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\ncurv 0 1 1 2\n")
        status, out, _ = run("info", path)
        self.assertEqual(status, 0)
        self.assertIn("  warnings   2\n    %s:5: warning: face with fewer than three readable references skipped\n"
                      '    %s:6: warning: statement "curv" is not one kel reads; skipped\n' % (path, path), out)
        failure = "kel: %s:5: face with fewer than three readable references skipped\n" % path
        shot = self.path("shot.png")
        for command in (["info", "--strict", path], ["info", "--strict", "--json", path],
                        ["convert", "--strict", path, self.path("out.obj")],
                        ["view", "--strict", path, "--screenshot", shot]):
            with self.subTest(command=command[0]):
                status, out, err = run(*command)
                self.assertEqual((status, out, err), (1, "", failure))
        self.assertFalse(os.path.exists(self.path("out.obj")) or os.path.exists(shot))
        # A file that reads whole is the same with --strict.
        good = fixture("colored.obj")
        self.assertEqual(run("info", "--strict", "--json", good)[0], 0)

    def test_strict_refuses_a_gltf_file_that_leaves_something_out(self):
        # A camera has no place in a model: a warning, and with --strict the
        # failure, mapped or read.
        gltf = self.path("camera.gltf")
        self.assertEqual(run("convert", fixture("quad-png.obj"), gltf)[0], 0)
        with open(gltf) as f:
            document = json.load(f)
        document["cameras"] = [{"type": "perspective", "perspective": {"yfov": 1, "znear": 0.1}}]
        with open(gltf, "w") as f:
            json.dump(document, f)
        self.assertEqual(run("info", gltf)[0], 0)
        for options in ([], ["--no-map"]):
            with self.subTest(options=options):
                self.assertEqual(run("info", "--strict", *options, gltf),
                                 (1, "", "kel: %s: 1 cameras left out; the static pose is read\n" % gltf))

    def test_missing_material_is_a_warning_and_json_stays_clean(self):
        box = os.path.join(ASSIMP_MODELS, "box.obj")
        status, out, _ = run("info", "--json", box)
        self.assertEqual(status, 0)
        document = json.loads(out)
        self.assertEqual(document["warnings"]["first"], ['%s:22: warning: can\'t find material "Default"' % box])


class FailureTest(ScratchTest):
    def test_unreadable_file(self):
        missing = self.path("missing.obj")
        good = fixture("colored.obj")
        status, out, err = run("info", "--json", missing, good)
        self.assertEqual(status, 1)
        self.assertIn(missing, err)
        self.assertTrue(err.startswith("kel: %s: " % missing), err)
        self.assertEqual([json.loads(line)["file"] for line in out.splitlines()], [good])



class LosslessTest(unittest.TestCase):
    """What the reader keeps of vertex colours and material textures."""

    def test_vertex_colours_are_counted(self):
        ours = info_json(os.path.join(ASSIMP_MODELS, "cube_with_vertexcolors.obj"))
        self.assertEqual(ours["counts"]["colors"], 8)
        self.assertEqual(info_json(fixture("colored.obj"))["counts"]["colors"], 4)
        self.assertEqual(info_json(fixture("quad-png.obj"))["counts"]["colors"], 0)

    def test_material_texture(self):
        ours = info_json(fixture("quad-ppm.obj"))
        self.assertEqual([m["texture"] for m in ours["materials"]], ["checker.ppm"])


class LoadErrorTest(ScratchTest):
    """Failures the reader reports with the file and the line."""

    def test_bad_file_names_file_and_line(self):
        path = self.path("bad.obj")
        with open(path, "w") as f:
            f.write("v 0 0 0\nvx 1 2 3\nf 1 1 1\n")
        status, out, err = run("info", "--json", path)
        self.assertEqual((status, out, err), (1, "", 'kel: %s:2: unknown token "vx"\n' % path))


# A second process that cuts the file at argv[1] to a third of its bytes
# and writes them whole again, over and over, until it is stopped.
CUTTER = """
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY)
text = open(sys.argv[1], "rb").read()
sys.stdout.write("cutting\\n")
sys.stdout.flush()
while True:
    os.ftruncate(fd, len(text) // 3)
    os.pwrite(fd, text, 0)
"""


class ChangedFileTest(ScratchTest):
    """A file that another process cuts shorter while kel reads it (the
    command maps the files it reads) ends the command with status 1 and a
    message, never with a signal."""

    def test_a_file_cut_while_it_is_read(self):
        # A name with a control byte, which the message shows escaped.
        path = self.path("cut\x01.obj")
        line = b"f 1 2 3\nf -1 -2 -3\nv 0.125 0.25 0.5\n"
        with open(path, "wb") as f:
            f.write(b"v 0 0 0\nv 1 0 0\nv 1 1 0\n" + line * ((12 << 20) // len(line)))
        cutter = subprocess.Popen([sys.executable, "-c", CUTTER, path], stdout=subprocess.PIPE)
        self.addCleanup(cutter.wait)
        self.addCleanup(cutter.kill)
        self.assertEqual(cutter.stdout.readline(), b"cutting\n")
        changed = ("kel: %s: changed while being read\n" % path.replace("\x01", "\\x01")).encode()
        out = self.path("out.glb")
        # Mapped (the default) and read (--no-map): the same message.
        for command in (["info", path], ["info", "--no-map", path], ["convert", path, out]):
            with self.subTest(command=command[:-1]):
                statuses = {}
                for _ in range(100):
                    status, _, err = run_bytes(*command)
                    statuses[status] = statuses.get(status, 0) + 1
                    self.assertIn(status, (0, 1), err)
                    if status == 1:
                        self.assertEqual(err, changed)
                    if statuses.get(1, 0) >= 5:
                        break
                self.assertGreaterEqual(statuses.get(1, 0), 5, "never cut during a read: %s" % statuses)
                # No temporary file is left beside the output.
                self.assertLessEqual(set(os.listdir(self.scratch)), {os.path.basename(path), "out.glb"})


def run_bytes(*args, input=None):
    """Runs kel with args; returns (status, stdout, stderr) as bytes."""
    done = subprocess.run([KEL, *args], capture_output=True, input=input, timeout=120)
    return done.returncode, done.stdout, done.stderr


class EscapeTest(ScratchTest):
    """Names and messages never put invalid UTF-8 or control bytes on a
    terminal or into JSON."""

    def test_names_that_are_not_utf8(self):
        # Each group name holds one sequence; what JSON must carry for it.
        cases = [
            (b"caf\xc3\xa9", "caf\u00e9"),                 # well-formed: kept
            (b"\xf0\x9f\x99\x82", "\U0001f642"),           # four bytes: kept
            (b"a\xf5\x80\x80b", "a\u00f5\u0080\u0080b"),   # F5 never leads
            (b"a\xffb", "a\u00ffb"),
            (b"\xc0\x80", "\u00c0\u0080"),                 # overlong NUL
            (b"\xe0\x80\xaf", "\u00e0\u0080\u00af"),       # overlong '/'
            (b"\xed\xa0\x80", "\u00ed\u00a0\u0080"),       # a surrogate
            (b"\xf4\x90\x80\x80", "\u00f4\u0090\u0080\u0080"),  # past U+10FFFF
            (b"\xe2\x82", "\u00e2\u0082"),                 # cut short at the end
            (b"tab\x01\x7f", "tab\u0001\u007f"),
        ]
        for raw, expected in cases:
            with self.subTest(name=raw):
                path = self.path("names.obj")
                with open(path, "wb") as f:
                    f.write(b"v 0 0 0\nv 1 0 0\nv 0 1 0\ng " + raw + b"\nf 1 2 3\n")
                status, out, _ = run_bytes("info", "--json", path)
                self.assertEqual(status, 0)
                document = json.loads(out.decode("utf-8"))  # strict: fails on invalid UTF-8
                # The name is the rest of the "g" line, its blank included.
                self.assertEqual([g["name"] for g in document["groups"]], [" " + expected])
                # In text the same bytes are escaped, and nothing below 0x20 is left.
                status, out, _ = run_bytes("info", path)
                text = out.decode("utf-8")
                self.assertFalse(re.search(r"[\x00-\x09\x0b-\x1f\x7f]", text), text)

    def test_binary_file_message_is_escaped(self):
        path = self.path("garbage.obj")
        with open(path, "wb") as f:
            f.write(b"v\x01\x02\x1b[31m\xff\xfe 1 2 3\n")
        status, out, err = run_bytes("info", path)
        self.assertEqual(status, 1)
        text = err.decode("utf-8")
        self.assertEqual(text, 'kel: %s:1: unknown token "v\\x01\\x02\\x1b[31m\\xff\\xfe"\n' % path)

    def test_bytes_after_a_nul_are_shown(self):
        path = self.path("nul.obj")
        with open(path, "wb") as f:
            f.write(b"v 0 0 0\nvx\x00yz 1 2 3\n")
        status, _, err = run_bytes("info", path)
        self.assertEqual(status, 1)
        text = err.decode("utf-8")
        self.assertFalse(re.search(r"[\x00-\x09\x0b-\x1f]", text), text)
        self.assertEqual(text, 'kel: %s:2: unknown token "vx\\0yz"\n' % path)


class LibraryCountTest(ScratchTest):
    """The material count means the same with and without a library."""

    def test_missing_library_is_named(self):
        body = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n"
        cases = [
            ("none.obj", body, None, 0, None),
            ("missing.obj", "mtllib missing.mtl\n" + body, None, 0, "missing.mtl"),
            ("present.obj", "mtllib present.mtl\n" + body, "newmtl red\nKd 1 0 0\n", 1, None),
        ]
        for name, text, library, count, unread in cases:
            with self.subTest(name=name):
                path = self.path(name)
                with open(path, "w") as f:
                    f.write(text)
                if library:
                    with open(path[:-4] + ".mtl", "w") as f:
                        f.write(library)
                document = info_json(path)
                self.assertEqual(document["counts"]["materials"], count)
                self.assertEqual(document["library_read"], bool(library))
                status, out, _ = run("info", path)
                line = [l for l in out.splitlines() if l.startswith("  materials")][0]
                self.assertEqual(line, "  materials  %d" % count + (" (library %s not read)" % unread if unread else ""))


class StreamTest(unittest.TestCase):
    def test_standard_input(self):
        text = open(fixture("two-materials.obj")).read()
        status, out, err = run("info", "--json", "-", input=text, cwd=os.path.dirname(fixture("two-materials.obj")))
        self.assertEqual((status, err), (0, ""))
        document = json.loads(out)
        self.assertEqual((document["file"], document["counts"]["triangles"]), ("-", 12))
        # Its library is looked up in the current folder.
        self.assertEqual(document["counts"]["materials"], 2)

    def test_full_standard_output_is_an_error(self):
        for args in [["info", fixture("colored.obj")], ["info", "--json", fixture("colored.obj")], ["--help"],
                     ["view", "--help"]]:
            with self.subTest(args=args):
                with open("/dev/full", "w") as full:
                    done = subprocess.run([KEL, *args], stdout=full, stderr=subprocess.PIPE, text=True)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, "kel: write error: No space left on device\n")


class CommandLineTest(unittest.TestCase):
    def test_usage_errors(self):
        cases = [
            ([], "kel: missing command"),
            (["frobnicate"], "kel: unknown command 'frobnicate'"),
            (["--frobnicate"], "kel: unrecognized option '--frobnicate'"),
            (["info"], "kel info: missing FILE"),
            (["info", "--yaml", "x.obj"], "kel info: unrecognized option '--yaml'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                first, hint = err.splitlines()
                self.assertEqual(first, message)
                self.assertRegex(hint, r"^Try 'kel( info)? --help' for more information\.$")

    def test_help_and_version(self):
        status, out, _ = run("--help")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("Usage: kel COMMAND"))
        self.assertIn("or as glTF 2.0 when OUT ends in .glb or .gltf", out)
        self.assertTrue(all(len(line) <= 79 for line in out.splitlines()))
        for command in ["info", "convert", "view"]:
            with self.subTest(command=command):
                status, out, err = run(command, "--help")
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("Usage: kel %s " % command))
                self.assertIn("--progress-delay SECONDS", out)
        # The help comes from the table the parser reads: every option shows.
        options = {
            "info": ["--json", "--progress-delay SECONDS", "--no-map", "--strict"],
            "convert": ["--fit", "--scale F", "--translate X,Y,Z", "--flip", "--facet-normals",
                        "--smooth-normals ANGLE|groups", "--merge EPSILON", "--planar-texture", "--sphere-texture",
                        "--write LIST", "--force", "--progress-delay SECONDS", "--no-map", "--strict", "--optimize", "--quantize",
                        "--compress", "--simplify RATIO", "--simplify-error ERROR"],
            "view": ["--screenshot OUT", "--size WxH", "--azimuth DEGREES", "--elevation DEGREES", "--turn X,Y",
                     "--up AXIS", "--background COLOR", "--wireframe", "--flat", "--smooth", "--angle DEGREES",
                     "--no-materials", "--no-colors", "--no-textures", "--watch", "--frames N", "--force",
                     "--progress-delay SECONDS", "--no-map", "--strict"],
        }
        for command, names in options.items():
            out = run(command, "--help")[1]
            rows = [line.strip().split("  ")[0] for line in out.splitlines() if line.startswith("      --")]
            self.assertEqual(rows, names, command)
            self.assertTrue(all(len(line) <= 79 for line in out.splitlines()), command)
        # Values after '=' as well (the screenshot into the null device
        # through a link of the test's own, all that a fault could replace).
        scratch = tempfile.mkdtemp(prefix="kel-tool-")
        self.addCleanup(shutil.rmtree, scratch, True)
        null = os.path.join(scratch, "null.png")
        os.symlink("/dev/null", null)
        status, out, _ = run("view", fixture("colored.obj"), "--size=16x8", "--screenshot=" + null, env={"DISPLAY": ""})
        self.assertEqual(status, 0)
        self.assertEqual(os.listdir(scratch), ["null.png"])
        status, out, _ = run("--version")
        self.assertEqual(status, 0)
        # The first line as it always was, then what the glTF reader can decode.
        self.assertRegex(out, r"^kel \d+\.\d+\.\d+\nglTF in: built in; compressed geometry: EXT_meshopt_compression, "
                              r"KHR_meshopt_compression, KHR_draco_mesh_compression\n$")


if __name__ == "__main__":
    unittest.main()
