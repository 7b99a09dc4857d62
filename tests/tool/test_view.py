"""kel view --screenshot: frames rendered without any display, checked for
what a person would see in them."""
import os
import subprocess
import unittest

from common import ASSIMP_MODELS, Image, ScratchTest, fixture, hue, run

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
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, _, err = run("view", *args, env=NO_DISPLAY)
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("kel view: " + message), err)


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


if __name__ == "__main__":
    unittest.main()
