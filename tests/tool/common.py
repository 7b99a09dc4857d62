"""Helpers of the kel command's tests: running the program, scratch folders,
independent readers, and reading images as a person would look at them."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

KEL = os.environ["KEL"]
TINYOBJ_COUNTS = os.environ.get("KEL_TINYOBJ_COUNTS", "")
DATA = os.environ["KEL_TEST_DATA"]
ASSIMP_MODELS = "/usr/share/assimp/models/OBJ"
# The background the viewer clears to, as 8-bit RGB.
BACKGROUND = (51, 51, 64)


def run(*args, env=None, input=None, cwd=None, timeout=120):
    """Runs kel with args; returns (status, stdout, stderr) as text."""
    full = dict(os.environ)
    full.update(env or {})
    done = subprocess.run([KEL, *args], capture_output=True, text=True, env=full, input=input, cwd=cwd,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def info_json(path):
    """kel info --json of one file, parsed."""
    status, out, err = run("info", "--json", path)
    if status != 0:
        raise AssertionError("kel info %s: status %d: %s" % (path, status, err))
    return json.loads(out)


def tinyobj(path):
    """What tinyobjloader reads in path."""
    done = subprocess.run([TINYOBJ_COUNTS, path], capture_output=True, check=True)
    return json.loads(done.stdout.decode(errors="replace"))


def fixture(name):
    return os.path.join(DATA, "tool", name)


class ScratchTest(unittest.TestCase):
    """A test case with a fresh scratch folder, removed afterwards."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kel-tool-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def copy_fixture(self, *names):
        for name in names:
            shutil.copy(fixture(name), self.path(name))
        return self.path(names[0])


class Image:
    """An RGB image read through ImageMagick (any format it knows)."""

    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        self.width, self.height, self.pixels = parse_ppm(data)

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def covered(self, background=BACKGROUND, tolerance=6):
        """The share of pixels that differ from the background."""
        count = 0
        for i in range(0, len(self.pixels), 3):
            r, g, b = self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]
            if abs(r - background[0]) > tolerance or abs(g - background[1]) > tolerance or \
                    abs(b - background[2]) > tolerance:
                count += 1
        return count / (self.width * self.height)

    def extent(self, background=BACKGROUND, tolerance=6):
        """Width and height of the box around every pixel that is not background."""
        xs, ys = set(), set()
        for y in range(self.height):
            for x in range(self.width):
                p = self.at(x, y)
                if any(abs(p[i] - background[i]) > tolerance for i in range(3)):
                    xs.add(x)
                    ys.add(y)
        return (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else (0, 0)

    def middle(self, background=BACKGROUND, tolerance=6):
        """The mean x and y of every pixel that is not background."""
        xs = ys = count = 0
        for y in range(self.height):
            for x in range(self.width):
                p = self.at(x, y)
                if any(abs(p[i] - background[i]) > tolerance for i in range(3)):
                    xs, ys, count = xs + x, ys + y, count + 1
        return (xs / count, ys / count) if count else (None, None)

    def hues(self):
        """How many pixels are mainly red, green, blue, yellow, white."""
        counts = {"red": 0, "green": 0, "blue": 0, "yellow": 0, "white": 0}
        for i in range(0, len(self.pixels), 3):
            name = hue(self.pixels[i], self.pixels[i + 1], self.pixels[i + 2])
            if name:
                counts[name] += 1
        return counts


def hue(r, g, b):
    """The plain colour name of a lit pixel, or None when it is none of them."""
    high = max(r, g, b)
    if high < 40:
        return None
    strong = [c > 0.6 * high for c in (r, g, b)]
    if all(strong):
        return "white" if min(r, g, b) > 0.8 * high else None
    if strong == [True, True, False]:
        return "yellow"
    if strong == [True, False, False]:
        return "red"
    if strong == [False, True, False]:
        return "green"
    if strong == [False, False, True]:
        return "blue"
    return None


def parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM with 8-bit samples."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and int(fields[3]) == 255
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + 3 * width * height]
    return width, height, pixels
