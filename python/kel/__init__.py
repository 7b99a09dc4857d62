"""kel: Wavefront OBJ and MTL models for Python, read by the kel library.

    import kel
    model = kel.load("ship.obj")
    model.vertices          # (n, 3) float32, a view of the model's memory
    model.faces             # (t, 3) uint32, each corner's row of vertices
    model.normals[model.corner_normals]     # each corner's normal
    model.polygons          # the faces as the file wrote them: corners, sizes, offsets
    model.save("out.obj", mode=kel.Mode.SMOOTH | kel.Mode.MATERIAL)

Every index the module gives is 0-based, a row of the array it indexes
(faces of vertices, corner_normals of normals, triangle_materials of
materials, ...). An index array that can hold "none" is int64 with -1 for
none; one that cannot is uint32. The library's own 1-based records are
the views named *_1based.

The arrays are numpy views of the model's own memory, without the unused
slot 0 of the library's 1-based arrays; a view keeps its model alive. An
operation that replaces an array (facet_normals, vertex_normals,
smoothing_normals, merge, planar_texture, sphere_texture) raises
BufferError while a view of that array is alive, as bytearray refuses to
resize while exported. Models are made from arrays by Model.from_arrays,
copy and pickle (as their arrays and records), and convert to and from
trimesh and Open3D.
"""
from . import _convert
from ._kel import Model, load, loads
from ._types import (DEFAULT_MATERIAL, CancelledError, Corners, Group, KelWarning, LimitError, Material, Mode, Object,
                     ParseError, Polygons, TextureMap)

__all__ = ["load", "loads", "Model", "Mode", "Material", "TextureMap", "Group", "Object", "Corners", "Polygons",
           "ParseError", "LimitError", "CancelledError", "KelWarning", "DEFAULT_MATERIAL"]

# The converters written in Python, as methods of the binding's class.
Model.to_open3d = _convert.to_open3d
Model.from_open3d = classmethod(_convert.from_open3d)
