"""Helpers of the Python module's tests: what the C library itself makes of a
file (the c_model program, through the C API), the fixtures, scratch
folders, and the comparison of a kel.Model with the C library's model."""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import numpy

import kel

C_MODEL = os.environ["KEL_C_MODEL"]
DATA = os.environ["KEL_TEST_DATA"]
ASSIMP_MODELS = "/usr/share/assimp/models/OBJ"


def fixture(*parts):
    return os.path.join(DATA, *parts)


def every_obj():
    """Every OBJ fixture of the tests and every OBJ of Debian's assimp test models."""
    files = sorted(glob.glob(os.path.join(DATA, "**", "*.obj"), recursive=True))
    files += sorted(glob.glob(os.path.join(DATA, "reader", "fuzz", "*")))
    files += sorted(glob.glob(os.path.join(ASSIMP_MODELS, "*.obj")))
    return [f for f in files if os.path.isfile(f)]


def unhex(value):
    return None if value is None else bytes.fromhex(value)


def name(value):
    return None if value is None else unhex(value).decode("utf-8", "surrogateescape")


def raw_floats(value):
    return numpy.frombuffer(unhex(value), dtype=numpy.float32)


def floats(value, width):
    """A 1-based C vector array without its slot 0, or None."""
    if value is None:
        return None
    return numpy.frombuffer(unhex(value), dtype=numpy.float32).reshape(-1, width)[1:]


def python_message(text):
    """A library message as the module says it: without its line end and the
    C function's name before it ("kelLoadOBJ() failed: ")."""
    return re.sub(r"^[A-Za-z0-9]+\(\)(?: failed| warning)?: *", "", text.rstrip("\n"))


class CModel:
    """What c_model printed: the result, the messages (as the C library
    said them, and as the module says them), the steps' return values and
    the model."""

    def __init__(self, document):
        self.result = document["result"]
        self.raw_warnings = [name(text).rstrip("\n") for severity, text in document["messages"] if severity == 0]
        self.warnings = [python_message(text) for text in self.raw_warnings]
        errors = [python_message(name(text)) for severity, text in document["messages"] if severity == 1]
        self.error = errors[0] if errors else None
        self.returned = [numpy.frombuffer(unhex(value), dtype=numpy.float32) if isinstance(value, str) else value
                         for value in document["returned"]]
        self.model = document["model"]

    def warnings_of(self, operation):
        """The warnings of one operation ("kelSaveOBJ"), as the module says them."""
        return [python_message(w) for w in self.raw_warnings if w.startswith(operation + "()")]


def c_model(path, *steps, memory=None):
    """The C library's model of path after the steps (c_model's words);
    memory="-" or a folder reads the file's bytes with kelLoadOBJMemory."""
    command = [C_MODEL] + (["--memory", memory] if memory else []) + [path] + [str(s) for s in steps]
    done = subprocess.run(command, capture_output=True, check=True)
    return CModel(json.loads(done.stdout))


def same_bits(a, b):
    """Equal shape and bytes (NaNs included), or both None."""
    if a is None or b is None:
        return a is None and b is None
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def same_corners(mine, records, c_array, width, rows, dtype):
    """A 0-based index array of the module against the 1-based records of
    the C model: None where the C model has no records or no array to index;
    else each entry one less (-1 for the record's 0, in an int64 array; a
    uint32 array where no record may be 0: dtype), and used as a numpy index into
    the module's rows, the same corners the records pick out of the C
    array (slot 0 included), bit for bit."""
    if records is None or c_array is None:
        return mine is None
    if mine is None:
        return False
    records = records.astype(numpy.int64)
    if mine.dtype != dtype:
        return False
    if mine.flags.writeable or mine.shape != records.shape or not numpy.array_equal(mine, records - 1):
        return False
    given = mine.astype(numpy.int64) >= 0
    theirs = numpy.frombuffer(unhex(c_array), dtype=numpy.float32).reshape(-1, width)
    return rows[mine[given]].tobytes() == theirs[records[given]].tobytes()


def differences(model, c):
    """Where a kel.Model differs from c_model's model: a list of field names."""
    wrong = []
    m = c.model
    for field, array, width in (("vertices", model.vertices, 3), ("normals", model.normals, 3),
                                ("texcoords", model.texcoords, 2), ("colors", model.colors, 3),
                                ("facetnorms", model.facetnorms, 3)):
        if not same_bits(array, floats(m[field], width)):
            wrong.append(field)
    triangles = numpy.frombuffer(unhex(m["triangles"]), dtype=numpy.uint32).reshape(m["trianglecount"],
                                                                                   m["trianglesize"] // 4)
    for field, array, columns in (("vertex_indices_1based", model.vertex_indices_1based, slice(0, 3)),
                                  ("normal_indices_1based", model.normal_indices_1based, slice(3, 6)),
                                  ("texcoord_indices_1based", model.texcoord_indices_1based, slice(6, 9)),
                                  ("facet_indices_1based", model.facet_indices_1based, 9),
                                  ("triangle_materials", model.triangle_materials, 10)):
        if not numpy.array_equal(array, triangles[:, columns]):
            wrong.append(field)
    def raw(field):
        return None if m[field] is None else numpy.frombuffer(unhex(m[field]), numpy.uint32)
    for field, mine, records, target, width, dtype in (
            ("faces", model.faces, triangles[:, 0:3], "vertices", 3, numpy.uint32),
            ("corner_normals", model.corner_normals, triangles[:, 3:6], "normals", 3, numpy.int64),
            ("corner_texcoords", model.corner_texcoords, triangles[:, 6:9], "texcoords", 2, numpy.int64),
            ("triangle_facetnorms", model.triangle_facetnorms, triangles[:, 9], "facetnorms", 3, numpy.int64),
            ("line_vertices", model.line_vertices, raw("linevertexidx"), "vertices", 3, numpy.uint32),
            ("line_texcoords", model.line_texcoords, raw("linetexcoordidx"), "texcoords", 2, numpy.int64),
            ("point_vertices", model.point_vertices, raw("pointvertexidx"), "vertices", 3, numpy.uint32)):
        if not same_corners(mine, records, m[target], width, getattr(model, target), dtype):
            wrong.append(field)
    if model.path != name(m["path"]) or model.mtllib != name(m["mtllib"]):
        wrong.append("path")
    groups = [kel.Group(name(g["name"]), g["material"], numpy.frombuffer(unhex(g["triangles"]), numpy.uint32))
              for g in m["groups"]]
    if model.groups != groups or len(groups) != m["groupcount"]:
        wrong.append("groups")
    # A model without a library lists the default material all the same.
    theirs = [c_material_key(x) for x in m["materials"]] or [material_key(kel.DEFAULT_MATERIAL)]
    if [material_key(x) for x in model.materials] != theirs:
        wrong.append("materials")
    objects = [kel.Object(name(o["name"]), *(range(first, first + count) for first, count in
                                              zip(o["runs"][0::2], o["runs"][1::2]))) for o in m["objects"]]
    if model.objects != objects:
        wrong.append("objects")
    for field, array, record in (("smoothing", model.smoothing, 2), ("lines", model.lines, 3),
                                 ("linevertexidx", model.line_vertex_indices_1based, 0),
                                 ("linetexcoordidx", model.line_texcoord_indices_1based, 0),
                                 ("pointsets", model.point_sets, 3),
                                 ("pointvertexidx", model.point_vertex_indices_1based, 0)):
        theirs = None if m[field] is None else numpy.frombuffer(unhex(m[field]), numpy.uint32)
        if theirs is not None and record:
            theirs = theirs.reshape(-1, record)
        if not same_bits(None if array is None else numpy.ascontiguousarray(array), theirs):
            wrong.append(field)
    if not same_polygons(model.polygons, m, triangles):
        wrong.append("polygons")
    return wrong


def same_model(a, b):
    """The fields where two models differ, compared as c_model compares."""
    wrong = []
    for field in ("vertices", "normals", "texcoords", "colors", "facetnorms", "vertex_indices_1based",
                  "normal_indices_1based", "texcoord_indices_1based", "facet_indices_1based", "triangle_materials",
                  "lines", "line_vertex_indices_1based", "line_texcoord_indices_1based", "point_sets",
                  "point_vertex_indices_1based", "smoothing", "faces", "corner_normals", "corner_texcoords"):
        x, y = getattr(a, field), getattr(b, field)
        if (x is None) != (y is None) or (x is not None and (x.shape != y.shape or x.tobytes() != y.tobytes())):
            wrong.append(field)
    for field in ("path", "mtllib", "groups", "objects", "materials"):
        if getattr(a, field) != getattr(b, field):
            wrong.append(field)
    if any(x.tobytes() != y.tobytes() for x, y in zip(a.polygons, b.polygons)):
        wrong.append("polygons")
    return wrong


def same_polygons(polygons, m, triangles):
    """Whether kel.Polygons are the faces that the C model's record of
    polygons and its triangles tell (kel.h, KelModel.polygoncorners)."""
    record = numpy.frombuffer(unhex(m["polygons"]), numpy.uint32).reshape(-1, 2)
    slots = None if m["polygoncorners"] is None else numpy.frombuffer(unhex(m["polygoncorners"]), numpy.uint32)
    starts = {int(first): int(corners) for first, corners in record}
    sizes, corners, used = [], [], 0
    t = 0
    while t < len(triangles):
        n = starts.get(t, 3)
        for k in range(n):
            slot = k if n == 3 else (int(slots[used + k]) if slots is not None else k if k < 2 else 3 * (k - 2) + 2)
            row = triangles[t + slot // 3]
            corners.append((row[slot % 3], row[6 + slot % 3], row[3 + slot % 3]))  # vertex, texcoord, normal
        used += n if n > 3 else 0
        sizes.append(n)
        t += n - 2
    expected = numpy.array(corners, dtype=numpy.int64).reshape(-1, 3) - 1
    offsets = numpy.concatenate([[0], numpy.cumsum(sizes, dtype=numpy.int64)])
    return (numpy.array_equal(polygons.sizes, sizes) and numpy.array_equal(polygons.offsets, offsets) and
            numpy.array_equal(polygons.corners, expected[:, 0]) and
            numpy.array_equal(polygons.texcoords, expected[:, 1]) and
            numpy.array_equal(polygons.normals, expected[:, 2]) and
            numpy.array_equal(polygons.first_triangles, numpy.cumsum([0] + [n - 2 for n in sizes])[:-1]))


GIVEN = ["Ke", "d", "Tr", "Ni", "illum", "Pr", "Pm", "Ps", "Pc", "Pcr", "aniso"]
MAP_KEYS = ["map_Kd", "map_Ka", "map_Ks", "map_Ns", "map_d", "map_Bump", "norm", "disp", "map_Pr", "map_Pm",
            "map_Ke"]
OPTIONS = ["-s", "-o", "-t", "-bm", "-mm", "-clamp", "-blendu", "-blendv", "-cc", "-imfchan", "-texres", "-type",
           "-boost"]
SCALARS = ["dissolve", "transparency", "ior", "roughness", "metallic", "sheen", "clearcoat", "clearcoat_roughness",
           "anisotropy"]


def bits(words, names):
    return frozenset(name for i, name in enumerate(names) if words & (1 << i))


def material_key(material):
    """A material as comparable values, floats as float32 bit patterns (NaNs compare equal)."""
    def f32(*values):
        return numpy.array(values, dtype=numpy.float32).tobytes()
    maps = {key: (m.file, m.options, f32(*m.scale, *m.offset, *m.turbulence, m.bump_multiplier, m.mm_base,
                                         m.mm_gain, m.boost), m.clamp, m.blendu, m.blendv, m.color_correction,
                  m.imfchan, m.texres, m.type) for key, m in material.maps.items()}
    return (material.name, f32(*material.diffuse, *material.ambient, *material.specular, *material.emissive,
                               material.shininess), material.texture, material.extra, material.given,
            f32(*(getattr(material, s) for s in SCALARS)), material.illum, maps)


def c_material_key(x):
    """material_key of a material as c_model printed it."""
    def f(field):
        return raw_floats(x[field]).tobytes()
    maps = {}
    for key, m in zip(MAP_KEYS, x["maps"]):
        file = name(x["texture"]) if key == "map_Kd" else name(m["file"])
        if file is not None:
            maps[key] = (file, bits(m["options"], OPTIONS),
                         b"".join(raw_floats(m[k]).tobytes() for k in ("scale", "offset", "turbulence",
                                                                        "bumpmultiplier", "mmbase", "mmgain",
                                                                        "boost")),
                         bool(m["clamp"]), bool(m["blendu"]), bool(m["blendv"]), bool(m["colorcorrection"]),
                         name(m["imfchan"]), m["texres"], name(m["type"]))
    return (name(x["name"]), b"".join(f(c) for c in ("diffuse", "ambient", "specular", "emissive", "shininess")),
            name(x["texture"]), name(x["extra"]), bits(x["given"], GIVEN),
            b"".join(f(s.replace("_", "")) for s in SCALARS), x["illum"], maps)


def load_recording(path, **options):
    """kel.load with every warning recorded: (model, [warning texts])."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = kel.load(path, **options)
    return model, [str(w.message) for w in caught if issubclass(w.category, kel.KelWarning)]


class ScratchTest(unittest.TestCase):
    """A test case with a fresh scratch folder, removed afterwards."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kel-python-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def write(self, name, content):
        path = self.path(name)
        with open(path, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)
        return path
