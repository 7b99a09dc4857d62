"""kel: Wavefront OBJ and MTL models for Python, read by the kel library.

    import kel
    model = kel.load("ship.obj")
    model.vertices          # (n, 3) float32, a view of the model's memory
    model.faces             # (t, 3) uint32, 0-based rows of vertices
    model.polygons          # the faces as the file wrote them: corners, sizes, offsets
    model.save("out.obj", mode=kel.Mode.SMOOTH | kel.Mode.MATERIAL)

The arrays are numpy views of the model's own memory, without the unused
slot 0 of the library's 1-based arrays; a view keeps its model alive. An
operation that replaces an array (facet_normals, vertex_normals, merge,
planar_texture, sphere_texture) raises BufferError while a view of that
array is alive, as bytearray refuses to resize while exported.
"""
from ._kel import Model, load, loads
from ._types import (CancelledError, Corners, Group, KelWarning, LimitError, Material, Mode, Object, ParseError,
                     Polygons, TextureMap)

__all__ = ["load", "loads", "Model", "Mode", "Material", "TextureMap", "Group", "Object", "Corners", "Polygons", "ParseError",
           "LimitError", "CancelledError", "KelWarning"]
