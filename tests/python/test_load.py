"""kel.load and kel.loads: every failure as its exception with the library's
message, warnings through the warnings module, the progress callback, and
reading without the GIL, from several threads at once."""
import errno
import os
import pathlib
import subprocess
import sys
import threading
import unittest
import warnings

import kel
from common import ASSIMP_MODELS, ScratchTest, c_model, differences, fixture, load_recording

BAD_FACE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n"
UNKNOWN_TOKEN = "v 0 0 0\n\nvx 1 2 3\n"


class FailureTest(ScratchTest):
    def check(self, path, kind, c_path=None):
        """kel.load(path) raises kind with the C library's message; returns it."""
        expected = c_model(c_path or path)
        with self.assertRaises(kind) as raised:
            kel.load(path)
        self.assertEqual(str(raised.exception), expected.error)
        return raised.exception

    def test_each_failure_raises_its_exception_with_the_librarys_message(self):
        missing = self.check(self.path("missing.obj"), FileNotFoundError)
        self.assertEqual(missing.errno, errno.ENOENT)
        folder = self.check(self.scratch, IsADirectoryError)
        self.assertEqual(folder.errno, errno.EISDIR)
        device = self.check("/dev/null", OSError)
        self.assertIsNone(device.errno)
        self.assertIn("is not a regular file", str(device))
        os.chmod(self.write("locked.obj", BAD_FACE), 0)
        if os.geteuid() != 0:  # root reads it anyway
            self.check(self.path("locked.obj"), PermissionError)
        bad = self.check(self.write("bad.obj", UNKNOWN_TOKEN), kel.ParseError)
        self.assertEqual((bad.filename, bad.lineno), (self.path("bad.obj"), 3))
        self.assertEqual(str(bad), '%s:3: unknown token "vx".' % self.path("bad.obj"))

    def test_os_errors_carry_the_file_and_survive_pickling(self):
        import pickle
        missing = self.path("missing.obj")
        for given in (missing, missing.encode(), pathlib.Path(missing)):
            with self.subTest(given=given), self.assertRaises(FileNotFoundError) as raised:
                kel.load(given)
            self.assertEqual((raised.exception.errno, raised.exception.strerror, raised.exception.filename),
                             (errno.ENOENT, os.strerror(errno.ENOENT), os.fspath(given)))
        again = pickle.loads(pickle.dumps(raised.exception))
        self.assertIsInstance(again, FileNotFoundError)
        self.assertEqual((str(again), again.filename), (str(raised.exception), raised.exception.filename))
        # A save names the file that failed, the library among them.
        model = kel.load(fixture("reader", "cube.obj"))
        with self.assertRaises(FileNotFoundError) as raised:
            model.save(self.path("out.obj"), library=self.path("none/out.mtl"))
        self.assertEqual(raised.exception.filename, self.path("none/out.mtl"))

    def test_file_objects_are_read_to_their_end(self):
        import io
        import zipfile
        path = fixture("reader", "cube.obj")
        expected = c_model(path)
        with open(path, "rb") as opened:
            self.assertEqual(differences(kel.load(opened), c_model(path, memory=os.path.dirname(path))), [])
        archive = self.path("models.zip")
        with zipfile.ZipFile(archive, "w") as out:
            out.write(path, "cube.obj")
        with zipfile.ZipFile(archive) as zipped, zipped.open("cube.obj") as member:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                model = kel.load(member)
        self.assertEqual(len(model.faces), expected.model["trianglecount"])
        self.assertEqual([str(w.message) for w in caught],
                         ['(memory): material library "cube.mtl" not read: loads() was given no folder to find it '
                          'in (folder=)'])
        self.assertEqual(len(kel.loads(io.BytesIO(b"v 0 0 0\nf 1 1 1\n")).faces), 1)

    def test_failures_of_loads_name_the_text_memory(self):
        with self.assertRaises(kel.ParseError) as raised:
            kel.loads(UNKNOWN_TOKEN)
        self.assertEqual(str(raised.exception), '(memory):3: unknown token "vx".')
        self.assertEqual((raised.exception.filename, raised.exception.lineno), ("(memory)", 3))

    def test_arguments_are_checked_before_reading(self):
        path = fixture("reader", "cube.obj")
        for call, kind in ((lambda: kel.load(path, threads=-1), ValueError),
                           (lambda: kel.load(path, progress=5), TypeError),  # type: ignore[arg-type]
                           (lambda: kel.load(path + "\0x"), ValueError),
                           (lambda: kel.loads(b"", "a\0b"), ValueError),
                           (lambda: kel.load(3), TypeError)):  # type: ignore[arg-type]
            with self.subTest(kind=kind), self.assertRaises(kind):
                call()

    @unittest.skipIf(os.environ.get("KEL_SANITIZED"), "the sanitizer's shadow memory needs the address space")
    def test_running_out_of_memory_is_a_memory_error(self):
        # A child process with a small address space reads a text larger
        # than what is left of it.
        script = (
            "import resource, kel\n"
            "data = b'v 1 2 3\\n' * 4000000 + b'f 1 2 3\\n' * 4000000\n"
            "def used():\n"
            "    return int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
            "resource.setrlimit(resource.RLIMIT_AS, (used() + (48 << 20),) * 2)\n"
            "try:\n"
            "    kel.loads(data, threads=1)\n"
            "except MemoryError as error:\n"
            "    print(error)\n")
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.stdout, "(memory): out of memory.\n", done.stderr)

    @unittest.skipIf(os.environ.get("KEL_SANITIZED"), "the sanitizer's shadow memory needs the address space")
    def test_one_thread_reads_a_file_in_windows_under_an_address_space_limit(self):
        # Where the system refuses the room one pass over the windows would
        # reserve (as under ulimit -v), one thread reads the windows twice,
        # counting and then filling, and never holds the text whole: 64 MiB
        # of text and 96 MiB of arrays in 128 MiB of address space.
        path = self.path("big.obj")
        with open(path, "wb") as f:
            f.write(b"v 1 2 3\n" * 8000000)
        script = (
            "import resource, sys, kel\n"
            "def used():\n"
            "    return int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
            "resource.setrlimit(resource.RLIMIT_AS, (used() + (128 << 20),) * 2)\n"
            "try:\n"
            "    print(kel.load(sys.argv[1], threads=1).vertices.shape)\n"
            "except MemoryError as error:\n"
            "    print(error)\n")
        done = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.stdout, "(8000000, 3)\n", done.stderr)


class WarningTest(ScratchTest):
    def test_warnings_go_through_the_warnings_module_in_line_order(self):
        path = self.write("warned.obj", "mtllib none.mtl\nusemtl red\n" + BAD_FACE)
        model, warned = load_recording(path)
        self.assertEqual(warned, c_model(path).warnings)
        self.assertEqual([w.split(": ", 1)[0] for w in warned], [self.path("warned.obj:1"),
                                                                 self.path("warned.obj:2"),
                                                                 self.path("warned.obj:7")])
        self.assertEqual(len(model.faces), 1)

    def test_a_warning_filter_can_make_a_warning_an_error(self):
        path = self.write("warned.obj", BAD_FACE)
        with warnings.catch_warnings():
            warnings.simplefilter("error", kel.KelWarning)
            with self.assertRaisesRegex(kel.KelWarning, "face with an index out of range skipped"):
                kel.load(path)
            with self.assertRaises(kel.KelWarning):
                kel.loads(BAD_FACE)

    def test_strict_makes_the_first_warning_a_parse_error(self):
        path = self.write("short.obj", BAD_FACE + "f 1 2\n")
        for call, name in ((lambda: kel.load(path, strict=True), path),
                           (lambda: kel.loads(BAD_FACE + "f 1 2\n", strict=True), "(memory)")):
            with self.subTest(name=name), warnings.catch_warnings():
                warnings.simplefilter("error", kel.KelWarning)  # nothing is warned as well
                with self.assertRaises(kel.ParseError) as raised:
                    call()
                self.assertEqual(str(raised.exception),
                                 "%s:5: face with an index out of range skipped." % name)
                self.assertEqual((raised.exception.filename, raised.exception.lineno), (name, 5))
        self.assertEqual(kel.load(fixture("reader", "cube.obj"), strict=True).vertices.shape[1], 3)


class ProgressTest(ScratchTest):
    def big_file(self):
        return self.write("big.obj", "v 1 2 3\n" * 200000 + "f 1 1 1\n" * 200000)

    def test_progress_runs_from_zero_to_the_size(self):
        path = self.big_file()
        calls = []
        kel.load(path, progress=lambda done, total: calls.append((done, total)))
        size = os.path.getsize(path)
        self.assertGreater(len(calls), 2)
        self.assertEqual((calls[0], calls[-1]), ((0, size), (size, size)))
        self.assertEqual(sorted(calls), calls)

    def test_a_true_answer_cancels(self):
        path = self.big_file()
        with self.assertRaises(kel.CancelledError) as raised:
            kel.load(path, progress=lambda done, total: done > 0)
        self.assertEqual(str(raised.exception), "%s: cancelled." % path)
        with self.assertRaisesRegex(kel.CancelledError, r"^\(memory\): cancelled\.$"):
            kel.loads(BAD_FACE, progress=lambda done, total: True)

    def test_what_the_callback_raises_is_raised_from_the_load(self):
        class Stop(Exception):
            pass

        def stop(done, total):
            raise Stop(done)

        for load in (lambda p: kel.load(self.big_file(), progress=p), lambda p: kel.loads(BAD_FACE, progress=p)):
            with self.assertRaises(Stop):
                load(stop)

        class Falsy:
            def __bool__(self):
                raise ArithmeticError("no truth")
        with self.assertRaisesRegex(ArithmeticError, "no truth"):
            kel.loads(BAD_FACE, progress=lambda done, total: Falsy())


class ThreadTest(ScratchTest):
    def test_threads_load_different_files_at_once(self):
        files = [os.path.join(ASSIMP_MODELS, name) for name in ("spider.obj", "WusonOBJ.obj", "regr01.obj")]
        files.append(fixture("reader", "cube.obj"))
        expected = {path: c_model(path) for path in files}
        wrong = []

        def read(path):
            for _ in range(5):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    found = differences(kel.load(path, threads=2), expected[path])
                if found:
                    wrong.append((path, found))

        threads = [threading.Thread(target=read, args=(path,)) for path in files * 2]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])

    def test_the_gil_is_released_while_reading(self):
        # The load reads a FIFO that only another Python thread feeds: were
        # the GIL held while reading, the feeder could never run.
        fifo = self.path("fifo.obj")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "w") as out:
                out.write(BAD_FACE.replace("f 1 2 9\n", ""))

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        model = kel.load(fifo)
        feeder.join()
        self.assertEqual(len(model.faces), 1)

    def test_a_model_in_use_by_another_thread_refuses_other_calls(self):
        # A save into a FIFO writes, without the GIL, until the pipe is full
        # and waits there for a reader: meanwhile the model is in use.
        model = kel.loads("".join("v %d 0 0\n" % i for i in range(20000)))
        fifo = self.path("fifo.obj")
        os.mkfifo(fifo)
        saver = threading.Thread(target=lambda: model.save(fifo, mode=kel.Mode.NONE))
        saver.start()
        with open(fifo) as written:
            for call in (lambda: model.vertices, lambda: model.scale(2), lambda: model.save(self.path("x.obj")),
                         lambda: model.merge(1), lambda: repr(model)):
                with self.assertRaisesRegex(RuntimeError, "kel.Model is in use by another thread"):
                    call()
            text = written.read()
        saver.join()
        self.assertIn("v 19999 0 0\n", text)
        self.assertEqual(model.vertices.shape, (20000, 3))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
