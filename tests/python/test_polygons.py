"""Model.polygons: the faces as the file wrote them, 0-based, -1 for none;
each face of Blender's export is its "f" line, corner for corner; a file of
triangles gives its triangles; flipping reverses every face; save writes
them by default. Against the C library's record for every fixture and
assimp model, after every edit too: common.differences."""
import os
import unittest

import numpy

import kel
from common import ScratchTest, fixture


def face_lines(path):
    """Each "f" line's (vertex, texcoord, normal) corners, 0-based, -1 for none."""
    faces = []
    with open(path) as f:
        for line in f:
            if line.startswith("f "):
                faces.append([tuple(int(i) - 1 if i else -1 for i in (word.split("/") + ["", ""])[:3])
                              for word in line.split()[1:]])
    return faces


def faces_of(polygons):
    return [list(zip(polygons.corners[a:b].tolist(), polygons.texcoords[a:b].tolist(),
                     polygons.normals[a:b].tolist()))
            for a, b in zip(polygons.offsets[:-1], polygons.offsets[1:])]


class PolygonsTest(ScratchTest):
    def test_the_faces_are_the_files(self):
        source = fixture("polygons", "blender.obj")
        model = kel.load(source)
        polygons = model.polygons
        self.assertEqual(faces_of(polygons), face_lines(source))
        self.assertEqual(numpy.bincount(polygons.sizes).tolist()[3:5], [32, 506])
        self.assertEqual((polygons.corners.dtype, polygons.offsets.dtype), (numpy.uint32, numpy.int64))
        # Each face's sizes - 2 triangles (rows of faces) from first_triangles
        # on name exactly its corners' vertices.
        for first, size, a in zip(polygons.first_triangles, polygons.sizes, polygons.offsets):
            self.assertEqual(set(model.faces[first:first + size - 2].ravel().tolist()),
                             set(polygons.corners[a:a + size].tolist()))

    def test_a_file_of_triangles_and_flipped_faces(self):
        model = kel.loads(b"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 4\n")
        self.assertEqual(faces_of(model.polygons), [[(0, -1, -1), (1, -1, -1), (2, -1, -1)],
                                                    [(0, -1, -1), (1, -1, -1), (2, -1, -1), (3, -1, -1)]])
        model.flip_winding()
        self.assertEqual([[c[0] for c in face] for face in faces_of(model.polygons)], [[2, 1, 0], [3, 2, 1, 0]])
        triangles = kel.loads(b"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 3 2 1\n").polygons
        self.assertEqual((triangles.sizes.tolist(), triangles.first_triangles.tolist()), ([3, 3], [0, 1]))

    def test_save_writes_them_by_default(self):
        source = fixture("polygons", "blender.obj")
        out = self.path("out.obj")
        kel.load(source).save(out)
        self.assertEqual(face_lines(out), face_lines(source))
        kel.load(source).save(out, mode=kel.Mode.SMOOTH | kel.Mode.TEXTURE)
        self.assertEqual(len(face_lines(out)), 1112)


if __name__ == "__main__":
    unittest.main()
