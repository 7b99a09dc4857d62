"""Model.save against kelSaveOBJ itself: the same bytes for every mode and
precision, the default of everything the model has, warnings and failures
with the library's messages, and a read-back that gives the model again."""
import errno
import os
import re
import shutil
import sys
import unittest
import warnings

import kel
from common import ASSIMP_MODELS, ScratchTest, c_model, differences, fixture

MODELS = [fixture("reader", "cube.obj"), fixture("tool", "colored.obj"),
          os.path.join(ASSIMP_MODELS, "spider.obj"), os.path.join(ASSIMP_MODELS, "cube_usemtl.obj")]
M = kel.Mode


class SaveTest(ScratchTest):
    def saved(self, folder):
        """The files written into a folder, by name."""
        files = {}
        for file in sorted(os.listdir(folder)):
            with open(os.path.join(folder, file), "rb") as f:
                files[file] = f.read()
        return files

    def compare(self, path, mode, decimals, python_mode=None):
        os.makedirs(self.path("c"), exist_ok=True)
        os.makedirs(self.path("py"), exist_ok=True)
        # A model that names a library gets out.mtl from Model.save: the C
        # call is given the same.
        if kel.load(path).mtllib is not None:
            c = c_model(path, "savelib", self.path("c/out.obj"), int(mode), decimals, self.path("c/out.mtl"))
        else:
            c = c_model(path, "save", self.path("c/out.obj"), int(mode), decimals)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = kel.load(path)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            model.save(self.path("py/out.obj"), mode=python_mode, decimals=decimals)
        self.assertEqual(c.returned, [0])
        self.assertEqual(self.saved(self.path("py")), self.saved(self.path("c")))
        self.assertEqual([str(w.message) for w in caught], c.warnings_of("kelSaveOBJ"))

    def test_every_mode_writes_what_kelSaveOBJ_writes(self):
        modes = [M.NONE, M.SMOOTH | M.TEXTURE, M.MATERIAL | M.FACE_MATERIALS, M.FLAT | M.SMOOTH,
                 M.VERTEX_COLORS | M.MATERIAL, M.SMOOTH | M.TEXTURE | M.MATERIAL | M.COLOR]
        for path in MODELS:
            for mode in modes:
                for decimals in (0, 3):
                    with self.subTest(path=os.path.basename(path), mode=mode, decimals=decimals):
                        self.compare(path, mode, decimals, python_mode=mode)

    def test_the_default_mode_is_everything_the_model_has(self):
        # The faces as the file wrote them too, which these quads are.
        for path, mode in ((MODELS[0], M.SMOOTH | M.TEXTURE | M.MATERIAL | M.FACE_MATERIALS | M.POLYGONS),
                           (MODELS[1], M.VERTEX_COLORS | M.POLYGONS), (fixture("tool", "two-materials.obj"),
                                                                       M.MATERIAL | M.FACE_MATERIALS | M.POLYGONS)):
            with self.subTest(path=os.path.basename(path)):
                self.compare(path, mode, 0)

    def test_the_library_goes_where_it_is_asked_to(self):
        os.makedirs(self.path("c"))
        os.makedirs(self.path("py"))
        path = fixture("reader", "cube.obj")
        c_model(path, "savelib", self.path("c/out.obj"), int(M.MATERIAL), 0, self.path("c/other.mtl"))
        kel.load(path).save(self.path("py/out.obj"), mode=M.MATERIAL, library=self.path("py/other.mtl"))
        self.assertEqual(sorted(self.saved(self.path("py"))), ["other.mtl", "out.obj"])
        self.assertEqual(self.saved(self.path("py")), self.saved(self.path("c")))

    def test_an_edited_copy_never_rewrites_the_library_it_was_read_from(self):
        folder = self.path("own")
        os.makedirs(folder)
        for name in ("cube.obj", "cube.mtl"):
            shutil.copy(fixture("reader", name), folder)
        with open(os.path.join(folder, "cube.mtl"), "rb") as f:
            library = f.read()
        kel.load(os.path.join(folder, "cube.obj")).save(os.path.join(folder, "edited.obj"))
        self.assertEqual(sorted(os.listdir(folder)), ["cube.mtl", "cube.obj", "edited.mtl", "edited.obj"])
        with open(os.path.join(folder, "cube.mtl"), "rb") as f:
            self.assertEqual(f.read(), library)
        with open(os.path.join(folder, "edited.obj")) as f:
            self.assertIn("mtllib edited.mtl\n", f.read())
        again = kel.load(os.path.join(folder, "edited.obj"))
        self.assertEqual([m.name for m in again.materials], [m.name for m in kel.load(fixture("reader", "cube.obj")).materials])
        kel.load(os.path.join(folder, "cube.obj")).save(os.devnull)
        self.assertFalse(os.path.exists(os.devnull + ".mtl"))

    def test_what_is_saved_reads_back_as_it_was(self):
        for path in MODELS:
            with self.subTest(path=os.path.basename(path)):
                model = kel.load(path)
                model.facet_normals()
                model.save(self.path("round.obj"), mode=M.FLAT | M.TEXTURE | M.VERTEX_COLORS)
                again = kel.load(self.path("round.obj"))
                self.assertEqual(again.vertices.tobytes(), model.vertices.tobytes())
                self.assertEqual(again.normals.tobytes(), model.facetnorms.tobytes())

    def test_warnings_and_failures_carry_the_librarys_messages(self):
        model = kel.load(fixture("tool", "two-materials.obj"))
        with self.assertWarnsRegex(kel.KelWarning, r"^smooth normal output requested "
                                                   r"with no normals defined\.$"):
            model.save(self.path("warned.obj"), mode=M.SMOOTH)
        target = self.path("missing/out.obj")
        c = c_model(fixture("tool", "two-materials.obj"), "save", target, int(M.NONE), 0)
        with self.assertRaises(FileNotFoundError) as raised:
            model.save(target, mode=M.NONE)
        self.assertEqual(str(raised.exception), c.error)
        self.assertEqual(raised.exception.errno, errno.ENOENT)
        with self.assertRaisesRegex(IsADirectoryError, r'^can\'t open file "%s" to write: '
                                                       r'Is a directory\.$' % re.escape(self.scratch)):
            model.save(self.scratch, mode=M.NONE)
        with self.assertRaises(ValueError):
            model.save(self.path("x.obj"), decimals=-1)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["warned.obj"])

    def test_progress_counts_lines_and_can_cancel_leaving_the_old_file(self):
        model = kel.load(os.path.join(ASSIMP_MODELS, "spider.obj"))
        target = self.write("kept.obj", "old\n")
        calls = []
        model.save(self.path("new.obj"), mode=M.SMOOTH, progress=lambda done, total: calls.append((done, total)))
        self.assertEqual(calls[0][0], 0)
        self.assertEqual(calls[-1][0], calls[-1][1])
        self.assertEqual(sorted(calls), calls)
        with self.assertRaisesRegex(kel.CancelledError, r'^%s: cancelled\.$' % re.escape(target)):
            model.save(target, mode=M.SMOOTH, progress=lambda done, total: done == total)

        class Stop(Exception):
            pass

        def stop(done, total):
            raise Stop()
        with self.assertRaises(Stop):
            model.save(target, mode=M.SMOOTH, progress=stop)
        with open(target) as kept:
            self.assertEqual(kept.read(), "old\n")
        self.assertEqual(sorted(os.listdir(self.scratch)), ["kept.obj", "new.obj"])


class GLTFTest(ScratchTest):
    def test_every_mode_writes_what_kelSaveGLTF_writes(self):
        modes = [None, M.NONE, M.SMOOTH | M.TEXTURE | M.MATERIAL, M.FLAT | M.VERTEX_COLORS,
                 M.COLOR | M.FACE_MATERIALS]
        for path in MODELS + [fixture("python", "rich.obj"), fixture("tool", "quad-png.obj")]:
            for mode in modes:
                for name in ("out.gltf", "out.glb"):
                    with self.subTest(path=os.path.basename(path), mode=mode, name=name):
                        model = kel.load(path)
                        shutil.rmtree(self.path("c"), True)
                        shutil.rmtree(self.path("py"), True)
                        os.makedirs(self.path("c"))
                        os.makedirs(self.path("py"))
                        with warnings.catch_warnings(record=True) as caught:
                            warnings.simplefilter("always")
                            model.save_gltf(self.path("py/" + name), mode=mode)
                        written = M(mode) if mode is not None else default_mode(model, c_model(path))
                        c = c_model(path, "gltf", self.path("c/" + name), int(written), 0)
                        self.assertEqual(c.returned, [0])
                        self.assertEqual(SaveTest.saved(self, self.path("py")), SaveTest.saved(self, self.path("c")))
                        self.assertEqual([str(w.message) for w in caught],
                                         c.warnings_of("kelSaveGLTF"))

    def test_failures_raise_with_the_librarys_message(self):
        with self.assertRaisesRegex(ValueError, r"^.*out\.glb: the model has no vertex "
                                                r"positions\.$"):
            kel.loads(b"# nothing\n").save_gltf(self.path("out.glb"))
        with self.assertRaises(FileNotFoundError) as raised:
            kel.load(MODELS[0]).save_gltf(self.path("missing/out.gltf"))
        self.assertTrue(str(raised.exception).startswith("can't open file"))
        self.assertEqual(os.listdir(self.scratch), [])


def default_mode(model, read):
    """Everything the model has, as Model.save and Model.save_gltf write by
    default; read is the C library's model, which tells whether it has
    material records (Model.materials lists the default without them)."""
    mode = M.NONE
    if model.normals is not None:
        mode |= M.SMOOTH
    elif model.facetnorms is not None:
        mode |= M.FLAT
    if model.texcoords is not None:
        mode |= M.TEXTURE
    if read.model["materials"]:
        mode |= M.MATERIAL | M.FACE_MATERIALS
    if model.colors is not None:
        mode |= M.VERTEX_COLORS
    return mode


class ModeTest(unittest.TestCase):
    def test_the_flags_are_the_headers(self):
        from kel import _kel
        self.assertEqual({name: int(flag) for name, flag in kel.Mode.__members__.items()}, dict(_kel.MODE_FLAGS))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
