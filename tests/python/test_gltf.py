"""kel.load and kel.loads take glTF as well, told by the bytes: the model
kel wrote with save_gltf reads back with the same corners, from a file and
from memory, and a broken GLB raises the library's message."""
import os
import unittest

import numpy

import kel
from common import ASSIMP_MODELS, ScratchTest


class GLTFLoadTest(ScratchTest):
    def test_a_saved_glb_reads_back_from_a_file_and_from_memory(self):
        model = kel.load(os.path.join(ASSIMP_MODELS, "spider.obj"))
        glb = self.path("spider.glb")
        model.save_gltf(glb)
        named = self.path("spider.obj")  # glTF whatever its name
        os.rename(glb, named)
        with open(named, "rb") as f:
            data = f.read()
        for back in (kel.load(named), kel.loads(data)):
            self.assertEqual(back.faces.shape, model.faces.shape)
            # The same corner positions, triangle by triangle, in some order.
            before = numpy.sort(model.vertices[model.faces].reshape(len(model.faces), -1), axis=0)
            after = numpy.sort(back.vertices[back.faces].reshape(len(back.faces), -1), axis=0)
            numpy.testing.assert_array_equal(before, after)

    def test_a_broken_glb_raises_the_librarys_message(self):
        broken = self.write("broken.glb", b"glTF\x02\x00\x00\x00")
        with self.assertRaises(kel.ParseError) as raised:
            kel.load(broken)
        self.assertEqual(str(raised.exception),
                         "%s: broken GLB file: shorter than its headers." % broken)


if __name__ == "__main__":
    unittest.main()
