"""kel view --screenshot: frames rendered without any display, checked for
what a person would see in them."""
import os
import re
import subprocess
import unittest

from common import ASSIMP_MODELS, BACKGROUND, KEL, Image, ScratchTest, fixture, hue, run

HERE = os.path.dirname(os.path.abspath(__file__))
NO_DISPLAY = {"DISPLAY": "", "WAYLAND_DISPLAY": ""}


class ScreenshotTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.sphere_folder = __import__("tempfile").mkdtemp(prefix="kel-sphere-")
        cls.sphere = os.path.join(cls.sphere_folder, "sphere.obj")
        subprocess.run([os.path.join(HERE, "make-sphere"), cls.sphere, "5000"], check=True)

    @classmethod
    def tearDownClass(cls):
        __import__("shutil").rmtree(cls.sphere_folder, True)

    def shot(self, model, *options, size="400x400", name="shot.png"):
        out = self.path(name)
        status, stdout, err = run("view", model, "--screenshot", out, "--size", size, *options, env=NO_DISPLAY)
        self.assertEqual((status, stdout, err), (0, "", ""))
        return Image(out)

    def test_vertices_without_a_triangle_are_named_once(self):
        # The library names each such vertex while it smooths the normals.
        model = self.path("loose.obj")
        with open(model, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 6 6\nv 7 7 7\nf 1 2 3\n")
        status, _, err = run("view", model, "--screenshot", self.path("shot.png"), "--size", "40x40", env=NO_DISPLAY)
        self.assertEqual((status, err), (0, "kel: %s: warning: 3 vertices are in no triangle and get no smooth "
                                            "normal\n" % model))

    def test_size_and_format(self):
        image = self.shot(self.sphere, size="320x200")
        self.assertEqual((image.width, image.height), (320, 200))
        with open(self.path("shot.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_silhouette_covers_the_expected_share(self):
        # A sphere fitted into a square image fills a disc across most of it.
        share = self.shot(self.sphere).covered()
        self.assertGreater(share, 0.45)
        self.assertLess(share, 0.785)  # the disc that touches the edges
        # In a wide image the sphere fits the height, so it covers less.
        self.assertLess(self.shot(self.sphere, size="800x400").covered(), share * 0.6)
        # A cube seen face on is a square; turned 45 degrees about y it is
        # wider than high.
        cube = fixture("two-materials.obj")
        face_on = self.shot(cube, "--turn", "0,0")
        width, height = face_on.extent()
        self.assertAlmostEqual(width / height, 1, delta=0.02)
        self.assertAlmostEqual(face_on.covered(), width * height / 400 ** 2, delta=0.01)
        self.assertGreater(face_on.covered(), 0.3)
        width, height = self.shot(cube, "--turn", "0,45").extent()
        self.assertGreater(width / height, 1.1)
        # Zoomed out by turning it away, nothing leaves the image.
        corner = self.shot(cube, "--turn", "35,45")
        edges = [corner.at(x, y) for x in range(corner.width) for y in (0, corner.height - 1)]
        self.assertTrue(all(hue(*p) is None for p in edges))

    def test_two_materials_show_both_colours(self):
        hues = self.shot(fixture("two-materials.obj"), "--turn", "30,45").hues()
        total = 400 * 400
        self.assertGreater(hues["yellow"], total * 0.05)
        self.assertGreater(hues["green"], total * 0.05)
        plain = self.shot(fixture("two-materials.obj"), "--turn", "30,45", "--no-materials").hues()
        self.assertEqual((plain["yellow"], plain["green"]), (0, 0))

    def test_modes_change_the_picture(self):
        filled = self.shot(self.sphere, "--turn", "20,0", name="filled.png")
        wire = self.shot(self.sphere, "--turn", "20,0", "--wireframe", name="wire.png")
        flat = self.shot(self.sphere, "--turn", "20,0", "--flat", name="flat.png")
        self.assertLess(wire.covered(), filled.covered() * 0.9)
        self.assertGreater(wire.covered(), filled.covered() * 0.1)
        self.assertNotEqual(flat.pixels, filled.pixels)
        self.assertAlmostEqual(flat.covered(), filled.covered(), delta=0.01)

    def test_assimp_models(self):
        for name in ["spider.obj", "WusonOBJ.obj", "regr01.obj"]:
            with self.subTest(model=name):
                self.assertGreater(self.shot(os.path.join(ASSIMP_MODELS, name), "--turn", "20,30").covered(), 0.05)

    def test_lines_points_and_point_clouds_are_drawn(self):
        corners = "".join("v %d %d %d\n" % (x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1))
        edges = "l 1 2 4 3 1\nl 5 6 8 7 5\nl 1 5\nl 2 6\nl 3 7\nl 4 8\n"
        cloud = "".join("v %g %g %g\n" % ((i * 37 % 101) / 101, (i * 53 % 103) / 103, (i * 71 % 107) / 107)
                        for i in range(400))
        files = {"wire.obj": corners + edges, "cloud.obj": cloud, "points.obj": cloud + "p -1 -2 -3 -4 -5\n"}
        shares = {}
        for name, text in files.items():
            with open(self.path(name), "w") as f:
                f.write(text)
            shares[name] = self.shot(self.path(name), name=name + ".png").covered()
        self.assertGreater(shares["wire.obj"], 0.005)
        self.assertLess(shares["wire.obj"], 0.2)
        self.assertGreater(shares["cloud.obj"], 0.005)  # every vertex a dot
        self.assertGreater(shares["points.obj"], 0)     # only the five points
        self.assertLess(shares["points.obj"], shares["cloud.obj"] / 10)
        # A file without a vertex draws nothing and says so.
        empty = self.path("empty.obj")
        with open(empty, "w") as f:
            f.write("# nothing\n")
        status, out, err = run("view", empty, "--screenshot", self.path("e.png"), env=NO_DISPLAY)
        self.assertEqual((status, out, err), (1, "", "kel: %s: nothing to draw\n" % empty))
        self.assertFalse(os.path.exists(self.path("e.png")))

    def test_failures(self):
        status, _, err = run("view", self.path("missing.obj"), "--screenshot", self.path("a.png"), env=NO_DISPLAY)
        self.assertEqual(status, 1)
        self.assertIn("missing.obj", err)
        out = self.path("no-folder/a.png")
        status, _, err = run("view", fixture("colored.obj"), "--screenshot", out, env=NO_DISPLAY)
        self.assertEqual(status, 1)
        self.assertIn(out, err)
        status, _, err = run("view", fixture("colored.obj"), env=NO_DISPLAY)
        self.assertEqual(status, 1)
        self.assertIn("--screenshot", err)

    def test_usage_errors(self):
        model = fixture("colored.obj")
        cases = [
            ([], "missing FILE"),
            ([model, model], "unexpected argument"),
            ([model, "--size", "100"], "invalid size '100' for '--size'"),
            ([model, "--size", "0x10"], "invalid size '0x10' for '--size'"),
            ([model, "--size", "100000x10"], "invalid size '100000x10' for '--size'"),
            ([model, "--turn", "10"], "invalid value '10' for '--turn': expected X,Y"),
            ([model, "--angle", "wide"], "invalid number 'wide' for '--angle'"),
            ([model, "--frames", "0"], "invalid value '0' for '--frames': expected a whole number from 1 to 1000000"),
            ([model, "--screenshot"], "option '--screenshot' requires an argument"),
            ([model, "--size", "9000x10"], "invalid size '9000x10' for '--size': expected WxH, each from 1 to 8192 "
                                           "(the largest image the renderer makes is 8192x8192)"),
            ([model, "--angle", "181"], "invalid value '181' for '--angle': expected a number from 0 to 180"),
            ([model, "--angle", "-1"], "invalid value '-1' for '--angle': expected a number from 0 to 180"),
            ([model, "--elevation", "91"], "invalid value '91' for '--elevation': expected a number from -90 to 90"),
            ([model, "--azimuth", "inf"], "invalid number 'inf' for '--azimuth'"),
            ([model, "--up", "w"], "invalid axis 'w' for '--up'"),
            ([model, "--background", "#12345"], "invalid colour '#12345' for '--background'"),
            ([model, "--background", "1,2,0"], "invalid colour '1,2,0' for '--background'"),
            ([model, "--background", "0,-0.5,0"], "invalid colour '0,-0.5,0' for '--background'"),
            ([model, "--size", "64x8193"], "invalid size '64x8193' for '--size'"),
            ([model, "--elevation", "-90.5"], "invalid value '-90.5' for '--elevation'"),
            ([model, "--screenshot", "x.obj"], "unknown image format of 'x.obj' for '--screenshot'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, _, err = run("view", *args, env=NO_DISPLAY)
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("kel view: " + message), err)
        # The ends of each range are values, not errors.
        for args in [["--elevation", "90"], ["--elevation", "-90"], ["--size", "1x8192"],
                     ["--background", "0,1,0"], ["--angle", "0"]]:
            with self.subTest(args=args):
                status, _, err = run("view", model, "--screenshot", self.path("end.png"),
                                     *(["--size", "16x16"] if "--size" not in args else []), *args, env=NO_DISPLAY)
                self.assertEqual((status, err), (0, ""))


class LosslessTest(ScratchTest):
    """Textures and vertex colours on screen."""

    shot = ScreenshotTest.shot

    def quadrants(self, image):
        # The square spans about 0.68 of the image; sample each quarter's middle.
        middle, step = image.width // 2, image.width // 6
        return [hue(*image.at(middle + dx, middle + dy))
                for dx, dy in [(-step, step), (step, step), (-step, -step), (step, -step)]]

    def test_textured_quad_shows_its_texture(self):
        # quad-windows names its image as ".\\checker.png", after an option.
        for model in ["quad-ppm.obj", "quad-png.obj", "quad-windows.obj"]:
            with self.subTest(model=model):
                image = self.shot(fixture(model), "--turn", "0,0")
                # bottom left, bottom right, top left, top right
                self.assertEqual(self.quadrants(image), ["red", "green", "blue", "white"])
                plain = self.shot(fixture(model), "--turn", "0,0", "--no-textures", name="plain.png")
                self.assertEqual(self.quadrants(plain), ["white"] * 4)

    def test_vertex_colours_show(self):
        image = self.shot(fixture("colored.obj"), "--turn", "0,0")
        corners = [hue(*image.at(x, y)) for x, y in [(90, 310), (310, 310), (310, 90), (90, 90)]]
        self.assertEqual(corners, ["red", "green", "blue", "white"])
        plain = self.shot(fixture("colored.obj"), "--turn", "0,0", "--no-colors", name="plain.png")
        self.assertEqual({hue(*plain.at(x, y)) for x, y in [(90, 310), (310, 310), (310, 90)]}, {"white"})


def grey_levels(image, background=BACKGROUND, share=0.03):
    """The grey levels that each cover more than share of the image, apart
    from the background, most common first."""
    counts = {}
    for i in range(0, len(image.pixels), 3):
        p = tuple(image.pixels[i:i + 3])
        if p != background:
            counts[p] = counts.get(p, 0) + 1
    total = image.width * image.height
    return [p for p, n in sorted(counts.items(), key=lambda kv: -kv[1]) if n > share * total]


class PictureTest(ScratchTest):
    """What the default view, the lights, the framing and the anti-aliasing
    give, read from the pixels."""

    shot = ScreenshotTest.shot

    @classmethod
    def setUpClass(cls):
        ScreenshotTest.setUpClass.__func__(cls)

    @classmethod
    def tearDownClass(cls):
        ScreenshotTest.tearDownClass.__func__(cls)

    def test_cube_shows_three_readable_faces(self):
        faces = grey_levels(self.shot(fixture("two-materials.obj"), "--no-materials"))
        self.assertEqual(len(faces), 3, faces)
        levels = sorted(p[0] for p in faces)
        self.assertGreaterEqual(levels[0], 90, levels)       # none near black
        self.assertGreaterEqual(levels[1] - levels[0], 20, levels)
        self.assertGreaterEqual(levels[2] - levels[1], 20, levels)
        # Face on (the old default), one face alone shows.
        front = self.shot(fixture("two-materials.obj"), "--no-materials", "--turn", "0,0", name="front.png")
        self.assertEqual(len(grey_levels(front)), 1)

    def test_margin_around_the_silhouette(self):
        for size in ["400x400", "600x300", "300x600"]:
            with self.subTest(size=size):
                image = self.shot(self.sphere, size=size)
                xs, ys = [], []
                for y in range(image.height):
                    for x in range(image.width):
                        if image.at(x, y) != BACKGROUND:
                            xs.append(x)
                            ys.append(y)
                margin = 0.05 * min(image.width, image.height)
                self.assertGreater(min(xs), margin - 1)
                self.assertGreater(min(ys), margin - 1)
                self.assertLess(max(xs), image.width - margin)
                self.assertLess(max(ys), image.height - margin)

    def test_edges_are_blended(self):
        # Rows across the nearly face-on cube's left edge: the pixel at the
        # edge lies between the background and the face.
        image = self.shot(fixture("two-materials.obj"), "--no-materials", "--turn", "0,7")
        face = grey_levels(image)[0]
        blended = rows = 0
        for y in range(image.height // 4, 3 * image.height // 4):
            row = [image.at(x, y) for x in range(image.width)]
            first = next(x for x, p in enumerate(row) if p != BACKGROUND)
            rows += 1
            p = row[first]
            between = all(min(b, f) - 1 <= c <= max(b, f) + 1 for c, b, f in zip(p, BACKGROUND, face))
            blended += between and p != face
        self.assertGreater(blended / rows, 0.8)

    def test_background_and_camera_options(self):
        cube = fixture("two-materials.obj")
        for colour, expected in [("#ff8000", (255, 128, 0)), ("0,0.5,1", (0, 128, 255))]:
            with self.subTest(background=colour):
                image = self.shot(cube, "--background", colour, size="64x64")
                self.assertEqual(image.at(0, 0), expected)
        front = self.shot(cube, "--turn", "0,0", name="front.png")
        self.assertEqual(self.shot(cube, "--azimuth", "0", "--elevation", "0", name="same.png").pixels, front.pixels)
        self.assertNotEqual(self.shot(cube, "--azimuth", "60", name="turned.png").pixels, front.pixels)
        # A box tall in z stands upright with --up z.
        box = self.path("tall.obj")
        with open(box, "w") as f:
            f.write("".join("v %g %g %g\n" % (x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 4)))
            f.write("f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n")
        for up in ["z", "-z", "+Z"]:
            with self.subTest(up=up):
                width, height = self.shot(box, "--turn", "0,0", "--up", up).extent()
                self.assertGreater(height / width, 3)
        width, height = self.shot(box, "--turn", "0,0").extent()
        self.assertAlmostEqual(height / width, 1, delta=0.05)


class FileTest(ScratchTest):
    """What screenshots write: whole files in the format their name asks
    for, never over what the command reads."""

    def view(self, *args, **kw):
        return run("view", *args, env=NO_DISPLAY, **kw)

    def test_never_over_the_model_its_library_or_textures(self):
        model = self.copy_fixture("quad-png.obj", "quad-png.mtl", "checker.png")
        before = {name: open(self.path(name), "rb").read() for name in os.listdir(self.scratch)}
        for target in ["quad-png.obj", "quad-png.mtl"]:
            with self.subTest(target=target):
                status, _, err = self.view(model, "--screenshot", self.path(target))
                self.assertEqual(status, 2)
                self.assertIn("unknown image format of '%s' for '--screenshot'" % self.path(target), err)
        status, _, err = self.view(model, "--screenshot", self.path("checker.png"))
        self.assertEqual(status, 1)
        self.assertIn("not written: it is a texture of %s" % model, err)
        # A model named like an image is refused before it is read.
        shaped = self.path("model.png")
        with open(shaped, "w") as f:
            f.write("v 0 0 0\nvx\n")
        status, _, err = self.view(shaped, "--screenshot", shaped)
        self.assertEqual((status, err), (1, "kel: %s: not written: it is the input (%s); use --force to write over "
                                            "it\n" % (shaped, shaped)))
        os.remove(shaped)
        self.assertEqual({name: open(self.path(name), "rb").read() for name in os.listdir(self.scratch)}, before)

    def test_textures_that_are_no_files_are_not_read(self):
        # A FIFO texture nobody writes, and /dev/zero through a link: a
        # warning each, never a wait or a read without end.
        model = self.copy_fixture("quad-png.obj", "quad-png.mtl")
        os.mkfifo(self.path("checker.png"))
        os.symlink("/dev/zero", self.path("zero.png"))
        for texture in ["checker.png", "zero.png"]:
            with self.subTest(texture=texture):
                with open(self.path("quad-png.mtl"), "w") as f:
                    f.write("newmtl checker\nKd 1 1 1\nmap_Kd %s\n" % texture)
                status, _, err = self.view(model, "--screenshot", self.path("shot.png"), "--size", "64x64",
                                           timeout=60)
                self.assertEqual(status, 0, err)
                self.assertIn("warning: texture %s: is not a regular file\n" % self.path(texture), err)

    def test_format_from_the_extension(self):
        model = fixture("two-materials.obj")
        cases = [("a.png", b"\x89PNG"), ("a.JPG", b"\xff\xd8\xff"), ("a.jpeg", b"\xff\xd8\xff"), ("a.bmp", b"BM"),
                 ("a.ppm", b"P6\n64 48\n255\n"), ("a.tga", None)]
        for name, magic in cases:
            with self.subTest(name=name):
                status, _, err = self.view(model, "--screenshot", self.path(name), "--size", "64x48")
                self.assertEqual((status, err), (0, ""))
                if magic:
                    self.assertEqual(open(self.path(name), "rb").read(len(magic)), magic)
                image = Image(self.path(name))
                self.assertEqual((image.width, image.height), (64, 48))
        status, _, err = self.view(model, "--screenshot", self.path("a.gif"))
        self.assertEqual(status, 2)
        self.assertIn("expected png, jpg, jpeg, bmp, tga, ppm", err)
        # Nothing but the images: no temporary file left.
        self.assertEqual(sorted(os.listdir(self.scratch)), sorted(name for name, _ in cases))

    def test_standard_output_and_full_devices(self):
        done = subprocess.run([KEL, "view", fixture("colored.obj"), "--screenshot", "-", "--size", "32x32"],
                              capture_output=True, env=dict(os.environ, **NO_DISPLAY))
        self.assertEqual((done.returncode, done.stderr, done.stdout[:4]), (0, b"", b"\x89PNG"))
        # A model from standard input, into a picture on standard output.
        done = subprocess.run([KEL, "view", "-", "--screenshot", "-", "--size", "32x32"], capture_output=True,
                              input=open(fixture("colored.obj"), "rb").read(), env=dict(os.environ, **NO_DISPLAY))
        self.assertEqual((done.returncode, done.stderr, done.stdout[:4]), (0, b"", b"\x89PNG"))
        # The full device through a link of the test's own, which is all a
        # fault could replace.
        full = self.path("full.png")
        os.symlink("/dev/full", full)
        status, _, err = self.view(fixture("colored.obj"), "--screenshot", full, "--size", "32x32")
        self.assertEqual((status, err), (1, "kel: %s: cannot write: No space left on device\n" % full))
        self.assertEqual(os.readlink(full), "/dev/full")

    def traced(self, *args, trace, inject=()):
        """view under strace: the status, and strace's log of the calls."""
        log = self.path("strace.log")
        if subprocess.run(["strace", "-o", log, "true"], capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here (ptrace refused)")
        done = subprocess.run(["strace", "-f", "-o", log, *trace, *inject, KEL, "view", *args], capture_output=True,
                              env=dict(os.environ, **NO_DISPLAY), timeout=120)
        with open(log) as f:
            calls = f.read()
        os.remove(log)
        # strace's own notes ("strace: Requested path ... resolved into ...")
        # are no message of the command's.
        err = "".join(line for line in done.stderr.decode(errors="replace").splitlines(True)
                      if not line.startswith("strace: "))
        return done.returncode, err, calls

    def test_screenshot_keeps_its_mode_and_link_and_is_synced(self):
        # shot.png is a link to real/shot.png, whose mode is 0640: the new
        # picture replaces the link's target, which keeps that mode, after
        # it was synced; the link stays a link.
        os.mkdir(self.path("real"))
        target = self.path("real/shot.png")
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o640)
        os.symlink("real/shot.png", self.path("shot.png"))
        status, err, calls = self.traced(fixture("colored.obj"), "--screenshot", self.path("shot.png"), "--size",
                                         "32x32", trace=["-e", "trace=fsync,rename,renameat,renameat2"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(os.readlink(self.path("shot.png")), "real/shot.png")
        self.assertEqual(open(target, "rb").read(4), b"\x89PNG")
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["real", "shot.png"])
        self.assertEqual(os.listdir(self.path("real")), ["shot.png"])
        lines = calls.splitlines()
        renames = [i for i, line in enumerate(lines) if "rename" in line and target in line]
        self.assertEqual(len(renames), 1, calls)
        self.assertTrue(any(re.search(r"\bfsync\(\d+\) += 0", line) for line in lines[:renames[0]]),
                        "not synced before its rename:\n" + calls)

    def test_no_temporary_file_where_unnamed_files_are_refused(self):
        # The screenshot's folder refuses unnamed files (O_TMPFILE), as FAT
        # does: strace fails every open of that folder itself. The picture
        # is written through a named temporary file, which is gone after.
        folder = self.path("shots")
        os.mkdir(folder)
        status, err, calls = self.traced(fixture("colored.obj"), "--screenshot", os.path.join(folder, "a.png"),
                                         "--size", "32x32", trace=["-P", folder + "/", "-e", "trace=openat"],
                                         inject=["-e", "inject=openat:error=EOPNOTSUPP"])
        self.assertIn("O_TMPFILE", calls)
        self.assertIn("EOPNOTSUPP (Operation not supported) (INJECTED)", calls)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(os.listdir(folder), ["a.png"])
        self.assertEqual(Image(os.path.join(folder, "a.png")).width, 32)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_full_file_system_keeps_the_old_image(self):
        mount = self.path("small")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", mount]).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", mount])
        old = os.path.join(mount, "shot.png")
        with open(old, "wb") as f:
            f.write(b"the old picture")
        # The spider's picture is about 40 KB.
        for target in [old, os.path.join(mount, "new.png")]:
            with self.subTest(target=target):
                status, _, err = self.view(os.path.join(ASSIMP_MODELS, "spider.obj"), "--screenshot", target,
                                           "--size", "400x400")
                self.assertEqual((status, err), (1, "kel: %s: cannot write: No space left on device\n" % target))
                self.assertEqual(os.listdir(mount), ["shot.png"])
                self.assertEqual(open(old, "rb").read(), b"the old picture")

    def test_several_files(self):
        models = [fixture("two-materials.obj"), fixture("colored.obj")]
        folder = self.path("shots")
        os.mkdir(folder)
        status, _, err = self.view(*models, "--screenshot", folder, "--size", "32x32")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(folder)), ["colored.png", "two-materials.png"])
        status, _, err = self.view(*models, "--screenshot", self.path("thumb-{}.jpg"), "--size", "32x32")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(Image(self.path("thumb-colored.jpg")).width, 32)
        self.assertTrue(os.path.exists(self.path("thumb-two-materials.jpg")))
        # A file that fails does not stop the others, and the status says so.
        status, _, err = self.view(self.path("missing.obj"), models[1], "--screenshot", self.path("x-{}.png"))
        self.assertEqual(status, 1)
        self.assertTrue(os.path.exists(self.path("x-colored.png")))
        for args, message in [
            ([*models, "--screenshot", self.path("one.png")], "several FILEs need '--screenshot' to name a folder"),
            ([models[0], models[0], "--screenshot", folder], "two FILEs would both be rendered into"),
            ([*models], "unexpected argument '%s': the window shows one FILE" % models[1]),
        ]:
            with self.subTest(args=args):
                status, _, err = self.view(*args)
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("kel view: " + message), err)


if __name__ == "__main__":
    unittest.main()
