// Models made in Python: kel.Model.from_arrays, and copies and pickles of a
// model (copy(), copy.copy, copy.deepcopy, pickle). A pickle's state is the
// model's own arrays and records, byte for byte, never OBJ text; reading it
// back makes the same model without parsing anything. Arrays are copied once
// on the way: pickle (protocol 5) writes them from the model's memory, a
// copy takes them from it. Either way the model
// is assembled here with the malloc family, as kelDestroy releases it, and
// checked (checkModel) before Python sees it, so that no operation of the
// library meets an index outside its array.
#include "binding.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace kelpy {

namespace {

// The version of the state a pickle holds, and the first one still read (a
// state of version 1 has no narrow columns); a state of another version is
// refused.
constexpr int STATE_VERSION = 2;
constexpr int FIRST_STATE_VERSION = 1;
// The most elements of any array, as the reader counts them.
constexpr uint64_t MAX_ELEMENTS = UINT32_MAX - 1;
constexpr char DEFAULT_NAME[] = "default";

[[noreturn]] void fault(const std::string& what)
{
    throw py::value_error(what);
}

// A zeroed block of `count` T, the size checked before it is multiplied.
template <class T>
T* allocate(size_t count)
{
    if (count > std::numeric_limits<size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    void* block = std::calloc(count ? count : 1, sizeof(T));
    if (!block)
        throw std::bad_alloc();
    return static_cast<T*>(block);
}

char* copyString(const std::string& text)
{
    char* copy = allocate<char>(text.size() + 1);
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// A model being assembled: released whole (by kelDestroy) unless handed on.
struct Assembly {
    KelModel* model = allocate<KelModel>(1);
    Assembly() = default;
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;
    ~Assembly()
    {
        if (model)
            kelDestroy(model);
    }
    std::unique_ptr<Model> finish()
    {
        checkModel(model);
        std::unique_ptr<Model> owned(new Model(model));
        model = nullptr;
        return owned;
    }
};

uint32_t countOf(size_t count, const char* what)
{
    if (count > MAX_ELEMENTS) {
        py::object error = pythonPart("LimitError")(std::string("more than ") + std::to_string(MAX_ELEMENTS) + " " +
                                                    what);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    return uint32_t(count);
}

// ---- the checks --------------------------------------------------------

bool within(uint32_t index, uint32_t count, bool noneAllowed)
{
    return index <= count && (noneAllowed || index != 0);
}

bool triangleWithin(const KelModel* m, const KelTriangle& triangle, uint32_t materials)
{
    for (int k = 0; k < 3; k++)
        if (!within(triangle.vertexidx[k], m->vertexcount, false) ||
            !within(triangle.normalidx[k], m->normals ? m->normalcount : 0, true) ||
            !within(triangle.texcoordidx[k], m->texcoords ? m->texcoordcount : 0, true))
            return false;
    return within(triangle.facetidx, m->facetnorms ? m->facetnormcount : 0, true) && triangle.material < materials;
}

// On several threads for a big model; the message names the first triangle
// out of range.
void checkTriangles(const KelModel* m)
{
    const uint32_t materials = m->materialcount ? m->materialcount : 1;
    std::atomic<uint64_t> first{UINT64_MAX};
    {
        py::gil_scoped_release unlocked;
        inParts(
            m->trianglecount,
            [&](size_t begin, size_t end) {
            for (size_t t = begin; t < end; t++)
                if (!triangleWithin(m, m->triangles[t], materials)) {
                    uint64_t seen = first.load();
                    while (t < seen && !first.compare_exchange_weak(seen, t)) {
                    }
                    return;
                }
            },
            TRIANGLES_PER_THREAD);
    }
    if (first.load() != UINT64_MAX)
        fault("triangle " + std::to_string(first.load()) + " has an index out of range");
}

// The corners of every polygon together (their slots in polygoncorners).
size_t polygonCorners(const KelModel* m)
{
    size_t corners = 0;
    for (uint32_t p = 0; m->polygons && p < m->polygoncount; p++)
        corners += m->polygons[p].cornercount;
    return corners;
}

// Polygons in triangle order, each of at least four corners over its own
// run of triangles, and every corner's slot among those triangles.
void checkPolygons(const KelModel* m)
{
    uint64_t next = 0, corner = 0;
    for (uint32_t p = 0; m->polygons && p < m->polygoncount; p++) {
        const KelPolygon& polygon = m->polygons[p];
        const uint64_t triangles = uint64_t(polygon.cornercount) - 2;
        if (polygon.cornercount < 4 || polygon.firsttriangle < next ||
            polygon.firsttriangle + triangles > m->trianglecount)
            fault("polygon " + std::to_string(p) + " has a triangle out of range");
        for (uint32_t k = 0; m->polygoncorners && k < polygon.cornercount; k++)
            if (m->polygoncorners[corner + k] >= 3 * triangles)
                fault("polygon " + std::to_string(p) + " has a corner out of range");
        next = polygon.firsttriangle + triangles;
        corner += polygon.cornercount;
    }
}

void checkRecords(const KelModel* m)
{
    const uint32_t materials = m->materialcount ? m->materialcount : 1;
    for (const KelGroup* group = m->groups; group; group = group->next) {
        if (!group->name || group->material >= materials)
            fault("a group has no name or a material out of range");
        for (uint32_t i = 0; i < group->trianglecount; i++)
            if (group->triangles[i] >= m->trianglecount)
                fault(std::string("group ") + std::string(py::repr(text(group->name))) +
                      " has a triangle out of range");
    }
    uint64_t triangles = 0, lines = 0, pointsets = 0;
    for (uint32_t i = 0; i < m->objectcount; i++) {
        const KelObject& o = m->objects[i];
        if (!o.name || o.firsttriangle != triangles || o.firstline != lines || o.firstpointset != pointsets)
            fault("object " + std::to_string(i) + " does not start where the one before it ends");
        triangles += o.trianglecount;
        lines += o.linecount;
        pointsets += o.pointsetcount;
    }
    if (m->objectcount && (triangles != m->trianglecount || lines != m->linecount || pointsets != m->pointsetcount))
        fault("the objects do not cover every triangle, line and point set");
    for (uint32_t i = 0; i < m->smoothingcount; i++)
        if (m->smoothing[i].firsttriangle > m->trianglecount ||
            (i && m->smoothing[i].firsttriangle < m->smoothing[i - 1].firsttriangle))
            fault("the smoothing groups are out of order or out of range");
    for (uint32_t i = 0; i < m->linecount; i++)
        if (uint64_t(m->lines[i].first) + m->lines[i].count > m->linecornercount || m->lines[i].material >= materials)
            fault("line " + std::to_string(i) + " has an index out of range");
    for (uint32_t i = 0; i < m->linecornercount; i++)
        if (!within(m->linevertexidx[i], m->vertexcount, false) ||
            (m->linetexcoordidx && !within(m->linetexcoordidx[i], m->texcoords ? m->texcoordcount : 0, true)))
            fault("line corner " + std::to_string(i) + " has an index out of range");
    for (uint32_t i = 0; i < m->pointsetcount; i++)
        if (uint64_t(m->pointsets[i].first) + m->pointsets[i].count > m->pointcount ||
            m->pointsets[i].material >= materials)
            fault("point set " + std::to_string(i) + " has an index out of range");
    for (uint32_t i = 0; i < m->pointcount; i++)
        if (!within(m->pointvertexidx[i], m->vertexcount, false))
            fault("point " + std::to_string(i) + " has an index out of range");
}

// ---- pickled state -----------------------------------------------------

// How a state holds the model's arrays: as bytes (a copy), as read-only
// views of the model's memory (for a copy made at once), or as PickleBuffer
// objects over those views, which pickle (protocol 5) writes straight from
// the model's memory.
enum class Form { BYTES, VIEWS, PICKLE_BUFFERS };

py::object bufferOf(py::handle owner, ArrayKind kind, const void* data, size_t size, Form form)
{
    if (!data)
        return py::none();
    if (form == Form::BYTES)
        return py::bytes(static_cast<const char*>(data), size);
    py::object view = bytesView(owner, kind, data, size);
    return form == Form::VIEWS ? view : py::module_::import("pickle").attr("PickleBuffer")(view);
}

py::object optionalBytes(const char* text)
{
    return text ? py::object(py::bytes(text, std::strlen(text))) : py::object(py::none());
}

// The bytes of a buffer (bytes, a view, a PickleBuffer), held while read.
class Held {
public:
    explicit Held(py::handle value)
    {
        if (PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) < 0)
            throw py::error_already_set();
    }
    ~Held() { PyBuffer_Release(&view_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const char* data() const { return static_cast<const char*>(view_.buf); }
    size_t size() const { return size_t(view_.len); }

private:
    Py_buffer view_{};
};

// Large blocks are written once from start to end: on Linux, huge pages
// there save most of the page faults that fresh memory costs.
constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;
void adviseHugePages(void* block, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < 4 * HUGE_PAGE_BYTES)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// An array of `count` T from the bytes of a state (None: NULL), which must
// hold exactly that many, copied on several threads for a big one.
template <class T>
T* arrayFrom(py::handle value, size_t count, const char* what)
{
    if (value.is_none())
        return nullptr;
    const Held bytes(value);
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) || bytes.size() != count * sizeof(T))
        fault(std::string("the state's ") + what + " has the wrong size");
    T* array = allocate<T>(count);
    adviseHugePages(array, bytes.size());
    char* const to = reinterpret_cast<char*>(array);
    const char* const from = bytes.data();
    py::gil_scoped_release unlocked;
    inParts(bytes.size() / sizeof(uint32_t), [&](size_t begin, size_t end) {
        std::memcpy(to + begin * sizeof(uint32_t), from + begin * sizeof(uint32_t),
                    (end == bytes.size() / sizeof(uint32_t) ? bytes.size() : end * sizeof(uint32_t)) -
                        begin * sizeof(uint32_t));
    });
    return array;
}

char* stringFrom(py::handle value)
{
    if (value.is_none())
        return nullptr;
    std::string bytes = value.cast<py::bytes>();
    if (bytes.find('\0') != std::string::npos)
        fault("a name of the state holds a null byte");
    return copyString(bytes);
}

// A pickled state holds the triangles by field: a column of `width` uint32
// per triangle, None where the field is 0 in every triangle (facet normals
// not made, materials not named) and "vertices" where it equals the vertex
// indices (normals or texture coordinates one per vertex), which makes many
// models' pickles much smaller than the records. A column of many
// triangles whose entries lie close to the entry before them (neighbouring
// corners of a mesh) is held narrow: (widths, bases, steps), in blocks of
// BLOCK_TRIANGLES triangles, each block's first entry a uint32 of bases and
// every entry its step from the one before it in the block (the first
// one's 0), in steps one after the other, of the block's width: an int8,
// an int16, or a uint32 step modulo 2^32 where a block holds a far jump.
// Blocks are restored on several threads at once. A copy takes the records
// as they are.
struct TriangleColumn {
    size_t offset;
    size_t width;
};
const TriangleColumn TRIANGLE_COLUMNS[] = {
    {offsetof(KelTriangle, vertexidx), 3},   {offsetof(KelTriangle, normalidx), 3},
    {offsetof(KelTriangle, texcoordidx), 3}, {offsetof(KelTriangle, facetidx), 1},
    {offsetof(KelTriangle, material), 1},
};
constexpr size_t COLUMNS = std::size(TRIANGLE_COLUMNS);
constexpr char SAME_AS_VERTICES[] = "vertices";
constexpr size_t BLOCK_TRIANGLES = size_t(1) << 16;

uint32_t* fieldOf(KelTriangle* triangle, const TriangleColumn& column)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(triangle) + column.offset);
}
const uint32_t* fieldOf(const KelTriangle* triangle, const TriangleColumn& column)
{
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(triangle) + column.offset);
}

// One column over triangles begin..end (end > begin): the OR of its
// entries (0: zero everywhere), of their differences from the vertex
// indices (0: the same), and of their steps from the entry before them,
// zigzag-coded (an int8 step codes below 256, an int16 one below 65536).
struct ColumnScan {
    uint32_t entries, others, steps;
};
template <size_t WIDTH>
ColumnScan scanColumn(const KelTriangle* triangles, size_t offset, size_t begin, size_t end)
{
    ColumnScan scan{0, 0, 0};
    auto field = [&](size_t t) {
        return reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&triangles[t]) + offset);
    };
    uint32_t before = field(begin)[0];
    for (size_t t = begin; t < end; t++)
        for (size_t k = 0; k < WIDTH; k++) {
            const uint32_t entry = field(t)[k], step = entry - before;  // modulo 2^32
            scan.entries |= entry;
            scan.others |= entry ^ triangles[t].vertexidx[k];
            scan.steps |= (step << 1) ^ (0u - (step >> 31));
            before = entry;
        }
    return scan;
}

// Steps of a column over triangles begin..end as Step (int8, int16, or
// uint32 modulo 2^32), from the entry at begin; and back.
template <size_t WIDTH, class Step>
void writeSteps(const KelTriangle* triangles, size_t offset, size_t begin, size_t end, char* to)
{
    Step* step = reinterpret_cast<Step*>(to);
    uint32_t before = fieldOf(&triangles[begin], TriangleColumn{offset, WIDTH})[0];
    for (size_t t = begin; t < end; t++) {
        const uint32_t* field = fieldOf(&triangles[t], TriangleColumn{offset, WIDTH});
        for (size_t k = 0; k < WIDTH; k++, step++) {
            *step = Step(int32_t(field[k] - before));
            before = field[k];
        }
    }
}
template <size_t WIDTH>
void writeSteps(unsigned width, const KelTriangle* triangles, size_t offset, size_t begin, size_t end, char* to)
{
    if (width == 1)
        writeSteps<WIDTH, int8_t>(triangles, offset, begin, end, to);
    else if (width == 2)
        writeSteps<WIDTH, int16_t>(triangles, offset, begin, end, to);
    else
        writeSteps<WIDTH, uint32_t>(triangles, offset, begin, end, to);
}
template <size_t WIDTH, class Step>
void readSteps(KelTriangle* triangles, size_t offset, size_t begin, size_t end, const char* from, uint32_t entry)
{
    // Read byte by byte: a buffer handed to pickle may start anywhere.
    const char* step = from;
    for (size_t t = begin; t < end; t++) {
        uint32_t* field = fieldOf(&triangles[t], TriangleColumn{offset, WIDTH});
        for (size_t k = 0; k < WIDTH; k++, step += sizeof(Step)) {
            Step value;
            std::memcpy(&value, step, sizeof value);
            entry += uint32_t(int32_t(value));  // modulo 2^32
            field[k] = entry;
        }
    }
}
template <size_t WIDTH>
void readSteps(unsigned width, KelTriangle* triangles, size_t offset, size_t begin, size_t end, const char* from,
               uint32_t entry)
{
    if (width == 1)
        readSteps<WIDTH, int8_t>(triangles, offset, begin, end, from, entry);
    else if (width == 2)
        readSteps<WIDTH, int16_t>(triangles, offset, begin, end, from, entry);
    else
        readSteps<WIDTH, uint32_t>(triangles, offset, begin, end, from, entry);
}

// How each column is held, found in one pass over the triangles: left out
// (zero, or the vertex indices, everywhere), as uint32 entries, or narrow
// with each block's width.
struct ColumnForms {
    bool zero[COLUMNS];
    bool same[COLUMNS];
    bool narrow[COLUMNS];
    std::vector<uint8_t> widths[COLUMNS];
    size_t steps[COLUMNS];  // bytes of the narrow form's steps
};
ColumnForms columnFormsOf(const KelModel* m)
{
    const size_t blocks = (size_t(m->trianglecount) + BLOCK_TRIANGLES - 1) / BLOCK_TRIANGLES;
    ColumnForms forms{};
    for (std::vector<uint8_t>& widths : forms.widths)
        widths.assign(blocks, 1);
    // Bit i: column i may be zero; bit i + 8: may be the vertex indices.
    unsigned possible = 0;
    for (size_t i = 1; i < COLUMNS; i++)
        possible |= (1u << i) | (TRIANGLE_COLUMNS[i].width == 3 ? 1u << (i + 8) : 0u);
    std::atomic<unsigned> left{possible};
    inParts(
        blocks,
        [&](size_t firstBlock, size_t endBlock) {
        unsigned mask = possible;
        for (size_t block = firstBlock; block < endBlock; block++) {
            const size_t begin = block * BLOCK_TRIANGLES,
                         end = std::min<size_t>(m->trianglecount, begin + BLOCK_TRIANGLES);
            for (size_t i = 0; i < COLUMNS; i++) {
                const TriangleColumn& column = TRIANGLE_COLUMNS[i];
                const ColumnScan scan = column.width == 3 ? scanColumn<3>(m->triangles, column.offset, begin, end)
                                                          : scanColumn<1>(m->triangles, column.offset, begin, end);
                if (scan.entries)
                    mask &= ~(1u << i);
                if (scan.others)
                    mask &= ~(1u << (i + 8));
                forms.widths[i][block] = scan.steps < 256 ? 1 : scan.steps < 65536 ? 2 : 4;
            }
        }
        left.fetch_and(mask);
        },
        std::max<size_t>(1, TRIANGLES_PER_THREAD / BLOCK_TRIANGLES));
    for (size_t i = 0; i < COLUMNS; i++) {
        forms.zero[i] = left & (1u << i);
        forms.same[i] = !forms.zero[i] && (left & (1u << (i + 8)));
        for (size_t block = 0; block < blocks; block++)
            forms.steps[i] += forms.widths[i][block] * TRIANGLE_COLUMNS[i].width *
                              (std::min<size_t>(m->trianglecount, (block + 1) * BLOCK_TRIANGLES) -
                               block * BLOCK_TRIANGLES);
        forms.narrow[i] = m->trianglecount >= BLOCK_TRIANGLES &&
                          forms.steps[i] < size_t(m->trianglecount) * TRIANGLE_COLUMNS[i].width * sizeof(uint32_t);
    }
    return forms;
}

// A block of `bytes` for a state, as pickle's buffer (protocol 5, from
// memory of its own) or as bytes written in place.
char* stateBlock(size_t bytes, Form form, py::list& into)
{
    if (form == Form::BYTES) {
        py::bytes block(nullptr, bytes);
        into.append(block);
        return PyBytes_AS_STRING(block.ptr());
    }
    char* const to = allocate<char>(bytes);
    py::capsule owner(to, [](void* block) { std::free(block); });
    adviseHugePages(to, bytes);
    py::array view(py::dtype::of<uint8_t>(), {bytes}, {size_t(1)}, reinterpret_cast<const uint8_t*>(to), owner);
    into.append(py::module_::import("pickle").attr("PickleBuffer")(view));
    return to;
}

// The columns of the triangles, each gathered in one pass (several
// threads) into blocks of their own; None and "vertices" for the columns
// left out.
py::tuple columnsOf(const KelModel* m, Form form)
{
    const ColumnForms forms = columnFormsOf(m);
    const size_t blocks = (size_t(m->trianglecount) + BLOCK_TRIANGLES - 1) / BLOCK_TRIANGLES;
    py::list columns;
    char* to[COLUMNS] = {};
    uint32_t* bases[COLUMNS] = {};
    std::vector<size_t> offsets[COLUMNS];  // of each block's steps
    for (size_t i = 0; i < COLUMNS; i++) {
        if (forms.zero[i] || forms.same[i]) {
            columns.append(forms.zero[i] ? py::object(py::none()) : py::object(py::str(SAME_AS_VERTICES)));
            continue;
        }
        if (!forms.narrow[i]) {
            to[i] = stateBlock(size_t(m->trianglecount) * TRIANGLE_COLUMNS[i].width * sizeof(uint32_t), form, columns);
            continue;
        }
        py::list narrow;
        narrow.append(py::bytes(reinterpret_cast<const char*>(forms.widths[i].data()), blocks));
        bases[i] = reinterpret_cast<uint32_t*>(stateBlock(blocks * sizeof(uint32_t), form, narrow));
        to[i] = stateBlock(forms.steps[i], form, narrow);
        columns.append(py::tuple(narrow));
        offsets[i].resize(blocks);
        for (size_t block = 1; block < blocks; block++)
            offsets[i][block] = offsets[i][block - 1] +
                                forms.widths[i][block - 1] * BLOCK_TRIANGLES * TRIANGLE_COLUMNS[i].width;
    }
    {
        py::gil_scoped_release unlocked;
        inParts(
            blocks,
            [&](size_t firstBlock, size_t endBlock) {
            for (size_t block = firstBlock; block < endBlock; block++) {
                const size_t begin = block * BLOCK_TRIANGLES,
                             end = std::min<size_t>(m->trianglecount, begin + BLOCK_TRIANGLES);
                for (size_t i = 0; i < COLUMNS; i++) {
                    const TriangleColumn& column = TRIANGLE_COLUMNS[i];
                    if (!to[i])
                        continue;
                    if (!forms.narrow[i]) {
                        for (size_t t = begin; t < end; t++)
                            std::memcpy(to[i] + t * column.width * sizeof(uint32_t), fieldOf(&m->triangles[t], column),
                                        column.width * sizeof(uint32_t));
                        continue;
                    }
                    bases[i][block] = fieldOf(&m->triangles[begin], column)[0];
                    const unsigned width = forms.widths[i][block];
                    char* const steps = to[i] + offsets[i][block];
                    if (column.width == 3)
                        writeSteps<3>(width, m->triangles, column.offset, begin, end, steps);
                    else
                        writeSteps<1>(width, m->triangles, column.offset, begin, end, steps);
                }
            }
            },
            std::max<size_t>(1, TRIANGLES_PER_THREAD / BLOCK_TRIANGLES));
    }
    return py::tuple(columns);
}

// The triangles of a state by field, into `count` records.
KelTriangle* trianglesFrom(const py::tuple& columns, size_t count)
{
    if (columns.size() != COLUMNS)
        fault("the state's triangles are incomplete");
    KelTriangle* triangles = allocate<KelTriangle>(count);
    adviseHugePages(triangles, count * sizeof(KelTriangle));
    std::unique_ptr<KelTriangle, decltype(&std::free)> owned(triangles, &std::free);
    // Each column's entries (none: zero, as allocated; the vertex indices
    // where the state says "vertices"; uint32 entries, or bases and steps
    // of `width` bytes), then every record filled in one pass.
    std::vector<std::unique_ptr<Held>> held;
    const char* from[COLUMNS] = {};
    const char* bases[COLUMNS] = {};
    const uint8_t* widthsOf[COLUMNS] = {};
    std::vector<size_t> offsets[COLUMNS];  // of each block's steps
    bool same[COLUMNS] = {};
    const size_t blocks = (count + BLOCK_TRIANGLES - 1) / BLOCK_TRIANGLES;
    auto hold = [&](py::handle given, size_t bytes) {
        held.emplace_back(new Held(given));
        if (held.back()->size() != bytes)
            fault("the state's triangles have the wrong size");
        return held.back()->data();
    };
    for (size_t i = 0; i < COLUMNS; i++) {
        const TriangleColumn& column = TRIANGLE_COLUMNS[i];
        const py::handle given = columns[i];
        if (given.is_none())
            continue;
        same[i] = py::isinstance<py::str>(given);
        if (same[i] && (i == 0 || column.width != 3 || std::string(py::str(given)) != SAME_AS_VERTICES))
            fault("the state's triangles are damaged");
        if (same[i])
            continue;
        if (!py::isinstance<py::tuple>(given)) {
            from[i] = hold(given, count * column.width * sizeof(uint32_t));
            continue;
        }
        const py::tuple narrow = py::reinterpret_borrow<py::tuple>(given);
        if (narrow.size() != 3)
            fault("the state's triangles are damaged");
        const uint8_t* widths = reinterpret_cast<const uint8_t*>(hold(narrow[0], blocks));
        offsets[i].resize(blocks + 1);
        for (size_t block = 0; block < blocks; block++) {
            if (widths[block] != 1 && widths[block] != 2 && widths[block] != 4)
                fault("the state's triangles are damaged");
            offsets[i][block + 1] = offsets[i][block] +
                                    widths[block] * column.width *
                                        (std::min(count, (block + 1) * BLOCK_TRIANGLES) - block * BLOCK_TRIANGLES);
        }
        widthsOf[i] = widths;
        bases[i] = hold(narrow[1], blocks * sizeof(uint32_t));
        from[i] = hold(narrow[2], offsets[i][blocks]);
    }
    auto baseOf = [&](size_t i, size_t block) {
        uint32_t base;
        std::memcpy(&base, bases[i] + block * sizeof base, sizeof base);
        return base;
    };
    py::gil_scoped_release unlocked;
    inParts(
        blocks,
        [&](size_t firstBlock, size_t endBlock) {
        for (size_t i = 0; i < COLUMNS; i++) {
            const TriangleColumn& column = TRIANGLE_COLUMNS[i];
            if (!from[i] && !same[i])
                continue;
            for (size_t block = firstBlock; block < endBlock; block++) {
                const size_t begin = block * BLOCK_TRIANGLES, end = std::min(count, begin + BLOCK_TRIANGLES);
                if (same[i] || !widthsOf[i]) {
                    for (size_t t = begin; t < end; t++)
                        std::memcpy(fieldOf(&triangles[t], column),
                                    same[i] ? triangles[t].vertexidx
                                            : static_cast<const void*>(from[i] + t * column.width * sizeof(uint32_t)),
                                    column.width * sizeof(uint32_t));
                    continue;
                }
                // Sums modulo 2^32: a damaged step makes an index that the
                // checks of the model refuse.
                const char* const steps = from[i] + offsets[i][block];
                if (column.width == 3)
                    readSteps<3>(widthsOf[i][block], triangles, column.offset, begin, end, steps, baseOf(i, block));
                else
                    readSteps<1>(widthsOf[i][block], triangles, column.offset, begin, end, steps, baseOf(i, block));
            }
        }
        },
        std::max<size_t>(1, TRIANGLES_PER_THREAD / BLOCK_TRIANGLES));
    return owned.release();
}

// The counts of a model as a state stores them, in this order.
uint32_t KelModel::*const COUNTS[] = {&KelModel::vertexcount,    &KelModel::normalcount,     &KelModel::texcoordcount,
                                      &KelModel::facetnormcount, &KelModel::trianglecount,   &KelModel::smoothingcount,
                                      &KelModel::linecount,      &KelModel::linecornercount, &KelModel::pointsetcount,
                                      &KelModel::pointcount};

py::dict stateOf(py::object owner, Form form)
{
    const KelModel* m = owner.cast<Model&>().get();
    auto buffer = [&](ArrayKind kind, const void* data, size_t size) {
        return bufferOf(owner, kind, data, size, form);
    };
    py::dict state;
    state["version"] = STATE_VERSION;
    state["path"] = optionalBytes(m->path);
    state["mtllib"] = optionalBytes(m->mtllib);
    state["origin"] = py::bytes(reinterpret_cast<const char*>(m->origin), sizeof m->origin);
    py::list counts;
    for (uint32_t KelModel::*count : COUNTS)
        counts.append(m->*count);
    state["counts"] = py::tuple(counts);
    const size_t vertices = size_t(m->vertexcount) + 1;
    state["vertices"] = buffer(VERTICES, m->vertices, 3 * vertices * sizeof(float));
    state["colors"] = buffer(COLORS, m->colors, 3 * vertices * sizeof(float));
    state["normals"] = buffer(NORMALS, m->normals, 3 * (size_t(m->normalcount) + 1) * sizeof(float));
    state["texcoords"] = buffer(TEXCOORDS, m->texcoords, 2 * (size_t(m->texcoordcount) + 1) * sizeof(float));
    state["facetnorms"] = buffer(FACETNORMS, m->facetnorms, 3 * (size_t(m->facetnormcount) + 1) * sizeof(float));
    state["triangles"] = form == Form::VIEWS ? buffer(TRIANGLES, m->triangles, m->trianglecount * sizeof(KelTriangle))
                                             : py::object(columnsOf(m, form));
    state["smoothing"] = buffer(ELEMENTS, m->smoothing, m->smoothingcount * sizeof(KelSmoothing));
    state["lines"] = buffer(ELEMENTS, m->lines, m->linecount * sizeof(KelElement));
    state["linevertexidx"] = buffer(ELEMENTS, m->linevertexidx, m->linecornercount * sizeof(uint32_t));
    state["linetexcoordidx"] = buffer(ELEMENTS, m->linetexcoordidx, m->linecornercount * sizeof(uint32_t));
    state["pointsets"] = buffer(ELEMENTS, m->pointsets, m->pointsetcount * sizeof(KelElement));
    state["pointvertexidx"] = buffer(ELEMENTS, m->pointvertexidx, m->pointcount * sizeof(uint32_t));
    state["polygons"] = buffer(ELEMENTS, m->polygons, m->polygoncount * sizeof(KelPolygon));
    state["polygoncorners"] = buffer(ELEMENTS, m->polygoncorners, polygonCorners(m) * sizeof(uint32_t));
    py::list objects;
    for (uint32_t i = 0; i < m->objectcount; i++) {
        const KelObject& o = m->objects[i];
        objects.append(py::make_tuple(optionalBytes(o.name), o.firsttriangle, o.trianglecount, o.firstline, o.linecount,
                                      o.firstpointset, o.pointsetcount));
    }
    state["objects"] = objects;
    py::list groups;
    static const uint32_t none[1] = {};
    for (const KelGroup* g = m->groups; g; g = g->next) {
        // A group of consecutive triangles (every triangle of a file
        // without "g" lines, say) is kept as a range.
        bool run = true;
        for (uint32_t i = 1; i < g->trianglecount && run; i++)
            run = g->triangles[i] == g->triangles[0] + i;
        py::object triangles = form != Form::VIEWS && run && g->trianglecount
                                   ? py::object(py::make_tuple(g->triangles[0], g->trianglecount))
                                   : buffer(ELEMENTS, g->triangles ? g->triangles : none,
                                            g->trianglecount * sizeof(uint32_t));
        groups.append(py::make_tuple(optionalBytes(g->name), g->material, triangles));
    }
    state["groups"] = groups;
    py::object materials = py::none();
    if (m->materials) {
        py::list list;
        for (uint32_t i = 0; i < m->materialcount; i++)
            list.append(py::make_tuple(optionalBytes(m->materials[i].name), materialOf(m->materials[i])));
        materials = list;
    }
    state["materials"] = materials;
    return state;
}

std::unique_ptr<Model> modelOf(const py::dict& state)
{
    if (!state.contains("version") || state["version"].cast<int>() < FIRST_STATE_VERSION ||
        state["version"].cast<int>() > STATE_VERSION)
        fault("the state is not one of a kel.Model of this version");
    Assembly assembly;
    KelModel* m = assembly.model;
    const py::tuple counts = state["counts"];
    if (counts.size() != std::size(COUNTS))
        fault("the state's counts are incomplete");
    m->path = stringFrom(state["path"]);
    m->mtllib = stringFrom(state["mtllib"]);
    if (!m->path)
        m->path = copyString("");
    {
        const Held origin(state["origin"]);
        if (origin.size() != sizeof m->origin)
            fault("the state's origin has the wrong size");
        std::memcpy(m->origin, origin.data(), sizeof m->origin);
    }
    // Each array is set before its count, so that kelDestroy releases
    // what was made should a later one fail.
    uint32_t count[std::size(COUNTS)];
    for (size_t i = 0; i < std::size(COUNTS); i++)
        count[i] = countOf(counts[i].cast<uint64_t>(), "elements");
    const size_t vertices = size_t(count[0]) + 1;
    m->vertices = arrayFrom<float>(state["vertices"], 3 * vertices, "vertices");
    if (!m->vertices)
        fault("the state has no vertices");
    m->colors = arrayFrom<float>(state["colors"], 3 * vertices, "colors");
    m->normals = arrayFrom<float>(state["normals"], 3 * (size_t(count[1]) + 1), "normals");
    m->texcoords = arrayFrom<float>(state["texcoords"], 2 * (size_t(count[2]) + 1), "texcoords");
    m->facetnorms = arrayFrom<float>(state["facetnorms"], 3 * (size_t(count[3]) + 1), "facetnorms");
    const py::object triangles = state["triangles"];
    m->triangles = py::isinstance<py::tuple>(triangles) ? trianglesFrom(triangles, count[4])
                                                        : arrayFrom<KelTriangle>(triangles, count[4], "triangles");
    m->smoothing = arrayFrom<KelSmoothing>(state["smoothing"], count[5], "smoothing");
    m->lines = arrayFrom<KelElement>(state["lines"], count[6], "lines");
    m->linevertexidx = arrayFrom<uint32_t>(state["linevertexidx"], count[7], "line corners");
    m->linetexcoordidx = arrayFrom<uint32_t>(state["linetexcoordidx"], count[7], "line corners");
    m->pointsets = arrayFrom<KelElement>(state["pointsets"], count[8], "point sets");
    m->pointvertexidx = arrayFrom<uint32_t>(state["pointvertexidx"], count[9], "points");
    // A count whose array is missing counts nothing.
    const void* arrays[] = {m->vertices,  m->normals, m->texcoords,     m->facetnorms, m->triangles,
                            m->smoothing, m->lines,   m->linevertexidx, m->pointsets,  m->pointvertexidx};
    for (size_t i = 0; i < std::size(COUNTS); i++)
        m->*COUNTS[i] = arrays[i] || i == 0 ? count[i] : 0;
    // The polygons, then their corners, as many as the polygons hold.
    if (state.contains("polygons") && !state["polygons"].is_none()) {
        const size_t polygons = Held(state["polygons"]).size() / sizeof(KelPolygon);
        m->polygons = arrayFrom<KelPolygon>(state["polygons"], polygons, "polygons");
        m->polygoncount = countOf(polygons, "polygons");
        checkPolygons(m);
        m->polygoncorners = arrayFrom<uint32_t>(state["polygoncorners"], polygonCorners(m), "polygon corners");
    }

    const py::list objects = state["objects"];
    m->objects = objects.empty() ? nullptr : allocate<KelObject>(objects.size());
    for (py::handle item : objects) {
        const py::tuple o = py::reinterpret_borrow<py::tuple>(item);
        KelObject& object = m->objects[m->objectcount];
        object.name = stringFrom(o[0]);
        m->objectcount++;
        uint32_t KelObject::*const fields[] = {&KelObject::firsttriangle, &KelObject::trianglecount,
                                               &KelObject::firstline,     &KelObject::linecount,
                                               &KelObject::firstpointset, &KelObject::pointsetcount};
        for (size_t f = 0; f < std::size(fields); f++)
            object.*fields[f] = countOf(o[f + 1].cast<uint64_t>(), "elements");
    }
    // Groups are kept head first: each is put at the end of the list.
    KelGroup** tail = &m->groups;
    for (py::handle item : py::list(state["groups"])) {
        const py::tuple g = py::reinterpret_borrow<py::tuple>(item);
        KelGroup* group = allocate<KelGroup>(1);
        *tail = group;
        tail = &group->next;
        m->groupcount++;
        group->name = stringFrom(g[0]);
        group->material = countOf(g[1].cast<uint64_t>(), "materials");
        if (py::isinstance<py::tuple>(g[2])) {
            const py::tuple run = g[2];
            const uint32_t first = countOf(run[0].cast<uint64_t>(), "triangles");
            const uint32_t count = countOf(run[1].cast<uint64_t>(), "triangles");
            if (uint64_t(first) + count > MAX_ELEMENTS)
                fault("the state's group triangles are out of range");
            group->triangles = allocate<uint32_t>(count);
            adviseHugePages(group->triangles, count * sizeof(uint32_t));
            uint32_t* const to = group->triangles;
            py::gil_scoped_release unlocked;
            inParts(count, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; i++)
                    to[i] = first + uint32_t(i);
            });
            group->trianglecount = count;
            continue;
        }
        const size_t triangles = Held(g[2]).size() / sizeof(uint32_t);
        group->triangles = arrayFrom<uint32_t>(g[2], triangles, "group triangles");
        group->trianglecount = countOf(triangles, "triangles");
    }
    if (!state["materials"].is_none()) {
        const py::list materials = state["materials"];
        m->materials = allocate<KelMaterial>(materials.size());
        for (py::handle item : materials) {
            const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            KelMaterial& material = m->materials[m->materialcount];
            m->materialcount++;
            materialFrom(pair[1], &material);
            std::free(material.name);
            material.name = stringFrom(pair[0]);
        }
        if (m->materialcount == 0 || !m->materials[0].name)
            fault("the state's first material has no name");
    }
    return assembly.finish();
}

std::unique_ptr<Model> copyOf(py::object self)
{
    return modelOf(stateOf(self, Form::VIEWS));
}

// The model as pickle and copy take it apart (copyreg's form: a new
// object of the class, then __setstate__), its arrays as PickleBuffer
// objects for protocol 5 on, else as bytes.
py::tuple reduce(py::object self, int protocol)
{
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                          stateOf(self, protocol >= 5 ? Form::PICKLE_BUFFERS : Form::BYTES));
}

// ---- from_arrays -------------------------------------------------------

// `value` as a C-ordered array of T of `width` columns (or one dimension
// when width is 0); integers must come as integers.
template <class T>
py::array_t<T, py::array::c_style> asArray(py::handle value, size_t width, const char* name, bool integers)
{
    py::object numpy = py::module_::import("numpy");
    py::array given = numpy.attr("asarray")(value);
    const char kind = given.dtype().kind();
    if (integers ? kind != 'i' && kind != 'u' && !(given.size() == 0) : kind != 'f' && kind != 'i' && kind != 'u')
        fault(std::string(name) + " must be an array of " + (integers ? "integers" : "numbers"));
    const bool shaped = width ? given.ndim() == 2 && size_t(given.shape(1)) == width : given.ndim() == 1;
    if (!shaped && !(given.size() == 0))
        fault(std::string(name) + " must have the shape " + (width ? "(n, " + std::to_string(width) + ")" : "(n,)"));
    auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(given);
    if (!array)
        throw py::error_already_set();
    if (given.size() == 0)
        return py::array_t<T, py::array::c_style>(width ? std::vector<size_t>{0, width} : std::vector<size_t>{0});
    return array;
}

// A 1-based vector array of the rows given, slot 0 zero.
float* vectorsFrom(const py::array_t<float, py::array::c_style>& rows, size_t width)
{
    const size_t count = size_t(rows.shape(0));
    float* array = allocate<float>(width * (count + 1));
    if (count)
        std::memcpy(array + width, rows.data(), width * count * sizeof(float));
    return array;
}

// The 0-based indices given as the 1-based field of every corner: -1 (or
// no array) for none where none is allowed.
void cornersFrom(KelModel* m, const py::array_t<int64_t, py::array::c_style>& rows, size_t offset, uint32_t count,
                 const char* name, bool noneAllowed)
{
    if (size_t(rows.shape(0)) != m->trianglecount)
        fault(std::string(name) + " must have a row for each face");
    const int64_t* index = rows.data();
    for (uint32_t t = 0; t < m->trianglecount; t++) {
        uint32_t* field = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&m->triangles[t]) + offset);
        for (int k = 0; k < 3; k++, index++) {
            if (*index >= int64_t(count) || *index < (noneAllowed ? -1 : 0))
                fault(std::string(name) + " holds " + std::to_string(*index) + ", out of range");
            field[k] = uint32_t(*index + 1);
        }
    }
}

std::unique_ptr<Model> fromArrays(py::handle verticesGiven, py::handle facesGiven, py::handle normalsGiven,
                                  py::handle texcoordsGiven, py::handle colorsGiven, py::handle cornerNormalsGiven,
                                  py::handle cornerTexcoordsGiven, py::handle triangleMaterialsGiven,
                                  py::handle materialsGiven, py::handle groupsGiven, py::handle objectsGiven,
                                  py::handle pathGiven, py::handle mtllibGiven)
{
    Assembly assembly;
    KelModel* m = assembly.model;
    m->path = copyString(fsencode(pathGiven));
    m->mtllib = mtllibGiven.is_none() ? nullptr : copyString(fsencode(mtllibGiven));

    const auto vertices = asArray<float>(verticesGiven, 3, "vertices", false);
    m->vertices = vectorsFrom(vertices, 3);
    m->vertexcount = countOf(size_t(vertices.shape(0)), "vertices");
    if (!colorsGiven.is_none()) {
        const auto colors = asArray<float>(colorsGiven, 3, "colors", false);
        if (colors.shape(0) != vertices.shape(0))
            fault("colors must have a row for each vertex");
        m->colors = vectorsFrom(colors, 3);
    }

    const auto faces = asArray<int64_t>(facesGiven, 3, "faces", true);
    const uint32_t triangles = countOf(size_t(faces.shape(0)), "faces");
    m->triangles = allocate<KelTriangle>(triangles);
    m->trianglecount = triangles;
    cornersFrom(m, faces, offsetof(KelTriangle, vertexidx), m->vertexcount, "faces", false);

    // Normals and texture coordinates: per corner through their own
    // indices, or one per vertex, through the faces.
    struct Attribute {
        py::handle rows, corners;
        const char* name;
        const char* cornerName;
        size_t width, offset;
        float* KelModel::*array;
        uint32_t KelModel::*count;
    };
    const Attribute attributes[] = {
        {normalsGiven, cornerNormalsGiven, "normals", "corner_normals", 3, offsetof(KelTriangle, normalidx),
         &KelModel::normals, &KelModel::normalcount},
        {texcoordsGiven, cornerTexcoordsGiven, "texcoords", "corner_texcoords", 2, offsetof(KelTriangle, texcoordidx),
         &KelModel::texcoords, &KelModel::texcoordcount},
    };
    for (const Attribute& a : attributes) {
        if (a.rows.is_none()) {
            if (!a.corners.is_none())
                fault(std::string(a.cornerName) + " needs " + a.name);
            continue;
        }
        const auto rows = asArray<float>(a.rows, a.width, a.name, false);
        m->*a.array = vectorsFrom(rows, a.width);
        m->*a.count = countOf(size_t(rows.shape(0)), a.name);
        if (!a.corners.is_none()) {
            cornersFrom(m, asArray<int64_t>(a.corners, 3, a.cornerName, true), a.offset, m->*a.count, a.cornerName,
                        true);
            continue;
        }
        if (rows.shape(0) != vertices.shape(0))
            fault(std::string(a.name) + " must have a row for each vertex, or come with " + a.cornerName);
        for (uint32_t t = 0; t < m->trianglecount; t++)
            std::memcpy(reinterpret_cast<char*>(&m->triangles[t]) + a.offset, m->triangles[t].vertexidx,
                        sizeof m->triangles[t].vertexidx);
    }

    // Materials: "default" first, as in every model with a library; the
    // indices given (into the list given) shift by one when it is put
    // before the list.
    uint32_t shift = 0;
    if (!materialsGiven.is_none()) {
        const py::list given = py::list(py::reinterpret_borrow<py::object>(materialsGiven));
        const bool hasDefault = !given.empty() && std::string(py::str(given[0].attr("name"))) == DEFAULT_NAME;
        shift = hasDefault ? 0 : 1;
        m->materials = allocate<KelMaterial>(given.size() + shift);
        // Each record is counted before it is filled, so that kelDestroy
        // releases what a failing one holds.
        if (shift) {
            m->materialcount = 1;
            materialFrom(pythonPart("DEFAULT_MATERIAL"), &m->materials[0]);
        }
        for (py::handle material : given) {
            m->materialcount++;
            materialFrom(material, &m->materials[m->materialcount - 1]);
        }
    }
    const uint64_t materialsNamed = m->materials ? m->materialcount - shift : 1;
    auto materialIndex = [&](int64_t given, const char* name) {
        if (given < 0 || uint64_t(given) >= materialsNamed)
            fault(std::string(name) + " holds " + std::to_string(given) + ", out of range of materials");
        return uint32_t(given + shift);
    };
    if (!triangleMaterialsGiven.is_none()) {
        const auto ids = asArray<int64_t>(triangleMaterialsGiven, 0, "triangle_materials", true);
        if (size_t(ids.shape(0)) != m->trianglecount)
            fault("triangle_materials must have an entry for each face");
        for (uint32_t t = 0; t < m->trianglecount; t++)
            m->triangles[t].material = materialIndex(ids.data()[t], "triangle_materials");
    }

    // Groups: every face in exactly one; "default" at the end of the list
    // when not given, holding the faces of no group given.
    std::vector<uint8_t> grouped(m->trianglecount);
    KelGroup** tail = &m->groups;
    auto addGroup = [&](const std::string& name) {
        for (const KelGroup* g = m->groups; g; g = g->next)
            if (name == g->name)
                fault("two groups are named " + std::string(py::repr(text(name.c_str()))));
        KelGroup* group = allocate<KelGroup>(1);
        *tail = group;
        tail = &group->next;
        m->groupcount++;
        group->name = copyString(name);
        return group;
    };
    if (!groupsGiven.is_none())
        for (py::handle given : py::list(py::reinterpret_borrow<py::object>(groupsGiven))) {
            KelGroup* group = addGroup(encodeName(given.attr("name")));
            group->material = materialIndex(given.attr("material").cast<int64_t>(), "a group's material");
            const auto list = asArray<int64_t>(given.attr("triangles"), 0, "a group's triangles", true);
            group->triangles = allocate<uint32_t>(size_t(list.shape(0)));
            for (py::ssize_t i = 0; i < list.shape(0); i++) {
                const int64_t t = list.data()[i];
                if (t < 0 || t >= int64_t(m->trianglecount) || grouped[size_t(t)]++)
                    fault("a face is in no group or in more than one, or out of range: " + std::to_string(t));
                group->triangles[group->trianglecount++] = uint32_t(t);
            }
        }
    if (!kelFindGroup(m, DEFAULT_NAME)) {
        KelGroup* fallback = addGroup(DEFAULT_NAME);
        fallback->triangles = allocate<uint32_t>(m->trianglecount);
        for (uint32_t t = 0; t < m->trianglecount; t++)
            if (!grouped[t])
                fallback->triangles[fallback->trianglecount++] = t;
        if (fallback->trianglecount)
            fallback->material = m->triangles[fallback->triangles[0]].material;
    } else {
        for (uint32_t t = 0; t < m->trianglecount; t++)
            if (!grouped[t])
                fault("a face is in no group or in more than one, or out of range: " + std::to_string(t));
    }

    // Objects: consecutive runs of the faces, in order.
    if (!objectsGiven.is_none()) {
        const py::list objects = py::list(py::reinterpret_borrow<py::object>(objectsGiven));
        m->objects = objects.empty() ? nullptr : allocate<KelObject>(objects.size());
        for (py::handle given : objects) {
            KelObject& object = m->objects[m->objectcount];
            object.name = copyString(encodeName(given.attr("name")));
            m->objectcount++;
            const py::object run = given.attr("triangles");
            if (run.attr("step").cast<int64_t>() != 1 && py::len(run) > 1)
                fault("an object's triangles must be a range of step 1");
            const int64_t first = run.attr("start").cast<int64_t>();
            if (py::len(run) && first < 0)
                fault("an object's triangles must be a range of faces");
            object.firsttriangle = py::len(run) ? countOf(size_t(first), "faces") : 0;
            object.trianglecount = countOf(py::len(run), "faces");
            if (py::len(given.attr("lines")) || py::len(given.attr("point_sets")))
                fault("an object of from_arrays holds faces only");
        }
        // An empty run starts where the object before it ends.
        uint32_t next = 0;
        for (uint32_t i = 0; i < m->objectcount; i++) {
            if (m->objects[i].trianglecount == 0)
                m->objects[i].firsttriangle = next;
            next = m->objects[i].firsttriangle + m->objects[i].trianglecount;
        }
    }
    return assembly.finish();
}

}  // namespace

void checkModel(const KelModel* model)
{
    if (!model->vertices || !model->path || (model->trianglecount && !model->triangles) ||
        (model->objectcount && !model->objects) || (model->linecount && (!model->lines || !model->linevertexidx)) ||
        (model->pointsetcount && (!model->pointsets || !model->pointvertexidx)) ||
        (model->smoothingcount && !model->smoothing) || (model->polygoncount && !model->polygons))
        fault("the model lacks an array its counts need");
    checkTriangles(model);
    checkRecords(model);
    checkPolygons(model);
}

void defineBuild(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def_static("from_arrays", &fromArrays, py::arg("vertices"), py::arg("faces"), py::arg("normals") = py::none(),
                   py::arg("texcoords") = py::none(), py::arg("colors") = py::none(), py::kw_only(),
                   py::arg("corner_normals") = py::none(), py::arg("corner_texcoords") = py::none(),
                   py::arg("triangle_materials") = py::none(), py::arg("materials") = py::none(),
                   py::arg("groups") = py::none(), py::arg("objects") = py::none(), py::arg("path") = "",
                   py::arg("mtllib") = py::none(),
                   "A new model of the arrays given, copied: vertices (n, 3); faces (t, 3), 0-based rows of\n"
                   "vertices; normals (k, 3) and texcoords (k, 2), one per vertex (k = n), or per corner\n"
                   "through corner_normals / corner_texcoords ((t, 3), 0-based rows, -1 for none; OBJ\n"
                   "gives a face all or none, so save writes a face with a -1 among them without any);\n"
                   "colors (n, 3), one per vertex. materials is a list of kel.Material; the model's\n"
                   "materials are that list, with kel.DEFAULT_MATERIAL put first unless its first is\n"
                   "named \"default\", and triangle_materials (t,) and each group's material index the list\n"
                   "given. groups (kel.Group: name, material, triangles) hold each face at most once; the\n"
                   "faces of none are in the group \"default\". objects (kel.Object) are consecutive runs\n"
                   "of the faces, in order. mtllib names the library save writes. Raises ValueError for\n"
                   "an array of the wrong shape or an index out of range.");
    cls.def("copy", &copyOf, "A new model equal to this one, field for field (as copy.copy and copy.deepcopy make).");
    cls.def(py::pickle([](py::object self) { return stateOf(self, Form::BYTES); }, &modelOf));
    cls.def("__reduce_ex__", &reduce, py::arg("protocol"));
    cls.def("__copy__", &copyOf);
    cls.def(
        "__deepcopy__", [](py::object self, py::handle) { return copyOf(self); }, py::arg("memo"));
}

}  // namespace kelpy
