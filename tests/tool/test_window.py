"""kel view's window on an X server (run under tests/with-xvfb): found by
its title, driven with real input events from xdotool, and checked from
screenshots taken with ImageMagick's import."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from common import KEL, Image, ScratchTest, fixture, parse_ppm

SIZE = 400


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check).stdout


class Window:
    """One kel view process and its window."""

    def __init__(self, test, model, *options):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([KEL, "view", model, "--size", "%dx%d" % (SIZE, SIZE), *options],
                                        stdout=self.out, stderr=subprocess.STDOUT, cwd=test.scratch,
                                        start_new_session=True)
        test.addCleanup(self.stop)
        self.id = None
        deadline = time.time() + 20
        while time.time() < deadline and not self.id:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^kel view: "],
                                   capture_output=True, text=True).stdout.split()
            self.id = found[0] if found else None
            if self.process.poll() is not None:
                raise AssertionError("kel view ended with status %d: %s" % (self.process.returncode, self.output()))
            time.sleep(0.1)
        if not self.id:
            raise AssertionError("no window appeared")
        self.shot()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=10)
        self.out.close()

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def title(self):
        return xdotool("getwindowname", self.id).strip()

    def shot(self):
        for _ in range(20):
            done = subprocess.run(["import", "-window", self.id, "-depth", "8", "ppm:-"], capture_output=True)
            if done.returncode == 0:
                image = Image.__new__(Image)
                image.width, image.height, image.pixels = parse_ppm(done.stdout)
                return image
            time.sleep(0.1)
        raise AssertionError("no screenshot of the window")

    def changed_from(self, before, seconds=10):
        """The first screenshot that differs from before (or the last one)."""
        deadline = time.time() + seconds
        while True:
            image = self.shot()
            if image.pixels != before.pixels or time.time() > deadline:
                return image
            time.sleep(0.1)

    def settled(self, seconds=1.0):
        """A screenshot once two in a row agree."""
        last = self.shot()
        deadline = time.time() + seconds * 10
        while time.time() < deadline:
            time.sleep(seconds / 4)
            image = self.shot()
            if image.pixels == last.pixels:
                return image
            last = image
        return last

    def keys(self, *names):
        xdotool("key", "--window", self.id, *names)

    def quit_with(self, key):
        # The window is gone as soon as the key goes down, so the key's
        # release may find no window to go to.
        xdotool("key", "--window", self.id, key, check=False)
        return self.wait_exit()

    def drag(self, button, x0, y0, x1, y1, steps=10):
        xdotool("mousemove", "--window", self.id, str(x0), str(y0), "mousedown", str(button))
        for i in range(1, steps + 1):
            xdotool("mousemove", "--window", self.id, str(x0 + (x1 - x0) * i // steps),
                    str(y0 + (y1 - y0) * i // steps))
            time.sleep(0.02)
        xdotool("mouseup", str(button))

    def wait_output(self, text, seconds=10):
        deadline = time.time() + seconds
        while text not in self.output() and time.time() < deadline:
            time.sleep(0.1)
        return self.output()

    def wait_exit(self, seconds=10):
        return self.process.wait(timeout=seconds)


class WindowTest(ScratchTest):
    def test_title_mouse_and_quit(self):
        window = Window(self, fixture("two-materials.obj"), "--turn", "0,0")
        self.assertEqual(window.title(),
                         "kel view: %s (8 vertices, 12 triangles, 2 groups, 3 materials)" % fixture("two-materials.obj"))
        start = window.settled()
        self.assertEqual((start.width, start.height), (SIZE, SIZE))
        # Face on, only the yellow front shows; a left drag turns the cube
        # so that the green side comes into view.
        self.assertEqual(start.hues()["green"], 0)
        window.drag(1, 200, 200, 300, 200)
        turned = window.changed_from(start)
        self.assertGreater(turned.hues()["green"], SIZE * SIZE * 0.03)
        # The wheel zooms out: the cube covers less.
        before = window.settled()
        xdotool("mousemove", "--window", window.id, "200", "200", "click", "5", "click", "5")
        window.changed_from(before)
        self.assertLess(window.settled().covered(), before.covered() * 0.95)
        # A middle drag pans: the picture moves right.
        before = window.settled()
        window.drag(2, 200, 200, 240, 200)
        window.changed_from(before)
        moved = window.settled()
        (x0, y0), (x1, y1) = before.middle(), moved.middle()
        self.assertAlmostEqual(x1 - x0, 40, delta=4)
        self.assertAlmostEqual(y1, y0, delta=2)
        # A right drag upwards zooms in again.
        before = moved
        window.drag(3, 200, 300, 200, 260)
        window.changed_from(before)
        self.assertGreater(window.settled().covered(), before.covered() * 1.05)
        # r brings the first view back.
        window.keys("r")
        window.changed_from(before)
        self.assertEqual(window.settled().pixels, start.pixels)
        self.assertEqual(window.quit_with("q"), 0)

    def test_keys_switch_modes(self):
        window = Window(self, fixture("two-materials.obj"), "--turn", "30,45")
        filled = window.settled()
        self.assertGreater(filled.hues()["yellow"], 0)
        window.keys("w")
        wire = window.changed_from(filled)
        self.assertLess(window.settled().covered(), filled.covered() * 0.5, wire)
        window.keys("w", "m")
        window.changed_from(wire)
        plain = window.settled()
        self.assertEqual((plain.hues()["yellow"], plain.hues()["green"]), (0, 0))
        self.assertAlmostEqual(plain.covered(), filled.covered(), delta=0.01)
        window.keys("m")
        window.changed_from(plain)
        self.assertEqual(window.settled().pixels, filled.pixels)
        # Smooth shading over generated normals at a wide angle rounds the
        # cube's shading; f goes back to flat faces.
        window.keys("plus", "plus", "plus", "plus")
        output = window.wait_output("smoothing angle 105")
        self.assertIn("kel view: smoothing angle 60\n", output)
        window.changed_from(filled)
        smooth = window.settled()
        self.assertNotEqual(smooth.pixels, filled.pixels)
        window.keys("f")
        window.changed_from(smooth)
        self.assertEqual(window.settled().pixels, filled.pixels)
        window.keys("question")
        self.assertIn("q, Escape  quit", window.wait_output("q, Escape  quit"))
        window.keys("p")
        saved = os.path.join(self.scratch, "kel-view-1.png")
        self.assertIn("kel view: saved kel-view-1.png", window.wait_output("saved"))
        self.assertEqual(Image(saved).pixels, filled.pixels)
        self.assertEqual(window.quit_with("Escape"), 0)

    def test_watch_reads_the_file_again(self):
        import shutil
        model = self.path("model.obj")
        shutil.copy(fixture("two-materials.obj"), model)
        shutil.copy(fixture("two-materials.mtl"), self.path("two-materials.mtl"))
        window = Window(self, model, "--watch", "--turn", "30,45")
        before = window.settled()
        self.assertGreater(before.hues()["yellow"], 0)
        # A file that does not read keeps the model shown.
        with open(model + ".new", "w") as f:
            f.write("v 0 0 0\nvx 1\n")
        os.replace(model + ".new", model)
        self.assertIn('kel: %s:2: unknown token "vx"' % model, window.wait_output("unknown token"))
        self.assertEqual(window.settled().pixels, before.pixels)
        # Another model: the picture and the title follow it.
        shutil.copy(fixture("colored.obj"), model + ".new")
        os.replace(model + ".new", model)
        self.assertIn("kel view: read %s again" % model, window.wait_output("again"))
        after = window.changed_from(before)
        # Its vertex colours: red where the cube had none.
        self.assertEqual(before.hues()["red"], 0)
        self.assertGreater(window.settled().hues()["red"], 0)
        self.assertIn("(4 vertices, 2 triangles", window.title())
        self.assertEqual(window.quit_with("q"), 0)

    def test_window_edges_are_blended(self):
        window = Window(self, fixture("two-materials.obj"), "--no-materials", "--turn", "0,7")
        image = window.settled()
        background, face = image.at(0, 0), image.at(SIZE // 2, SIZE // 2)
        blended = 0
        for y in range(SIZE // 4, 3 * SIZE // 4):
            row = [image.at(x, y) for x in range(SIZE)]
            p = row[next(x for x, q in enumerate(row) if q != background)]
            blended += p != face and all(min(b, f) - 1 <= c <= max(b, f) + 1 for c, b, f in zip(p, background, face))
        self.assertGreater(blended, SIZE // 2 * 0.8)

    def test_timed_frames(self):
        done = subprocess.run([KEL, "view", fixture("two-materials.obj"), "--frames", "20", "--size", "200x200"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^20 frames in \d+\.\d\d s: \d+\.\d frames per second\n$")


class TraceTest(ScratchTest):
    """The OpenGL calls of a run, recorded by apitrace: the model goes into
    one display list once, and every frame replays it."""

    def test_frames_replay_one_display_list(self):
        trace = self.path("view.trace")
        done = subprocess.run(["apitrace", "trace", "-o", trace, KEL, "view", fixture("two-materials.obj"),
                               "--frames", "5", "--size", "100x100"], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        dump = subprocess.run(["apitrace", "dump", "--color=never", trace], capture_output=True, text=True,
                              check=True).stdout
        calls = [line.split()[1].split("(")[0] for line in dump.splitlines() if line[:1].isdigit()]
        swaps = calls.count("glXSwapBuffers")
        self.assertGreaterEqual(swaps, 6)  # the first frame, then five timed ones
        self.assertEqual(calls.count("glCallList"), swaps)
        self.assertEqual(calls.count("glNewList"), 1)
        # Two materials, two batches of triangles, drawn once into the list.
        self.assertEqual(calls.count("glDrawElements"), 2)
        self.assertEqual([c for c in calls if c.startswith(("glBegin", "glVertex3", "glNormal3"))], [])


if __name__ == "__main__":
    unittest.main()
