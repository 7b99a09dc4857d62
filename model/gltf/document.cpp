// The glTF document: its JSON parsed with simdjson and copied into plain
// records, every field checked for its type and range and every index
// between the arrays checked to name an element, so that the later steps
// can trust them.
#include "gltf_reader.h"

#include "messages.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kelgltf {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The element whose fields are being read, for the message of a field
// that is wrong.
class Fields {
public:
    // Holds references, not copies: the log, the text behind `kind` and the simdjson document that
    // `json` points into must all outlive the reader. Each reader starts with its own `ok_`, also
    // one made by nested(), so a failure noted in a nested reader reaches its parent only where
    // the caller passes it on with the parent's fail().
    Fields(Log& log, const char* kind, uint64_t index, object json) : log_(log), kind_(kind), index_(index), json_(json)
    {
    }

    // The reading methods leave the caller's value alone when an optional field is absent, so this
    // flag, not the value, tells whether the fields read so far were good.
    bool ok() const { return ok_; }
    // The fields of a member object, reported as this element's.
    Fields nested(object json) const { return Fields(log_, kind_, index_, json); }
    object json() const { return json_; }

    bool has(const char* key) const
    {
        // Presence alone counts, whatever the type: a member that is JSON null is there too, and
        // integer() would then refuse it as the wrong type rather than treat it as absent.
        element value;
        return json_[key].get(value) == simdjson::SUCCESS;
    }

    // A wrong field fails the read; false from then on.
    bool fail(const char* what)
    {
        // Only the first failure of a reader is logged. Later calls are silent, which lets callers
        // add a general failure after a precise one without hiding the cause.
        if (ok_)
            log_.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log_.label(), kind_, (unsigned long long)index_, what);
        ok_ = false;
        return false;
    }

    // A non-negative integer, below `limit`; `out` keeps its value when the
    // field is not there (or fails when it is required).
    void integer(const char* key, int64_t* out, bool required = false, uint64_t limit = UINT64_MAX)
    {
        // The defaults live in the records, not here: an absent optional field returns before
        // `*out` is touched.
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS) {
            if (required)
                fail(kelmsg::gltfLoadMissingField);
            return;
        }
        // get_uint64 refuses negative and fractional numbers, which then fall to the double
        // branch: -1 fails there on d < 0, 2.5 on its floor, while 3.0 goes on as 3.
        uint64_t n;
        if (value.get_uint64().get(n) != simdjson::SUCCESS) {
            // 3.0 is an integer in JSON's sense too.
            double d;
            // The bound 9e15 lies just under 2^53, below which a double holds every integer
            // exactly, so the cast loses nothing.
            if (value.get_double().get(d) != simdjson::SUCCESS || d < 0 || d != std::floor(d) || d >= 9e15) {
                fail(kelmsg::gltfLoadWrongType);
                return;
            }
            n = uint64_t(d);
        }
        // `limit` is exclusive. The second test matters when the default limit is in force: 2^63
        // would pass the first, but would turn negative in the int64_t that the records hold.
        if (n >= limit || n > uint64_t(INT64_MAX)) {
            fail(kelmsg::gltfLoadBadValue);
            return;
        }
        *out = int64_t(n);
    }

    void unsignedValue(const char* key, uint64_t* out, bool required = false)
    {
        // Starts from the present value so that an absent field writes the same default back.
        // Going through integer() also keeps every value read at INT64_MAX or below.
        int64_t n = int64_t(*out);
        integer(key, &n, required);
        *out = uint64_t(n);
    }

    void number(const char* key, double* out)
    {
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS)
            return;
        // An integer such as 1 is accepted here as 1.0, since get_double converts it.
        double d;
        if (value.get_double().get(d) != simdjson::SUCCESS)
            fail(kelmsg::gltfLoadWrongType);
        else if (!std::isfinite(d))
            fail(kelmsg::gltfLoadNotFinite);
        else
            *out = d;
    }

    // An array of exactly `count` numbers.
    bool numbers(const char* key, double* out, size_t count)
    {
        // False means either "not there" or "wrong"; ok() tells the two apart. readNode and
        // readMaterial use the result as "the field was given".
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS)
            return false;
        array items;
        // A wrong length is reported as a wrong type, and is caught before the loop, so that `out`
        // is never written past `count`.
        if (value.get_array().get(items) != simdjson::SUCCESS || items.size() != count)
            return fail(kelmsg::gltfLoadWrongType);
        size_t i = 0;
        for (element item : items) {
            double d;
            if (item.get_double().get(d) != simdjson::SUCCESS)
                return fail(kelmsg::gltfLoadWrongType);
            if (!std::isfinite(d))
                return fail(kelmsg::gltfLoadNotFinite);
            // Written item by item: a bad third number leaves the first two in `out`, so the
            // values are of use only when the call returns true.
            out[i++] = d;
        }
        return true;
    }

    void boolean(const char* key, bool* out)
    {
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS)
            return;
        if (value.get_bool().get(*out) != simdjson::SUCCESS)
            fail(kelmsg::gltfLoadWrongType);
    }

    void string(const char* key, std::string* out, bool required = false)
    {
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS) {
            if (required)
                fail(kelmsg::gltfLoadMissingField);
            return;
        }
        // The view points into the parser's memory, which goes when parseDocument returns, hence
        // the copy. Passing the size keeps a string with an embedded zero character whole.
        std::string_view text;
        if (value.get_string().get(text) != simdjson::SUCCESS)
            fail(kelmsg::gltfLoadWrongType);
        else
            out->assign(text.data(), text.size());
    }

    // An object member, which must be an object when it is there.
    bool child(const char* key, object* out)
    {
        // As with numbers(), false covers both an absent member and one of the wrong type, but
        // only the latter clears ok(). `out` may be used only after true.
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS)
            return false;
        if (value.get_object().get(*out) != simdjson::SUCCESS)
            return fail(kelmsg::gltfLoadWrongType);
        return true;
    }

    // An array of non-negative integers.
    void indices(const char* key, std::vector<uint32_t>* out)
    {
        element value;
        if (json_[key].get(value) != simdjson::SUCCESS)
            return;
        array items;
        if (value.get_array().get(items) != simdjson::SUCCESS) {
            fail(kelmsg::gltfLoadWrongType);
            return;
        }
        // Only the 32-bit range is checked here. Whether an index names an element is left to
        // checkIndices, because the array it points into may not have been read yet: nodes name
        // children that come later in the same array.
        for (element item : items) {
            uint64_t n;
            if (item.get_uint64().get(n) != simdjson::SUCCESS || n > UINT32_MAX) {
                fail(kelmsg::gltfLoadWrongType);
                return;
            }
            out->push_back(uint32_t(n));
        }
    }

    Log& log() { return log_; }

private:
    Log& log_;
    const char* kind_;
    uint64_t index_;
    object json_;
    // Goes from true to false once and never back.
    bool ok_ = true;
};

// Runs `each` over the objects of the root's array `key`; false when the
// array or an element is of the wrong type or `each` fails.
template <typename Each>
bool eachObject(Log& log, object root, const char* key, Each each)
{
    // An absent array is the same as an empty one: nothing is called and the read goes on.
    element value;
    if (root[key].get(value) != simdjson::SUCCESS)
        return true;
    array items;
    if (value.get_array().get(items) != simdjson::SUCCESS) {
        log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), key, 0ULL, kelmsg::gltfLoadWrongType);
        return false;
    }
    uint64_t i = 0;
    for (element item : items) {
        object json;
        if (item.get_object().get(json) != simdjson::SUCCESS) {
            log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), key, (unsigned long long)i,
                     kelmsg::gltfLoadWrongType);
            return false;
        }
        // `each` reports through the reader, not by a return value. It may already have stored a
        // half-filled record when it fails, which does no harm because the whole read then stops.
        Fields fields(log, key, i, json);
        each(fields);
        if (!fields.ok())
            return false;
        // The position in the JSON array is also the position in the Document's vector, as each
        // callback adds one record per object that it accepts. A callback that skipped an object
        // would shift every index that points past it.
        i++;
    }
    return true;
}

uint64_t arrayCount(object root, const char* key)
{
    // Never fails the read: an absent member and one that is not an array both count as 0.
    element value;
    array items;
    if (root[key].get(value) != simdjson::SUCCESS || value.get_array().get(items) != simdjson::SUCCESS)
        return 0;
    return items.size();
}

int componentsOf(std::string_view type)
{
    // The match is exact and case matters: "VEC3" gives 3, "vec3" gives 0, and the accessor reader
    // refuses 0.
    static const struct {
        const char* name;
        int components;
    } TYPES[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
    for (const auto& t : TYPES)
        if (type == t.name)
            return t.components;
    return 0;
}

// Both names are read as the same record. The order counts in readMeshopt, where the first one
// found is used and the second is then not looked at.
constexpr const char* MESHOPT_EXTENSIONS[] = {"EXT_meshopt_compression", "KHR_meshopt_compression"};

// A view's meshopt compression, where it has one.
void readMeshopt(Fields& view, Meshopt* m)
{
    object extensions, json;
    if (!view.child("extensions", &extensions))
        return;
    // The readers below are nested in `view`, so that their messages carry the buffer view's kind
    // and index.
    Fields e = view.nested(extensions);
    bool found = false;
    for (const char* name : MESHOPT_EXTENSIONS)
        found = found || e.child(name, &json);
    if (!found)
        return;
    Fields f = view.nested(json);
    // The limit of UINT32_MAX makes the cast to 32 bits exact. The same pattern guards the buffer
    // index of a plain view.
    int64_t buffer = 0;
    f.integer("buffer", &buffer, true, UINT32_MAX);
    m->buffer = uint32_t(buffer);
    f.unsignedValue("byteOffset", &m->offset);
    f.unsignedValue("byteLength", &m->length, true);
    f.unsignedValue("byteStride", &m->stride, true);
    f.unsignedValue("count", &m->count, true);
    // A missing filter means "NONE", while a missing mode is an error.
    std::string mode, filter = "NONE";
    f.string("mode", &mode, true);
    f.string("filter", &filter);
    static const struct {
        const char* name;
        MeshoptMode mode;
    } MODES[] = {{"ATTRIBUTES", MESHOPT_ATTRIBUTES}, {"TRIANGLES", MESHOPT_TRIANGLES}, {"INDICES", MESHOPT_INDICES}};
    static const struct {
        const char* name;
        MeshoptFilter filter;
    } FILTERS[] = {{"NONE", FILTER_NONE},
                   {"OCTAHEDRAL", FILTER_OCTAHEDRAL},
                   {"QUATERNION", FILTER_QUATERNION},
                   {"EXPONENTIAL", FILTER_EXPONENTIAL}};
    // An unknown mode leaves `m->mode` at MESHOPT_NONE, which the test below takes as "not
    // recognised". This relies on the record arriving with that mode. The filter needs a flag of
    // its own, as FILTER_NONE is a legal answer.
    for (const auto& entry : MODES)
        if (mode == entry.name)
            m->mode = entry.mode;
    bool knownFilter = false;
    for (const auto& entry : FILTERS)
        if (filter == entry.name) {
            m->filter = entry.filter;
            knownFilter = true;
        }
    // Judged only when the fields themselves were good, so that a missing mode is reported as
    // missing and not also as a bad value.
    if (view.ok() && f.ok() && (m->mode == MESHOPT_NONE || !knownFilter))
        view.fail(kelmsg::gltfLoadBadValue);
    // `f` has its own flag, so its failure must be handed to `view`, whose flag is the one
    // eachObject looks at.
    if (!f.ok())
        view.fail(kelmsg::gltfLoadWrongType);
}

// Without the member, `ref` keeps its defaults, and its texture index then passes checkIndices as
// NONE. Failures climb one level at a time, from transform to reference to owner, because each
// level has its own reader.
void readTextureRef(Fields& owner, const char* key, TextureRef* ref, const char* scaleKey = nullptr)
{
    object json;
    if (!owner.child(key, &json))
        return;
    Fields f = owner.nested(json);
    f.integer("index", &ref->texture, true);
    f.integer("texCoord", &ref->texCoord);
    // Only the normal texture passes a scale key. The strength read here is apart from the
    // `uvScale` of the transform below.
    if (scaleKey)
        f.number(scaleKey, &ref->scale);
    object extensions, transform;
    if (f.child("extensions", &extensions)) {
        Fields e = owner.nested(extensions);
        if (e.child("KHR_texture_transform", &transform)) {
            Fields t = owner.nested(transform);
            ref->transformed = true;
            t.numbers("offset", ref->offset, 2);
            t.numbers("scale", ref->uvScale, 2);
            t.number("rotation", &ref->rotation);
            // Must come after the reference's own texCoord, which it overrides: with 0 outside and
            // 1 in the transform, `ref->texCoord` ends as 1. Without one in the transform, the
            // outer value stays.
            t.integer("texCoord", &ref->texCoord);
            if (!t.ok())
                f.fail(kelmsg::gltfLoadWrongType);
        }
        if (!e.ok())
            f.fail(kelmsg::gltfLoadWrongType);
    }
    if (!f.ok())
        owner.fail(kelmsg::gltfLoadWrongType);
}

void readMaterial(Fields& f, Material* m)
{
    // Tells a material without a name from one whose name is the empty string; both leave `name`
    // empty.
    m->named = f.has("name");
    f.string("name", &m->name);
    object pbr;
    if (f.child("pbrMetallicRoughness", &pbr)) {
        // The texture references inside are read with `p` as their owner, so one check of `p`
        // after them covers the factors and both textures.
        Fields p = f.nested(pbr);
        p.numbers("baseColorFactor", m->baseColour, 4);
        p.number("metallicFactor", &m->metallic);
        p.number("roughnessFactor", &m->roughness);
        readTextureRef(p, "baseColorTexture", &m->baseTexture);
        readTextureRef(p, "metallicRoughnessTexture", &m->metallicRoughnessTexture);
        if (!p.ok())
            f.fail(kelmsg::gltfLoadWrongType);
    }
    readTextureRef(f, "normalTexture", &m->normalTexture, "scale");
    readTextureRef(f, "emissiveTexture", &m->emissiveTexture);
    // Only the presence of an occlusion texture is kept. Its index is not read, and so it is not
    // among the references that checkIndices goes through.
    m->occlusion = f.has("occlusionTexture");
    // True only for a full array of three finite numbers, so an absent factor can be told from one
    // given as black.
    m->hasEmissive = f.numbers("emissiveFactor", m->emissive, 3);
    // "OPAQUE" given or implied sets nothing and leaves the record's default mode. Any name but
    // the three is refused.
    std::string alphaMode = "OPAQUE";
    f.string("alphaMode", &alphaMode);
    if (alphaMode == "MASK")
        m->alphaMode = ALPHA_MASK;
    else if (alphaMode == "BLEND")
        m->alphaMode = ALPHA_BLEND;
    else if (alphaMode != "OPAQUE")
        f.fail(kelmsg::gltfLoadBadValue);
    f.number("alphaCutoff", &m->alphaCutoff);
    object extensions;
    if (!f.child("extensions", &extensions))
        return;
    Fields e = f.nested(extensions);
    // One handle serves the extensions in turn. A material may carry several of them, so each is
    // read in full before the next child() call overwrites `x`.
    object x;
    if (e.child("KHR_materials_emissive_strength", &x)) {
        Fields s = f.nested(x);
        s.number("emissiveStrength", &m->emissiveStrength);
    }
    if (e.child("KHR_materials_ior", &x)) {
        Fields s = f.nested(x);
        // Set by the extension's presence alone: with no "ior" inside, the record's default value
        // stands and still counts as given.
        m->hasIor = true;
        s.number("ior", &m->ior);
    }
    if (e.child("KHR_materials_pbrSpecularGlossiness", &x)) {
        Fields s = f.nested(x);
        // Also set by presence alone. The metallic-roughness fields read above are kept beside
        // these, so the flag is what tells a later step that both sets may be there.
        m->specularGlossiness = true;
        s.numbers("diffuseFactor", m->diffuse, 4);
        s.numbers("specularFactor", m->specular, 3);
        s.number("glossinessFactor", &m->glossiness);
        readTextureRef(s, "diffuseTexture", &m->diffuseTexture);
        readTextureRef(s, "specularGlossinessTexture", &m->specularGlossinessTexture);
    }
}

void readPrimitive(Fields& f, Document* d, Primitive* p)
{
    object attributes;
    // child() is false for a missing object and for a wrong type. In the second case the failure
    // is already logged, and the one added here is silent.
    if (!f.child("attributes", &attributes)) {
        f.fail(kelmsg::gltfLoadMissingField);
        return;
    }
    Fields a = f.nested(attributes);
    // These are accessor indices. An absent attribute keeps the record's default, and checkIndices
    // checks the rest once all accessors are known.
    a.integer("POSITION", &p->position);
    a.integer("NORMAL", &p->normal);
    a.integer("TEXCOORD_0", &p->texcoord);
    a.integer("COLOR_0", &p->color);
    if (!a.ok())
        f.fail(kelmsg::gltfLoadWrongType);
    f.integer("indices", &p->indices);
    f.integer("material", &p->material);
    // A primitive without a mode is a triangle list. The exclusive limit makes MODE_TRIANGLE_FAN
    // the highest mode accepted, so the cast to int is exact.
    int64_t mode = MODE_TRIANGLES;
    f.integer("mode", &mode, false, MODE_TRIANGLE_FAN + 1);
    p->mode = int(mode);
    const uint64_t targets = arrayCount(f.json(), "targets");
    p->morphTargets = targets > 0;
    // Sums over all primitives of the document and stops at UINT32_MAX instead of wrapping: the
    // amount added is cut to the room that is left.
    d->morphTargets += uint32_t(std::min<uint64_t>(targets, UINT32_MAX - d->morphTargets));
    object extensions, draco, ids;
    if (f.child("extensions", &extensions) && f.nested(extensions).child("KHR_draco_mesh_compression", &draco)) {
        p->compression = "KHR_draco_mesh_compression";
        Fields c = f.nested(draco);
        c.integer("bufferView", &p->dracoView, true);
        if (c.child("attributes", &ids)) {
            // These numbers are ids inside the Draco data, not accessor indices, so checkIndices
            // does not look at them. `dracoIds` follows the order of `names`: 0 is POSITION, 3 is
            // COLOR_0.
            Fields a = f.nested(ids);
            const char* names[4] = {"POSITION", "NORMAL", "TEXCOORD_0", "COLOR_0"};
            for (int i = 0; i < 4; i++)
                a.integer(names[i], &p->dracoIds[i], false, UINT32_MAX);
            if (!a.ok())
                f.fail(kelmsg::gltfLoadWrongType);
        } else {
            c.fail(kelmsg::gltfLoadMissingField);
        }
        if (!c.ok())
            f.fail(kelmsg::gltfLoadWrongType);
    }
}

void readNode(Fields& f, Node* n)
{
    f.string("name", &n->name);
    f.integer("mesh", &n->mesh);
    f.indices("children", &n->children);
    static const double IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Also supplies the bottom row 0, 0, 0, 1 (elements 3, 7, 11 and 15), which the code below
    // never writes.
    std::memcpy(n->matrix, IDENTITY, sizeof IDENTITY);
    // A given matrix wins: translation, rotation and scale are then not even read. A malformed one
    // gets past this return, but has already failed the reader.
    if (f.numbers("matrix", n->matrix, 16))
        return;
    // The values of a transform that does nothing, so that each absent part drops out of the
    // product.
    double t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    f.numbers("translation", t, 3);
    f.numbers("rotation", r, 4);
    f.numbers("scale", s, 3);
    // T * R * S, column-major, from a unit quaternion (x, y, z, w).
    const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    // Brings any quaternion to unit length: (0, 0, 0, 2) becomes (0, 0, 0, 1). All zeros cannot be
    // divided and stay as they are, and the formulas below then give the identity.
    if (length > 0)
        for (double& q : r)
            q /= length;
    const double x = r[0], y = r[1], z = r[2], w = r[3];
    // Each source row is one column of the matrix. For a quarter turn about z, z = w = 0.7071, and
    // the first column is 1 - 2 * 0.5 = 0, 2 * 0.5 = 1, 0: the x axis turns to y.
    const double rotation[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                                2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                                2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    // Scale acts first, so s[c] multiplies the whole of column c. With the quarter turn above and
    // a scale of 2 in x, the first column becomes (0, 2, 0).
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            n->matrix[4 * c + row] = rotation[3 * c + row] * s[c];
    for (int row = 0; row < 3; row++)
        n->matrix[12 + row] = t[row];
}

// Every index between the arrays names an element.
bool checkIndices(Log& log, const Document& d)
{
    // Logs the element that holds the wrong index, not the one it points to, and returns false so
    // that a check can end with `return bad(...)`.
    auto bad = [&](const char* kind, size_t i) {
        log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), kind, (unsigned long long)i,
                 kelmsg::gltfLoadOutOfRange);
        return false;
    };
    // NONE stands for a field that was not given, and passes. With three elements, 0 to 2 and NONE
    // pass and 3 does not. Where an index is required, NONE has to be refused separately.
    auto names = [](int64_t index, size_t count) { return index == NONE || uint64_t(index) < count; };
    // A view's buffer is required and unsigned, so it is compared directly. The meshopt buffer has
    // a meaning only when a compression mode was read.
    for (size_t i = 0; i < d.views.size(); i++)
        if (d.views[i].buffer >= d.buffers.size() ||
            (d.views[i].meshopt.mode != MESHOPT_NONE && d.views[i].meshopt.buffer >= d.buffers.size()))
            return bad("bufferViews", i);
    // An accessor may do without a view, but a sparse one needs both of its views, hence the added
    // tests against NONE. Without sparse values the two fields are not looked at.
    for (size_t i = 0; i < d.accessors.size(); i++) {
        const Accessor& a = d.accessors[i];
        if (!names(a.view, d.views.size()) ||
            (a.sparseCount && (!names(a.sparseIndexView, d.views.size()) || a.sparseIndexView == NONE ||
                               !names(a.sparseValueView, d.views.size()) || a.sparseValueView == NONE)))
            return bad("accessors", i);
    }
    // The material and the Draco view are tested inside the accessor loop. That loop has five
    // entries for any primitive, so they are tested even when no attribute is given.
    for (size_t i = 0; i < d.meshes.size(); i++)
        for (const Primitive& p : d.meshes[i].primitives)
            for (int64_t accessor : {p.position, p.normal, p.texcoord, p.color, p.indices})
                if (!names(accessor, d.accessors.size()) || !names(p.material, d.materials.size()) ||
                    !names(p.dracoView, d.views.size()))
                    return bad("meshes", i);
    for (size_t i = 0; i < d.nodes.size(); i++) {
        if (!names(d.nodes[i].mesh, d.meshes.size()))
            return bad("nodes", i);
        for (uint32_t child : d.nodes[i].children)
            if (child >= d.nodes.size())
                return bad("nodes", i);
    }
    for (size_t i = 0; i < d.scenes.size(); i++)
        for (uint32_t node : d.scenes[i])
            if (node >= d.nodes.size())
                return bad("scenes", i);
    // The chosen scene is held against the list only when there is one. With no scenes any number
    // passes, so code that uses `d.scene` has to look at `d.scenes` first.
    if (!names(d.scene, d.scenes.size()) && !d.scenes.empty())
        return bad("scene", 0);
    for (size_t i = 0; i < d.materials.size(); i++) {
        const Material& m = d.materials[i];
        // A texture reference added to Material must be added to this list too, or its index goes
        // unchecked.
        for (const TextureRef* t : {&m.baseTexture, &m.metallicRoughnessTexture, &m.normalTexture, &m.emissiveTexture,
                                    &m.diffuseTexture, &m.specularGlossinessTexture})
            if (!names(t->texture, d.textures.size()))
                return bad("materials", i);
    }
    for (size_t i = 0; i < d.textures.size(); i++)
        if (!names(d.textures[i].source, d.images.size()) || !names(d.textures[i].sampler, d.samplers.size()))
            return bad("textures", i);
    // An image given by uri has no view, and passes as NONE.
    for (size_t i = 0; i < d.images.size(); i++)
        if (!names(d.images[i].view, d.views.size()))
            return bad("images", i);
    return true;
}

bool readStrings(Log& log, object root, const char* key, std::vector<std::string>* out)
{
    // An absent list is no error and leaves `out` as it was.
    element value;
    if (root[key].get(value) != simdjson::SUCCESS)
        return true;
    array items;
    if (value.get_array().get(items) != simdjson::SUCCESS) {
        log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), key, 0ULL, kelmsg::gltfLoadWrongType);
        return false;
    }
    for (element item : items) {
        std::string_view text;
        if (item.get_string().get(text) != simdjson::SUCCESS) {
            log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), key, 0ULL, kelmsg::gltfLoadWrongType);
            return false;
        }
        // Copies the text out of the parser's memory, which does not outlive parseDocument.
        out->emplace_back(text);
    }
    return true;
}

bool readAsset(Log& log, object root)
{
    object asset;
    element value;
    if (root["asset"].get(value) != simdjson::SUCCESS || value.get_object().get(asset) != simdjson::SUCCESS) {
        log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "asset", 0ULL, kelmsg::gltfLoadMissingField);
        return false;
    }
    std::string version;
    Fields f(log, "asset", 0, asset);
    f.string("version", &version, true);
    if (!f.ok())
        return false;
    // Accepts any 2.x: "2.0" and "2.1" pass. "1.0" fails on the first character, "20.0" on the
    // second, and "2" is too short; the length test comes first so that both characters exist.
    if (version.size() < 2 || version[0] != '2' || version[1] != '.') {
        log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadVersion, log.label(), version.c_str());
        return false;
    }
    return true;
}

bool readArrays(Log& log, object root, Document* d)
{
    // The && chain stops at the first array that fails. The order of the arrays decides only which
    // error is met first, as the indices between them are checked after all are read.
    return eachObject(
               log, root, "buffers",
               [&](Fields& f) {
        Buffer b;
        f.string("uri", &b.uri);
        f.unsignedValue("byteLength", &b.length, true);
        object extensions, meshopt;
        if (f.child("extensions", &extensions)) {
            Fields e = f.nested(extensions);
            for (const char* name : MESHOPT_EXTENSIONS)
                if (e.child(name, &meshopt))
                    f.nested(meshopt).boolean("fallback", &b.fallback);
        }
        d->buffers.push_back(std::move(b));
               }) &&
        eachObject(
            log, root, "bufferViews",
            [&](Fields& f) {
        BufferView v;
        int64_t buffer = 0, stride = 0;
        f.integer("buffer", &buffer, true, UINT32_MAX);
        f.unsignedValue("byteOffset", &v.offset);
        f.unsignedValue("byteLength", &v.length, true);
        // The exclusive limit of 253 makes 252 the largest stride, itself a multiple of 4: 12 and
        // 252 pass, 6 fails the test below and 256 fails here.
        f.integer("byteStride", &stride, false, 253);
        // The has() test lets an absent stride stay 0 in the record, while a stride written as 0
        // is refused.
        if (f.has("byteStride") && (stride < 4 || stride % 4 != 0))
            f.fail(kelmsg::gltfLoadBadValue);
        v.buffer = uint32_t(buffer);
        v.stride = uint32_t(stride);
        readMeshopt(f, &v.meshopt);
        d->views.push_back(v);
            }) &&
        eachObject(
            log, root, "accessors",
            [&](Fields& f) {
        Accessor a;
        int64_t type = 0;
        f.integer("bufferView", &a.view);
        f.unsignedValue("byteOffset", &a.offset);
        f.integer("componentType", &type, true);
        a.componentType = int(type);
        // componentSize doubles as the test of the type: it gives 0 for a code it does not list.
        if (f.ok() && componentSize(a.componentType) == 0)
            f.fail(kelmsg::gltfLoadBadValue);
        f.boolean("normalized", &a.normalized);
        f.unsignedValue("count", &a.count, true);
        std::string kind;
        f.string("type", &kind, true);
        a.components = componentsOf(kind);
        // An unknown type name and an accessor without elements are both refused.
        if (f.ok() && (a.components == 0 || a.count == 0))
            f.fail(kelmsg::gltfLoadBadValue);
        object sparse;
        if (f.child("sparse", &sparse)) {
            Fields s = f.nested(sparse);
            object indices, values;
            // Read after the accessor's own count, which it is compared with below: for an
            // accessor of 100 elements, a sparse count of 101 is refused, and so is 0.
            s.unsignedValue("count", &a.sparseCount, true);
            if (!s.child("indices", &indices) || !s.child("values", &values)) {
                s.fail(kelmsg::gltfLoadMissingField);
            } else {
                Fields i = f.nested(indices);
                Fields v = f.nested(values);
                int64_t indexType = 0;
                i.integer("bufferView", &a.sparseIndexView, true);
                i.unsignedValue("byteOffset", &a.sparseIndexOffset);
                i.integer("componentType", &indexType, true);
                a.sparseIndexType = int(indexType);
                v.integer("bufferView", &a.sparseValueView, true);
                v.unsignedValue("byteOffset", &a.sparseValueOffset);
                if (i.ok() && v.ok() && s.ok() &&
                    ((a.sparseIndexType != UNSIGNED_BYTE && a.sparseIndexType != UNSIGNED_SHORT &&
                      a.sparseIndexType != UNSIGNED_INT) ||
                     a.sparseCount == 0 || a.sparseCount > a.count))
                    s.fail(kelmsg::gltfLoadBadValue);
            }
            if (!s.ok())
                f.fail(kelmsg::gltfLoadBadValue);
        }
        d->accessors.push_back(a);
            }) &&
        eachObject(
            log, root, "meshes",
            [&](Fields& f) {
        Mesh m;
        f.string("name", &m.name);
        // Fields has no method for an array of objects, so the list is taken from the JSON
        // directly. A missing list and a wrong type get the same message; an empty list passes and
        // gives a mesh without primitives.
        element value;
        array primitives;
        if (f.json()["primitives"].get(value) != simdjson::SUCCESS ||
            value.get_array().get(primitives) != simdjson::SUCCESS) {
            f.fail(kelmsg::gltfLoadMissingField);
            return;
        }
        for (element item : primitives) {
            object json;
            if (item.get_object().get(json) != simdjson::SUCCESS) {
                f.fail(kelmsg::gltfLoadWrongType);
                return;
            }
            // Nested in the mesh's reader, so a message about a primitive names the mesh it is in.
            Fields p = f.nested(json);
            Primitive primitive;
            readPrimitive(p, d, &primitive);
            if (!p.ok()) {
                f.fail(kelmsg::gltfLoadWrongType);
                return;
            }
            m.primitives.push_back(std::move(primitive));
        }
        d->meshes.push_back(std::move(m));
            }) &&
        eachObject(
            log, root, "nodes",
            [&](Fields& f) {
        Node n;
        readNode(f, &n);
        object extensions;
        // Counts the nodes that use a light, adding 1 or, at the maximum, 0. parseDocument
        // replaces this count when the root has a list of lights of its own.
        if (f.child("extensions", &extensions) && f.nested(extensions).has("KHR_lights_punctual"))
            d->lights += d->lights < UINT32_MAX;
        d->nodes.push_back(std::move(n));
            }) &&
        eachObject(
            log, root, "scenes",
            [&](Fields& f) {
        std::vector<uint32_t> nodes;
        f.indices("nodes", &nodes);
        d->scenes.push_back(std::move(nodes));
            }) &&
        eachObject(
            log, root, "materials",
            [&](Fields& f) {
        Material m;
        readMaterial(f, &m);
        d->materials.push_back(std::move(m));
            }) &&
        eachObject(
            log, root, "textures",
            [&](Fields& f) {
        Texture t;
        f.integer("source", &t.source);
        f.integer("sampler", &t.sampler);
        d->textures.push_back(t);
            }) &&
        eachObject(
            log, root, "images",
            [&](Fields& f) {
        Image i;
        f.string("uri", &i.uri);
        f.integer("bufferView", &i.view);
        f.string("name", &i.name);
        f.string("mimeType", &i.mimeType);
        d->images.push_back(std::move(i));
            }) &&
        eachObject(log, root, "samplers", [&](Fields& f) {
            // Clamping is recorded only when both directions ask for it; one clamped direction, or
            // an absent field, gives false.
            int64_t s = 10497, t = 10497;
            f.integer("wrapS", &s);
            f.integer("wrapT", &t);
            d->samplers.push_back(Sampler{s == CLAMP_TO_EDGE && t == CLAMP_TO_EDGE});
        });
}

// The text with every byte that is not part of valid UTF-8 read as
// Latin-1 and written as UTF-8.
std::string latin1ToUtf8(const char* text, size_t size)
{
    std::string out;
    // Only a first guess at the size: a byte that is recoded takes two, so the text may grow
    // beyond it and the string then grows with it.
    out.reserve(size + size / 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        // The length a sequence should have by its first byte. A continuation byte (0x80 to 0xbf)
        // or one from 0xf8 up cannot start a sequence and gives 0.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Has to come before the loop, which would otherwise read past the end of a sequence cut
        // off there. The leads 0xc0 and 0xc1 could only spell ASCII in two bytes, which UTF-8
        // forbids.
        if (length > 1 && (i + length > size || (length == 2 && c < 0xc2)))
            length = 0;
        // Setting the length to 0 also ends the loop.
        for (size_t k = 1; k < length; k++)
            if ((p[i + k] >> 6) != 2)
                length = 0;
        if (length) {
            out.append(text + i, length);
            i += length;
        } else {
            // Takes one byte and tries again at the next. In 0xe9 followed by "r", 0xe9 announces
            // three bytes but "r" continues nothing, so 0xe9 becomes 0xc3 0xa9 and "r" is then
            // read as itself.
            out.push_back(char(0xc0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3f)));
            i++;
        }
    }
    return out;
}

}  // namespace

// Bytes per component, and 0 for any other code, which the accessor reader relies on to refuse it.
size_t componentSize(int componentType)
{
    switch (componentType) {
    case BYTE:
    case UNSIGNED_BYTE: return 1;
    case SHORT:
    case UNSIGNED_SHORT: return 2;
    case UNSIGNED_INT:
    case FLOAT: return 4;
    default: return 0;
    }
}

// `d` should arrive empty, as records are appended and counts added to what it holds. After a
// failure it may be partly filled and its indices unchecked, so it is of use only when KEL_OK is
// returned.
KelResult parseDocument(Log& log, const char* json, size_t size, Document* d)
{
    // Owns the parsed tree: every element, object and string view below points into it, so it must
    // live until the last field is copied.
    simdjson::dom::parser parser;
    element root;
    simdjson::error_code error = parser.parse(json, size).get(root);
    std::string recoded;
    if (error == simdjson::UTF8_ERROR) {
        // Some exporters write names in Latin-1: those bytes are read as
        // such, as the writer reads such names, rather than the file lost.
        recoded = latin1ToUtf8(json, size);
        log.warn(kelmsg::gltfLoadLatin1, log.label());
        // Replaces the first error, so the tests below judge whichever attempt came last. There is
        // no third.
        error = parser.parse(recoded.data(), recoded.size()).get(root);
    }
    // Tested before the general case, so that a lack of memory is not reported as a fault in the
    // JSON.
    if (error == simdjson::MEMALLOC)
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    if (error != simdjson::SUCCESS)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadJson, log.label(), simdjson::error_message(error));
    object top;
    if (root.get_object().get(top) != simdjson::SUCCESS)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadNotGltf, log.label());
    // The version comes first, so that a file of another version is refused for that and not for
    // some field that differs. Each helper has logged its failure before it returns false.
    if (!readAsset(log, top) || !readStrings(log, top, "extensionsUsed", &d->extensionsUsed) ||
        !readStrings(log, top, "extensionsRequired", &d->extensionsRequired) || !readArrays(log, top, d))
        return log.failed();
    Fields f(log, "scene", 0, top);
    f.integer("scene", &d->scene);
    if (!f.ok())
        return log.failed();
    // Skins, animations and cameras are counted but not read, so their contents are neither
    // checked nor kept.
    d->skins = uint32_t(std::min<uint64_t>(arrayCount(top, "skins"), UINT32_MAX));
    d->animations = uint32_t(std::min<uint64_t>(arrayCount(top, "animations"), UINT32_MAX));
    d->cameras = uint32_t(std::min<uint64_t>(arrayCount(top, "cameras"), UINT32_MAX));
    object extensions, lights;
    if (f.child("extensions", &extensions) &&
        Fields(log, "extensions", 0, extensions).child("KHR_lights_punctual", &lights))
        d->lights = uint32_t(std::min<uint64_t>(arrayCount(lights, "lights"), UINT32_MAX));
    // Last, because it needs every array and `d->scene` in place.
    if (!checkIndices(log, *d))
        return log.failed();
    return KEL_OK;
}

}  // namespace kelgltf
