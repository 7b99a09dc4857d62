"""The module's models against the C library's own (through the C API, by
the c_model program): every fixture and every OBJ of Debian's assimp test
models, read from a file and from memory, and after each editing operation,
bit for bit."""
import os
import re
import sys
import unittest
import warnings

import numpy

import kel
from common import ASSIMP_MODELS, c_model, differences, every_obj, fixture, load_recording, name


class ReadTest(unittest.TestCase):
    def test_every_file_reads_as_the_c_library_reads_it(self):
        files = every_obj()
        self.assertGreater(len(files), 40)
        for path in files:
            with self.subTest(path=path):
                c = c_model(path)
                if c.result != 0:
                    with self.assertRaises(Exception) as raised:
                        kel.load(path)
                    self.assertEqual(str(raised.exception), c.error)
                    continue
                model, warned = load_recording(path)
                self.assertEqual(warned, c.warnings)
                self.assertEqual(differences(model, c), [])

    def test_every_text_reads_as_the_c_library_reads_it_from_memory(self):
        for path in every_obj():
            with open(path, "rb") as f:
                data = f.read()
            for folder in (None, os.path.dirname(path)):
                with self.subTest(path=path, folder=folder):
                    c = c_model(path, memory=folder or "-")
                    with warnings.catch_warnings(record=True) as caught:
                        warnings.simplefilter("always")
                        try:
                            model = kel.loads(data, folder)
                        except Exception as error:  # compared with the C library's failure below
                            model, failure = None, str(error)
                    expected = c.warnings
                    if folder is None and c.result == 0 and c.model["mtllib"] is not None:
                        # One warning stands for those of every material the library would hold.
                        expected = ['(memory): material library "%s" not read: loads() was given no folder to find '
                                    'it in (folder=)' % name(c.model["mtllib"])]
                        expected += [w for w in c.warnings if not re.match(r"\(memory\):\d+: can't find material", w)]
                    self.assertEqual([str(w.message) for w in caught], expected)
                    if c.result != 0:
                        self.assertIsNone(model)
                        self.assertEqual(failure, c.error)
                    else:
                        self.assertEqual(differences(model, c), [])

    def test_every_kind_of_data_reads_alike(self):
        path = fixture("reader", "cube.obj")
        with open(path, "rb") as f:
            data = f.read()
        c = c_model(path, memory="-")
        for given in (data, bytearray(data), memoryview(data), data.decode(), numpy.frombuffer(data, numpy.uint8)):
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(differences(kel.loads(given), c), [])
        with self.assertRaises(TypeError):
            kel.loads(42)  # type: ignore[arg-type]

    def test_paths_of_every_kind(self):
        import pathlib
        path = fixture("reader", "cube.obj")
        c = c_model(path)
        for given in (path, pathlib.Path(path), os.fsencode(path)):
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(differences(kel.load(given), c), [])

    def test_the_same_model_at_every_thread_count(self):
        path = os.path.join(ASSIMP_MODELS, "WusonOBJ.obj")
        c = c_model(path)
        for threads in (1, 2, 7):
            with self.subTest(threads=threads):
                self.assertEqual(differences(kel.load(path, threads=threads), c), [])


# Steps in c_model's words, and what the module does for each.
OPERATIONS = {
    "fit": (0, lambda m: m.center_and_fit()),
    "measure": (0, lambda m: m.measure()),
    "scale": (1, lambda m, f: m.scale(f)),
    "translate": (3, lambda m, x, y, z: m.translate((x, y, z))),
    "flip": (0, lambda m: m.flip_winding()),
    "facet": (0, lambda m: m.facet_normals()),
    "smooth": (1, lambda m, a: m.vertex_normals(a)),
    "sgnormals": (0, lambda m: m.smoothing_normals()),
    "merge": (1, lambda m, e: m.merge(e)),
    "planar": (0, lambda m: m.planar_texture()),
    "sphere": (0, lambda m: m.sphere_texture()),
}

# Numbers are exact in binary, so that C's strtof and Python's float agree.
PIPELINES = [
    ["fit"],
    ["measure"],
    ["scale", 2.5, "measure"],
    ["translate", 1, -2, 0.5, "fit"],
    ["facet", "flip"],
    ["facet", "smooth", 60],
    ["facet", "smooth", 90, "sphere"],
    ["flip", "facet", "smooth", 30, "flip"],
    ["fit", "planar"],
    ["merge", 0.0625, "facet", "smooth", 45],
    ["facet", "sgnormals", "sphere"],
    ["fit", "merge", 0.5, "planar"],
]


def run_pipeline(model, steps):
    returned = []
    at = 0
    while at < len(steps):
        count, operation = OPERATIONS[steps[at]]
        value = operation(model, *steps[at + 1:at + 1 + count])
        if value is not None:
            returned.append(numpy.array(value, dtype=numpy.float32).reshape(-1))
        at += 1 + count
    return returned


class OperationTest(unittest.TestCase):
    MODELS = [fixture("reader", "cube.obj"), fixture("tool", "colored.obj"), fixture("tool", "two-materials.obj"),
              fixture("python", "rich.obj"),
              os.path.join(ASSIMP_MODELS, "spider.obj"), os.path.join(ASSIMP_MODELS, "cube_with_vertexcolors.obj"),
              os.path.join(ASSIMP_MODELS, "WusonOBJ.obj")]

    def test_every_pipeline_changes_the_model_as_the_c_library_does(self):
        for path in self.MODELS:
            for steps in PIPELINES:
                with self.subTest(path=os.path.basename(path), steps=steps):
                    c = c_model(path, *steps)
                    model = kel.load(path)
                    returned = run_pipeline(model, steps)
                    self.assertEqual(differences(model, c), [])
                    self.assertEqual([r.tobytes() for r in returned], [r.tobytes() for r in c.returned])

    def test_preconditions_the_library_would_abort_on_are_value_errors(self):
        model = kel.load(fixture("tool", "two-materials.obj"))
        with self.assertRaisesRegex(ValueError, r"vertex_normals\(\) needs facet normals"):
            model.vertex_normals(60)
        with self.assertRaisesRegex(ValueError, r"smoothing_normals\(\) needs facet normals"):
            model.smoothing_normals()
        with self.assertRaisesRegex(ValueError, r"sphere_texture\(\) needs normals"):
            model.sphere_texture()
        empty = kel.loads(b"# nothing\n")
        with self.assertRaisesRegex(ValueError, r"planar_texture\(\) needs at least one vertex"):
            empty.planar_texture()
        self.assertEqual(empty.center_and_fit(), 1.0)
        self.assertEqual(empty.measure(), (0.0, 0.0, 0.0))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
