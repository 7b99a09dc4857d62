"""The plain records, flags and exceptions of kel, in Python.

The binding (kel._kel) makes these objects from the library's records and
results; nothing here refers back to a model.
"""
from __future__ import annotations

import dataclasses
import enum
import os
import typing
from typing import Dict, FrozenSet, Optional, Tuple

import numpy
import numpy.typing

Colour = Tuple[float, float, float, float]
FloatArray = numpy.typing.NDArray[numpy.float32]
IndexArray = numpy.typing.NDArray[numpy.uint32]
SignedArray = numpy.typing.NDArray[numpy.int64]


class Mode(enum.IntFlag):
    """What Model.save writes (the library's mode flags)."""

    NONE = 0
    FLAT = 1             # the facet normals in place of the normals
    SMOOTH = 2           # the normals
    TEXTURE = 4          # the texture coordinates
    COLOR = 8            # takes part in the mode checks only
    MATERIAL = 16        # a usemtl line per group, and the material library
    WIREFRAME = 32       # drawing only
    FACE_MATERIALS = 64  # with MATERIAL: a usemtl line wherever a triangle's own material changes
    VERTEX_COLORS = 128  # "v x y z r g b"
    LINES_POINTS = 256   # drawing only: lines and points too (the writer always writes them)
    POLYGONS = 512       # each face of more than three corners whole, as the file wrote it


Vector = Tuple[float, float, float]


@dataclasses.dataclass(frozen=True)
class TextureMap:
    """One texture map of a material: its file and the options written before
    it. `options` names those the line gave ("-s", "-clamp", ...); the others
    hold their defaults."""

    file: str
    options: FrozenSet[str]
    scale: Vector               # -s; default 1, 1, 1
    offset: Vector              # -o; default 0, 0, 0
    turbulence: Vector          # -t; default 0, 0, 0
    bump_multiplier: float      # -bm; default 1
    mm_base: float              # -mm base gain; default 0
    mm_gain: float              # default 1
    clamp: bool                 # -clamp; default off
    blendu: bool                # -blendu; default on
    blendv: bool                # -blendv; default on
    color_correction: bool      # -cc; default off
    imfchan: Optional[str]      # -imfchan, the letter, or None
    texres: int                 # -texres; default 0
    type: Optional[str]         # -type, the word, or None
    boost: float                # -boost; default 0


@dataclasses.dataclass(frozen=True)
class Material:
    """One material of the model, copied out of it. Colours are (red, green,
    blue, alpha). `given` names the keys among Ke, d, Tr, Ni, illum, Pr, Pm,
    Ps, Pc, Pcr and aniso that the material's lines gave; the others hold
    their defaults. `maps` holds the material's texture maps by MTL key
    (map_Kd, map_Ka, map_Ks, map_Ns, map_d, map_Bump, norm, disp, map_Pr,
    map_Pm, map_Ke); map_Kd's file is `texture`."""

    name: str
    diffuse: Colour
    ambient: Colour
    specular: Colour
    emissive: Colour        # Ke
    shininess: float        # 0..128 (MTL Ns * 128 / 1000)
    texture: Optional[str]  # the map_Kd file name as written, or None
    extra: Optional[str]    # the material's other lines, joined by newlines, or None
    given: FrozenSet[str] = frozenset()
    dissolve: float = 1.0             # d
    transparency: float = 0.0         # Tr, as written
    ior: float = 1.0                  # Ni
    illum: int = 2
    roughness: float = 1.0            # Pr
    metallic: float = 0.0             # Pm
    sheen: float = 0.0                # Ps
    clearcoat: float = 0.0            # Pc
    clearcoat_roughness: float = 0.0  # Pcr
    anisotropy: float = 0.0           # aniso
    maps: Dict[str, TextureMap] = dataclasses.field(default_factory=dict)


# The material every model has at 0, with the values of a library's
# "default" before any line sets one; Model.materials holds it for a model
# read without a library too.
DEFAULT_MATERIAL = Material("default", (0.8, 0.8, 0.8, 1.0), (0.2, 0.2, 0.2, 1.0), (0.0, 0.0, 0.0, 1.0),
                            (0.0, 0.0, 0.0, 1.0), 65.0, None, None)


@dataclasses.dataclass(frozen=True)
class Object:
    """One object of the model ("o" line): its name and the runs of the
    model's triangles, lines and point sets that belong to it."""

    name: str
    triangles: range
    lines: range
    point_sets: range


class Group:
    """One group of the model, copied out of it: its name, its material (an
    index into Model.materials) and its triangles (0-based indices into the
    model's triangles, a uint32 array)."""

    __slots__ = ("name", "material", "triangles")

    def __init__(self, name: str, material: int, triangles: IndexArray) -> None:
        self.name = name
        self.material = material
        self.triangles = triangles

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Group):
            return NotImplemented
        return (self.name, self.material) == (other.name, other.material) and \
            numpy.array_equal(self.triangles, other.triangles)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "Group(name=%r, material=%d, triangles=<%d>)" % (self.name, self.material, len(self.triangles))


class Corners(typing.NamedTuple):
    """A model with one index per corner (Model.split_corners): row i of each
    array belongs to vertex i, and faces holds 0-based rows."""

    vertices: FloatArray
    faces: IndexArray
    texcoords: Optional[FloatArray]
    normals: Optional[FloatArray]
    colors: Optional[FloatArray]


class Polygons(typing.NamedTuple):
    """The faces as the file wrote them (Model.polygons), flat in file order:
    face f is corners[offsets[f]:offsets[f + 1]], sizes[f] corners long."""

    corners: IndexArray
    sizes: IndexArray
    offsets: SignedArray
    texcoords: SignedArray
    normals: SignedArray
    first_triangles: IndexArray


class ParseError(ValueError):
    """The text is not OBJ the library can read; filename and lineno say where."""

    def __init__(self, message: str, filename: Optional[str] = None, lineno: Optional[int] = None) -> None:
        super().__init__(message)
        self.filename = filename
        self.lineno = lineno


class LimitError(ValueError):
    """A count passes the library's limits (or a pipe gives more than 4 GiB)."""

    def __init__(self, message: str, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.filename = filename


# The subclasses of OSError's own subclasses whose text is the library's
# message, made once each (os_error).
_MESSAGE_ERRORS: Dict[type, type] = {}


def _message_text(error: OSError) -> str:
    return error.message  # type: ignore[attr-defined, no-any-return]


def _reduce_os_error(error: OSError) -> Tuple[typing.Any, ...]:
    return os_error, (error.errno, error.message, error.filename)  # type: ignore[attr-defined]


def os_error(code: Optional[int], message: str, filename: typing.Any) -> OSError:
    """The OSError of a failed read or write: of the subclass Python gives
    the errno (FileNotFoundError for ENOENT, ...), with errno, strerror and
    filename set as Python's own I/O errors have them, but whose text is the
    library's message, which says more than "[Errno N] strerror: filename"
    (which file of a model and its library, and causes without an errno)."""
    base = type(OSError(code, "")) if code else OSError
    kind = _MESSAGE_ERRORS.get(base)
    if kind is None:
        kind = type(base.__name__, (base,), {"__str__": _message_text, "__reduce__": _reduce_os_error,
                                             "__module__": "kel", "__doc__": base.__doc__})
        _MESSAGE_ERRORS[base] = kind
    error = kind(code, os.strerror(code) if code else message, filename)
    error.message = message
    return error  # type: ignore[no-any-return]


class CancelledError(Exception):
    """The progress callback asked the read to stop."""


class KelWarning(UserWarning):
    """A warning of the library: the operation went on."""
