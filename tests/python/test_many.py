"""The README's recipe for many files at once, run as the README shows it:
a folder of the fixtures, several times over, through a process pool and
through a Dask cluster of worker processes on the loopback interface that
the test starts and stops itself, each result checked against a read in
this process, and each failing file collected with its error."""
import logging
import os
import re
import shutil
import signal
import sys
import textwrap
import unittest
import warnings

import numpy

import kel
from common import ASSIMP_MODELS, DATA, ScratchTest, same_model

README = os.path.join(os.path.dirname(DATA), "..", "README.md")
# The folders copied into the test's folder of models, each several times.
FOLDERS = [os.path.join(DATA, "reader"), os.path.join(DATA, "tool"), ASSIMP_MODELS]
COPIES = 3


def recipe():
    """The README's many_files.py: its indented block, without the indent."""
    with open(README) as readme:
        text = readme.read()
    start = text.index("    # many_files.py:")
    block = re.match(r"((?:    .*\n|\n)+)", text[start:]).group(1)
    return textwrap.dedent(block)


class RecipeTest(ScratchTest):
    def setUp(self):
        super().setUp()
        with open(self.path("many_files.py"), "w") as out:
            out.write(recipe())
        sys.path.insert(0, self.scratch)
        self.addCleanup(sys.path.remove, self.scratch)
        self.addCleanup(sys.modules.pop, "many_files", None)
        import many_files
        self.many = many_files
        models = self.path("models")
        for copy in range(COPIES):
            for folder in FOLDERS:
                shutil.copytree(folder, os.path.join(models, str(copy), os.path.basename(folder)))
        # Files that fail: a text the reader refuses and a folder named like a model.
        with open(os.path.join(models, "bad.obj"), "w") as out:
            out.write("v 0 0 0\nvx 1 2 3\n")
        os.mkdir(os.path.join(models, "folder.obj"))
        self.paths = self.many.models_in(models)
        self.assertGreater(len(self.paths), COPIES * 20)

    def expected(self, path):
        """(model, warnings, error) of a read in this process."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", kel.KelWarning)
            try:
                model = kel.load(path)
            except (OSError, ValueError) as error:
                return None, [], "%s: %s" % (type(error).__name__, error)
        return model, [str(w.message) for w in caught], None

    def check(self, result, arrays=False):
        models, said, errors = result
        self.assertEqual(sorted(models) + sorted(errors), sorted(self.paths))
        self.assertEqual(sorted(os.path.basename(p) for p in errors), ["bad.obj", "folder.obj"])
        for path in self.paths:
            model, warned, error = self.expected(path)
            with self.subTest(path=path):
                if error is not None:
                    self.assertEqual(errors[path], error)
                    continue
                self.assertEqual(said[path], warned)
                if not arrays:
                    self.assertEqual(same_model(models[path], model), [])
                    continue
                for name in self.many.ARRAYS:
                    mine, theirs = models[path][name], getattr(model, name)
                    if theirs is None:
                        self.assertIsNone(mine)
                    else:
                        self.assertEqual((mine.dtype, mine.shape), (theirs.dtype, theirs.shape), name)
                        self.assertEqual(numpy.ascontiguousarray(mine).tobytes(), theirs.tobytes(), name)


class PoolTest(RecipeTest):
    def test_a_process_pool_returns_models_or_their_arrays(self):
        self.check(self.many.read_with_pool(self.paths, workers=2))
        self.check(self.many.read_with_pool(self.paths, arrays=True, workers=2), arrays=True)


class DaskTest(RecipeTest):
    def test_a_local_cluster_of_worker_processes_returns_models(self):
        from dask.distributed import Client, LocalCluster
        started = []  # the worker processes' ids, ended below should closing leave one

        def end_what_is_left():
            for pid in started:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.addCleanup(end_what_is_left)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_port=0,
                          dashboard_address=None, local_directory=self.scratch, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            started.extend(client.run(os.getpid).values())
            self.assertEqual(len(started), 2)
            addresses = [cluster.scheduler_address] + list(client.scheduler_info()["workers"])
            self.assertTrue(all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses)
            self.check(self.many.read_with_dask(client, self.paths))
            self.check(self.many.read_with_dask(client, self.paths, arrays=True), arrays=True)
        for pid in started:
            with self.subTest(pid=pid):
                self.assertFalse(alive(pid))


def alive(pid):
    """Whether a process of that id still runs (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
