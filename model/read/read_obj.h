// The records of one read of an OBJ text, which the reading core's files
// share: read_obj.cpp holds the recipe, first_pass.cpp and second_pass.cpp
// the two passes over each chunk, layout.cpp what lies between them (the
// notes replayed in file order, which place every chunk's elements, and
// the arrays at their final size) and what follows them, names.cpp the
// groups and materials by name, polygons.cpp the cut of faces that are not
// convex. Nothing here is part of the public interface.
#pragma once

#include "reader.h"
#include "scanner.h"
#include "windows.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelread {

// The progress callback is called about every this many bytes read.
constexpr size_t PROGRESS_STEP_BYTES = size_t(1) << 20;

// ---- growable lists that report running out of memory ----------------------

template <typename T>
struct List {
    T* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    bool push(const T& item)
    {
        if (count == capacity) {
            const size_t larger = capacity ? 2 * capacity : 16;
            T* grown = static_cast<T*>(kelTryRealloc(items, larger, sizeof(T)));
            if (!grown)
                return false;
            items = grown;
            capacity = larger;
        }
        items[count++] = item;
        return true;
    }
    void release()
    {
        std::free(items);
        *this = List{};
    }
};

// ---- keywords ---------------------------------------------------------------

enum Keyword {
    WORD_OTHER,
    WORD_V,
    WORD_VN,
    WORD_VT,
    WORD_VP,
    WORD_V_UNKNOWN,
    WORD_F,
    WORD_G,
    WORD_MTLLIB,
    WORD_USEMTL,
    WORD_O,
    WORD_S,
    WORD_L,
    WORD_P
};

inline bool isWord(KelSpan word, const char* keyword, size_t length)
{
    return word.length == length && std::memcmp(word.text, keyword, length) == 0;
}

// Keywords are whole words. Of the words beginning with "v", those that are
// none of v, vn, vt and vp are unknown tokens; every other word is a line
// the reader does not use. Inlined into both passes, where it runs once per
// word.
[[gnu::always_inline]] inline Keyword classify(KelSpan word)
{
    switch (word.text[0]) {
    case 'v':
        if (word.length == 1)
            return WORD_V;
        if (word.length == 2 && word.text[1] == 'n')
            return WORD_VN;
        if (word.length == 2 && word.text[1] == 't')
            return WORD_VT;
        if (word.length == 2 && word.text[1] == 'p')
            return WORD_VP;
        return WORD_V_UNKNOWN;
    case 'f': return word.length == 1 || isWord(word, "fo", 2) ? WORD_F : WORD_OTHER;
    case 'g': return word.length == 1 ? WORD_G : WORD_OTHER;
    case 'm': return isWord(word, "mtllib", 6) ? WORD_MTLLIB : WORD_OTHER;
    case 'u': return isWord(word, "usemtl", 6) ? WORD_USEMTL : WORD_OTHER;
    case 'o': return word.length == 1 ? WORD_O : WORD_OTHER;
    case 's': return word.length == 1 ? WORD_S : WORD_OTHER;
    case 'l': return word.length == 1 ? WORD_L : WORD_OTHER;
    case 'p': return word.length == 1 ? WORD_P : WORD_OTHER;
    default: return WORD_OTHER;
    }
}

// ---- what the passes note per chunk -------------------------------------------

// A "g" line the counting pass met, and the triangles it counted after it, up
// to the next "g" line of its chunk.
struct GroupEvent {
    uint64_t at;   // the place of the word "g" in the text (placeOf)
    KelSpan name;  // the rest of the line, joins included (a copy, in windows)
    uint64_t triangles;
    uint32_t group;   // the group's number in creation order, set by the replay
    uint32_t offset;  // its first entry in the group's list, set by the replay
};

struct LibraryEvent {
    KelSpan rest;   // a copy, in windows
    uint32_t line;  // within the chunk, from 1
};

// A group's material as a "g" or "usemtl" line set it, replayed in order.
struct Assignment {
    uint32_t group;
    uint32_t material;
};

// A face of more than three corners that was stored whole: its fan is the
// triangles first .. first + count - 1. Laid out as KelPolygon is once
// count becomes the corner count, so that the list can become the model's.
struct Polygon {
    uint32_t first;
    uint32_t count;
};

// A polygon of the chunk that was cut by ear clipping: its corners' slots
// (see KelModel.polygoncorners) are slots[firstSlot ..] of its chunk.
struct PolygonCut {
    uint32_t polygon;  // in the chunk's list
    size_t firstSlot;
};

// An "o" or "s" line the filling pass met, at the elements stored before it.
struct ObjectEvent {
    KelSpan name;  // the rest of the line
    uint32_t triangle, line, pointset;
};
struct SmoothingEvent {
    uint32_t triangle;
    uint32_t group;
};

// Where the filling pass stores a chunk's "l" and "p" statements, and where
// its slice of those arrays ends.
struct ElementCursor {
    uint32_t line = 0, lineLimit = 0;
    uint32_t corner = 0, cornerLimit = 0;
    uint32_t pointset = 0, pointsetLimit = 0;
    uint32_t point = 0, pointLimit = 0;
};

struct Chunk {
    const char* begin;
    const char* end;
    const char* textStart;         // the text in memory this pass reads: the whole text, or the window
    const char* textEnd;           // after a byte order mark (its bytes go on past `end`)
    KelWindow* window = nullptr;   // in windows: the window that reads the chunk during a pass
    uint64_t start = 0, stop = 0;  // in windows: the chunk's part of the file

    // Counting pass.
    uint64_t vertices = 0, normals = 0, texcoords = 0, triangles = 0;
    uint64_t leadTriangles = 0;                   // before the chunk's first "g" line
    uint32_t lines = 0;                           // line feeds read
    uint64_t polylines = 0, polylineCorners = 0;  // "l" statements and their words
    uint64_t pointsets = 0, points = 0;           // "p" statements and their words
    List<GroupEvent> groups;
    List<LibraryEvent> libraries;
    bool usesMaterial = false;    // a "usemtl" line, the last one in lastMaterial
    KelSpan lastMaterial{};       // in windows, a copy once the pass is done (materialCopy)
    uint64_t lastMaterialAt = 0;  // its place (placeOf)
    bool fatal = false;           // an unknown token ended the pass
    KelSpan fatalWord{};          // in windows, a copy (names)
    uint32_t fatalLine = 0;
    bool consistent = false;  // ended right at the next chunk's start
    bool outOfMemory = false;

    // Placement, from the replay.
    uint64_t vertexBase = 0, normalBase = 0, texcoordBase = 0, triangleBase = 0;
    uint32_t lineBase = 0;
    uint64_t polylineBase = 0, polylineCornerBase = 0, pointsetBase = 0, pointBase = 0;
    uint32_t startGroup = 0;
    uint32_t leadOffset = 0;
    KelSpan startMaterial{};
    bool startsWithMaterial = false;

    // Filling pass.
    bool fillUsesMaterial = false;  // a "usemtl" line, the last one at fillMaterial
    uint64_t fillMaterial = 0;      // the place of the rest of its last "usemtl" line
    KelMessageLog log;
    List<Assignment> assignments;
    List<Polygon> polygons;
    List<PolygonCut> cuts;  // of them, those not cut as their fan
    List<uint32_t> slots;
    ElementCursor elements;
    List<ObjectEvent> objects;
    List<SmoothingEvent> smoothing;
    List<char*> names;             // copies of names read from a window, which moves on
    char* materialCopy = nullptr;  // the last "usemtl" line's rest, copied from a window
    bool disagrees = false;
};

void releaseChunk(Chunk* chunk);

// ---- the groups and materials by name (names.cpp) ----------------------------------

// A group in the order the file made them, with the room of its list and
// how far the sequential filling pass has filled it.
struct GroupInfo {
    KelGroup* group;
    uint64_t capacity;
    uint32_t filled;
};

// The groups by name, while the file is read: an open-addressing table that
// finds a group in constant time, so that files naming many thousands of
// groups read in linear time.
struct GroupIndex {
    uint32_t* slots = nullptr;  // group numbers + 1; 0: a free slot
    size_t mask = 0;
    List<GroupInfo> infos;
};

// The slot that holds `name`, or the free slot where it would go.
uint32_t* slotOf(const GroupIndex& index, const char* name);

// The number of the group `name` (a string the index takes over), made at
// the head of the model's list when the file has not named it before.
// False when memory runs out; `name` is released then.
bool addGroup(KelModel* model, GroupIndex* index, char* name, uint32_t* number);

// Material indices sorted by name and, among equal names, by index: a binary
// search finds what kelFindMaterial finds (the lowest index of the name).
struct MaterialIndex {
    uint32_t* sorted = nullptr;
    uint32_t count = 0;
};

bool indexMaterials(const KelModel* model, MaterialIndex* index);

// The lowest index of the material `name`, or false when none has it.
bool findMaterial(const KelModel* model, const MaterialIndex& index, const char* name, uint32_t* material);

// ---- one read ---------------------------------------------------------------------------

struct Read {
    Read(KelReadContext* context, const char* text, size_t size, uint32_t threads)
        : context(context), text(text), textEnd(text + size), textBytes(size), threads(threads)
    {
    }

    KelReadContext* context;
    const char* text;  // the text in memory; null in windows
    const char* textEnd;
    uint64_t textBytes;  // the whole text's bytes
    uint32_t threads;
    KelWindow* windows = nullptr;  // the file a window at a time, one per thread; null: the text is whole
    uint64_t nextWindowReport =
        PROGRESS_STEP_BYTES;  // in windows: the bytes read at the calling thread's next progress call
    bool overran = false;     // in windows, the second of two passes read on past a window's cut
    KelModel* model = nullptr;

    Chunk* chunks = nullptr;
    size_t chunkCount = 0;
    bool chunked = false;  // several chunks, each placed by prefix sums

    // One pass over a text read whole (see read_obj.cpp): the filling pass
    // alone, into arrays reserved at the most the text can hold. It gives
    // way to the two passes (`needsTwoPasses`) wherever it could read
    // otherwise than they do.
    bool onePass = false;
    bool needsTwoPasses = false;
    bool usedMaterial = false;      // a "usemtl" line met: a later "mtllib" line needs the two passes
    uint32_t reserved = 0;          // the elements of each kind the reserved arrays hold
    KelResult passResult = KEL_OK;  // a failure reported while a library was read in the pass

    GroupIndex groups;
    MaterialIndex materials;
    KelMessageLog log;  // messages of the replay, then of every chunk
    std::mutex colorLock;
    std::atomic<uint64_t> scanned{0};  // bytes read by both passes
    std::atomic<bool> outOfMemory{false};
};

// Counts read bytes and, on the calling thread, tells the progress callback.
// False once the read is cancelled.
bool reportProgress(Read* read, size_t bytes, bool callingThread);

// Reads through a chunk's text, with the progress steps.
struct Walk {
    Read* read;
    KelScanner scanner;
    const char* nextReport;
    const char* reported;
    bool callingThread;

    // False when the read was cancelled.
    bool step()
    {
        if (scanner.cur < nextReport)
            return true;
        const bool going = reportProgress(read, size_t(scanner.cur - reported), callingThread);
        reported = scanner.cur;
        nextReport = scanner.cur + PROGRESS_STEP_BYTES;
        return going;
    }
    void finish(const char* end)
    {
        if (end > reported)
            read->scanned += uint64_t(end - reported);
        reported = end;
    }
};

// Where `p`, a byte of the text in memory, stands in the whole text: the
// same for every window of a file, so that the two passes over a file read
// in windows meet the counting pass's notes at their places.
inline uint64_t placeOf(const Read& read, const Chunk& chunk, const char* p)
{
    return chunk.window ? chunk.window->offset + uint64_t(p - chunk.window->buffer) : uint64_t(p - read.text);
}

// A span of the window a pass reads as a copy of its own, listed in the
// chunk's names (released with the chunk), for a note that is read after
// the window moved on; the span itself for a text in memory. False when
// memory runs out.
bool keepSpan(Chunk* chunk, KelSpan* span);

// The next window of a file read in windows, once a pass has read the
// window to its cut: the chunk becomes the new window up to its cut and the
// walk goes on at its start. False at the file's end, and when the file
// cannot be read on (the window tells why).
bool slideWindow(Read* read, Chunk* chunk, Walk* walk);

// The chunk's text: the window as it stands, up to its cut.
void startWindow(Chunk* chunk);

inline Walk startWalk(Read* read, const Chunk& chunk, uint32_t line, bool callingThread)
{
    Walk walk{read, {}, chunk.begin + PROGRESS_STEP_BYTES, chunk.begin, callingThread};
    kelScanStart(&walk.scanner, chunk.begin, chunk.textEnd, line);
    return walk;
}

// At the top of a pass's loop: skips to the next word; false when the
// chunk is done, with `consistent` telling whether it ended right at the
// next chunk's start.
inline bool nextWordStarts(const Chunk& chunk, KelScanner* scanner, bool* consistent)
{
    if (!kelScanToWord(scanner)) {
        *consistent = chunk.end == chunk.textEnd;
        return false;
    }
    if (scanner->cur >= chunk.end) {
        *consistent = scanner->cur == chunk.end;
        return false;
    }
    return true;
}

// ---- the steps of the recipe ---------------------------------------------------------

// first_pass.cpp: counts the chunk's elements and notes its group,
// "mtllib" and "usemtl" lines.
void kelFirstPass(Read* read, Chunk* chunk, bool callingThread);

// layout.cpp: creates the groups, reads the libraries and places every
// chunk, in file order; then sizes the model's counts and the groups' lists.
KelResult replay(Read* read);

// layout.cpp: every array of the model and every group's list at its final
// size, and the materials' index.
KelResult allocateArrays(Read* read);

// layout.cpp, for one pass: the default group, the materials' index, and
// the model's arrays reserved at the most elements of each kind the text
// can hold (untouched memory costs nothing until it is filled). Sets
// `needsTwoPasses` when the system does not give that much room.
KelResult reserveArrays(Read* read);

// layout.cpp, for one pass: the library of an "mtllib" line the pass met on
// `line`, read as the replay reads it, and the materials' index again.
KelResult readLibraryNow(Read* read, KelSpan rest, uint32_t line);

// layout.cpp, for one pass: makes room for more entries in the list of the
// group `group`. False when memory runs out.
bool growGroupList(Read* read, uint32_t group);

// layout.cpp, after one pass: the model's arrays cut to what was stored.
KelResult trimArrays(Read* read);

// second_pass.cpp: fills the chunk's slice of the arrays.
void kelSecondPass(Read* read, Chunk* chunk, bool callingThread);

// polygons.cpp: cuts again the chunk's faces whose fan is not the right cut.
void cutPolygons(Read* read, Chunk* chunk);

// polygons.cpp: every chunk's polygons, in file order, as the model's
// record of them. False when memory runs out.
bool keepPolygons(Read* read);

// layout.cpp: gives every group its count and its material, and back the
// room of skipped faces.
void finishGroups(Read* read);

// layout.cpp: a count within the records' limits: kelReadOBJ stops
// counting there, kelLoadOBJ fails.
KelResult checkCount(Read* read, uint64_t count, const char* what, uint32_t* stored);

// ---- objects, smoothing groups, lines and points (elements.cpp) ---------------------

// Counting pass: counts an "l" or "p" statement and its words.
void countElement(Chunk* chunk, KelScanner* scanner, Keyword keyword);

// Replay: places the chunk's statements after those of the chunks before
// it; `totals` holds the sums so far.
void placeElements(Chunk* chunk, Chunk* totals);

// After the replay: the model's counts of them, and their arrays.
KelResult sizeElements(Read* read, const Chunk& totals);
KelResult allocateElements(Read* read);

// Filling pass. `vertices` and `texcoords` are the elements met so far, for
// negative indices; `triangle` the next triangle record.
void startElements(const Read& read, Chunk* chunk);
void readObject(Chunk* chunk, KelScanner* scanner, uint32_t triangle);
void readSmoothing(Read* read, Chunk* chunk, KelScanner* scanner, uint32_t triangle);
void readElement(Read* read, Chunk* chunk, KelScanner* scanner, Keyword keyword, uint64_t vertices, uint64_t texcoords,
                 uint32_t material);
// True when the chunk stored exactly the statements the counting pass counted.
bool elementsAgree(const Chunk& chunk);

// ---- what kelLoadOBJ cannot read whole (unread.cpp) ---------------------------------

// Logs the warning `format` about line `line` (its placeholders the file's
// label, the line, and `word` as a message shows it unless it is null);
// false when memory runs out.
bool logUnread(Read* read, Chunk* chunk, const char* format, uint32_t line, const KelSpan* word);

// The word that stands next on line `line`, the line of a statement the
// scanner has read (a reference that does not read may leave it at the
// next line's start, which is no longer that line), when it is one that no
// statement reads there (no keyword, no comment) and that the pass would
// skip with the rest of the line.
bool wordLeftOnLine(const KelScanner& scanner, uint32_t line, KelSpan* word);

// Skips the line of `word`, a word that begins no statement the reader
// reads ("#", "vp" and every other one), and for kelLoadOBJ warns about
// what the line held: bytes that cannot be text, a statement the library
// does not model, or words a statement before them left (numbers that a
// "v" or "vt" line has beyond its own are dropped without a word).
void skipUnread(Read* read, Chunk* chunk, KelScanner* scanner, KelSpan word);

// After the filling pass: the objects and smoothing changes from every
// chunk's lines in file order, and the arrays at what was stored.
KelResult finishElements(Read* read);

}  // namespace kelread
