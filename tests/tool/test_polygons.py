"""kel convert of a modeller's mesh gives back the same faces, and so does
every OBJ of Debian's assimp test models (by kel info and assimp's raw
read): Blender's own export (objects, smoothing groups, materials, quads
and n-gons, one of them concave) converts OBJ to OBJ with every face's corners in their order, the
same objects, smoothing groups and materials around them, the same faces
and primitive types for assimp, and, where Blender is installed, the same
faces per object when Blender imports it back (from a scene Blender makes
in the test). kel info counts the faces by corners."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from common import ASSIMP_MODELS, DATA, ScratchTest, info_json, run

HERE = os.path.dirname(os.path.abspath(__file__))
BLENDER = shutil.which("blender")


def polygons_fixture(name):
    return os.path.join(DATA, "polygons", name)


def faces_in_force(path):
    """Each face line with the object, smoothing group and material in force."""
    state = {"o": None, "s": "off", "usemtl": None}
    faces = []
    with open(path, errors="replace") as f:
        for line in f:
            words = line.split()
            if words and words[0] in state:
                state[words[0]] = "off" if words[0] == "s" and words[1:] == ["0"] else " ".join(words[1:])
            elif words and words[0] == "f":
                faces.append((state["o"], state["s"], state["usemtl"], words[1:]))
    return faces


def statements(path, keywords):
    """The lines of path that begin with one of keywords, split into words."""
    with open(path, errors="replace") as f:
        return [line.split() for line in f if line.split() and line.split()[0] in keywords]


def assimp_faces(path, folder):
    """assimp info's face count and its meshes' primitive types, read from a
    copy in folder without the material library (assimp 5.2 refuses the
    "anisor" key of Blender's)."""
    bare = os.path.join(folder, "bare.obj")
    with open(path, errors="replace") as f, open(bare, "w") as out:
        out.writelines(line for line in f if not line.startswith("mtllib"))
    # Raw: without the post-processing that triangulates.
    out = subprocess.run(["assimp", "info", bare, "--raw"], capture_output=True, check=True).stdout.decode(
        errors="replace")
    faces = re.search(r"\nFaces: +([0-9]+)\n", out).group(1)
    meshes = re.findall(r"\(([^)]*)\): \[[0-9]+ / [0-9]+ / ([0-9]+) \| ([a-z ]+)\]", out)
    return faces, meshes


def blender(*arguments):
    done = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", os.path.join(HERE, "blender_scene.py"),
                           "--", *arguments], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError("blender %s: %s%s" % (arguments, done.stdout, done.stderr))
    return done.stdout


def blender_faces(path):
    """Each object's faces by corner count, as Blender imports path."""
    line = [line for line in blender("faces", path).splitlines() if line.startswith("FACES ")][0]
    return json.loads(line[len("FACES "):])


class ConvertTest(ScratchTest):
    def copy_pair(self, name):
        for extension in (".obj", ".mtl"):
            shutil.copy(polygons_fixture(name + extension), self.path(name + extension))
        return self.path(name + ".obj")

    def convert(self, source, *arguments, name="out.obj"):
        out = self.path(name)
        status, stdout, err = run("convert", source, out, *arguments)
        self.assertEqual((status, stdout, err), (0, "", ""))
        return out

    def expect_same_faces(self, source, out):
        # Blender's vertices, coordinates and normals keep their numbers, so
        # every face line reads as it did, in the same object, smoothing
        # group and material.
        self.assertEqual(statements(out, {"f"}), statements(source, {"f"}))
        self.assertEqual(faces_in_force(out), faces_in_force(source))
        self.assertEqual(assimp_faces(out, self.scratch), assimp_faces(source, self.scratch))

    def test_blender_export_keeps_every_face(self):
        source = self.copy_pair("blender")
        out = self.convert(source)
        self.expect_same_faces(source, out)
        self.assertEqual(info_json(out)["faces"], {"total": 541, "triangles": 32, "quads": 506, "larger": 3})
        # Edited on the way, the faces stay faces.
        scaled = self.convert(source, "--scale", "2", "--smooth-normals", "groups", name="scaled.obj")
        self.assertEqual([len(face) for face in statements(scaled, {"f"})],
                         [len(face) for face in statements(source, {"f"})])

    def test_every_assimp_model_keeps_its_faces(self):
        models = sorted(glob.glob(os.path.join(ASSIMP_MODELS, "*.obj")))
        if not models:
            self.skipTest(ASSIMP_MODELS + " is missing (Debian package assimp-testmodels)")
        for source in models:
            with self.subTest(model=os.path.basename(source)):
                out = self.path("converted.obj")
                status, _, err = run("convert", source, out)
                if status != 0:  # a model kel does not read (a missing library) is not converted
                    self.assertIn("kel: ", err)
                    continue
                self.assertEqual(info_json(out)["faces"], info_json(source)["faces"])
                try:
                    theirs = assimp_faces(source, self.scratch)
                except subprocess.CalledProcessError:
                    continue  # a file assimp does not read
                if theirs[0] == "0":
                    continue  # nor one it reads no face of (UTF-16)
                ours = assimp_faces(out, self.scratch)
                # The writer names and orders the groups its own way.
                self.assertEqual((ours[0], sorted(m[1:] for m in ours[1])), (theirs[0], sorted(m[1:] for m in theirs[1])))

    def test_what_write_names(self):
        source = self.copy_pair("blender")
        # Named without polygons, the faces are triangles, as before.
        triangles = self.convert(source, "--write", "normals,texture,materials", name="triangles.obj")
        self.assertEqual({len(face) for face in statements(triangles, {"f"})}, {4})
        self.assertEqual(len(statements(triangles, {"f"})), 1112)
        polygons = self.convert(source, "--write", "normals,texture,materials,polygons", name="polygons.obj")
        self.assertEqual(statements(polygons, {"f"}), statements(source, {"f"}))
        # A model of triangles has no polygons to write.
        with open(self.path("triangles-only.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        status, _, err = run("convert", self.path("triangles-only.obj"), self.path("none.obj"), "--write", "polygons")
        self.assertEqual((status, err.endswith("--write polygons: the model has none\n")), (1, True), err)

    def test_info_counts_faces_by_corners(self):
        status, out, err = run("info", polygons_fixture("concave.obj"))
        self.assertEqual(status, 0, err)
        self.assertIn("\n  triangles  20\n  faces      7 (1 triangles, 3 quads, 3 larger)\n", out)


@unittest.skipUnless(BLENDER, "Blender is not installed")
class BlenderTest(ScratchTest):
    def test_blender_imports_the_same_faces_back(self):
        source = self.path("scene.obj")
        blender("export", source)
        out = self.path("converted.obj")
        status, stdout, err = run("convert", source, out)
        self.assertEqual((status, stdout, err), (0, "", ""))
        self.assertEqual(blender_faces(out), blender_faces(source))
        self.assertEqual(blender_faces(out)["Suzanne"], {"3": 32, "4": 468})


if __name__ == "__main__":
    unittest.main()
