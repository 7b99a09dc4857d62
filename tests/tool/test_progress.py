"""Progress and the summary of kel convert go to standard error only when
it is a terminal: the command runs on a pseudo-terminal, and on pipes."""
import os
import pty
import select
import subprocess
import time
import unittest

from common import KEL, ScratchTest, fixture

HERE = os.path.dirname(os.path.abspath(__file__))


def run_on_terminal(args, timeout=120):
    """Runs args with standard error (and input and output) on a new
    pseudo-terminal; returns the exit status and what the terminal showed."""
    leader, follower = pty.openpty()
    process = subprocess.Popen(args, stdin=follower, stdout=follower, stderr=follower,
                               start_new_session=True)
    os.close(follower)
    shown = b""
    deadline = time.time() + timeout
    try:
        while time.time() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # the other side closed
                    break
                if not chunk:
                    break
                shown += chunk
            elif process.poll() is not None:
                break
        return process.wait(timeout=10), shown.decode(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(leader)


class ProgressTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.model = self.path("sphere.obj")
        subprocess.run([os.path.join(HERE, "make-sphere"), self.model, "200000"], check=True)

    def test_bar_and_summary_on_a_terminal(self):
        out = self.path("out.obj")
        # The lines show at once rather than after a second.
        status, shown = run_on_terminal([KEL, "convert", "--progress-delay", "0", self.model, out, "--scale", "2"])
        self.assertEqual(status, 0, shown)
        # Reading, a bar of the bytes the library reports, from its first
        # report to its last; writing, a bar of the lines written.
        size = "%.1f" % (os.path.getsize(self.model) / 1e6)
        bar = r"reading %s \[%s\] +%d%% %s/%s MB [\d.]+ s"
        self.assertRegex(shown, bar % (self.model, r"\.{30}", 0, "0.0", size))
        self.assertRegex(shown, bar % (self.model, "#{30}", 100, size, size))
        self.assertRegex(shown, r"writing %s \[\.{30}\] +0%% [\d.]+ s" % out)
        self.assertRegex(shown, r"writing %s \[#{30}\] 100%% [\d.]+ s" % out)
        self.assertNotRegex(shown, r"writing [^\r]*MB")
        # The bar is wiped before the summary, which ends the output.
        self.assertIn("\r\x1b[K", shown)
        last = shown.replace("\r\n", "\n").rstrip("\n").split("\n")[-1].split("\x1b[K")[-1]
        self.assertRegex(last, r"^%s \(\d+ vertices, 0 normals, 0 texture coordinates, \d+ triangles\) -> %s "
                               r"\(\d+ vertices, 0 normals, 0 texture coordinates, \d+ triangles\) in [\d.]+ s$"
                         % (self.model, out))

    def test_quick_work_shows_the_summary_alone(self):
        out = self.path("out.obj")
        status, shown = run_on_terminal([KEL, "convert", fixture("colored.obj"), out])
        self.assertEqual(status, 0, shown)
        self.assertNotIn("reading", shown)
        self.assertNotIn("writing", shown)
        self.assertRegex(shown, r"^%s \(4 vertices, .*\) -> %s \(4 vertices, .*\) in [\d.]+ s\r?\n$"
                         % (fixture("colored.obj"), out))

    def test_nothing_on_pipes(self):
        out = self.path("out.obj")
        done = subprocess.run([KEL, "convert", "--progress-delay", "0", self.model, out, "--scale", "2"],
                              capture_output=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        done = subprocess.run([KEL, "info", "--progress-delay", "0", self.model], capture_output=True)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertNotIn(b"\r", done.stdout)

    def test_info_bar_on_a_terminal_but_not_with_json(self):
        status, shown = run_on_terminal([KEL, "info", "--progress-delay", "0", self.model])
        self.assertEqual(status, 0, shown)
        self.assertIn("reading %s" % self.model, shown)
        status, shown = run_on_terminal([KEL, "info", "--json", "--progress-delay", "0", self.model])
        self.assertEqual(status, 0, shown)
        self.assertNotIn("reading", shown)


if __name__ == "__main__":
    unittest.main()
