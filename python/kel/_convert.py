"""Models to and from the meshes of other Python libraries (Open3D, and
trimesh in the binding), each library imported only when its converter is
called, with a word on how to install it where it is missing."""
from __future__ import annotations

import importlib
import typing

import numpy

# How to install each library a converter needs.
INSTALL = {
    "open3d": "apt-get install python3-open3d (Debian) or pip install open3d",
    "trimesh": "pip install trimesh",
}


def needs(module: str, caller: str) -> typing.Any:
    """The module, imported; ModuleNotFoundError saying how to install it
    when it cannot be."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ModuleNotFoundError("%s needs %s, which is not installed: %s" % (caller, module, INSTALL[module]),
                                  name=module) from error


def to_open3d(self: typing.Any) -> typing.Any:
    """The model as an open3d.geometry.TriangleMesh, with corners split as
    split_corners splits them: its vertices, triangles, vertex normals and
    colours, the texture coordinates of each corner (triangle_uvs) and each
    triangle's material (triangle_material_ids, rows of Model.materials)."""
    o3d = needs("open3d", "to_open3d()")
    corners = self.split_corners()
    mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(corners.vertices.astype(numpy.float64)),
                                     o3d.utility.Vector3iVector(corners.faces.astype(numpy.int32)))
    if corners.normals is not None:
        mesh.vertex_normals = o3d.utility.Vector3dVector(corners.normals.astype(numpy.float64))
    if corners.colors is not None:
        mesh.vertex_colors = o3d.utility.Vector3dVector(corners.colors.astype(numpy.float64))
    if corners.texcoords is not None:
        uvs = corners.texcoords[corners.faces].reshape(-1, 2)
        mesh.triangle_uvs = o3d.utility.Vector2dVector(uvs.astype(numpy.float64))
    mesh.triangle_material_ids = o3d.utility.IntVector(self.triangle_materials.astype(numpy.int32))
    return mesh


def from_open3d(cls: typing.Any, mesh: typing.Any) -> typing.Any:
    """A new model of an open3d.geometry.TriangleMesh: its vertices,
    triangles, vertex normals and colours, and its triangle_uvs as one
    texture coordinate per corner. Open3D's materials hold textures alone,
    so the model has none of its own."""
    needs("open3d", "from_open3d()")
    faces = numpy.asarray(mesh.triangles)
    arrays: typing.Dict[str, typing.Any] = {}
    if mesh.has_vertex_normals():
        arrays["normals"] = numpy.asarray(mesh.vertex_normals)
    if mesh.has_vertex_colors():
        arrays["colors"] = numpy.asarray(mesh.vertex_colors)
    if mesh.has_triangle_uvs():
        arrays["texcoords"] = numpy.asarray(mesh.triangle_uvs)
        arrays["corner_texcoords"] = numpy.arange(3 * len(faces)).reshape(-1, 3)
    return cls.from_arrays(numpy.asarray(mesh.vertices), faces, **arrays)
