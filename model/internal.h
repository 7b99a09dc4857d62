// Private plumbing shared by the library's files: checked preconditions,
// checked allocation, string copies and the directory part of a path.
// Nothing here is part of the public interface in kel.h: it lives in the
// namespace kelcore, so that the library defines no global name of its own
// beside kel.h's.
#pragma once

#include "kel.h"

#include <cstddef>
#include <cstdint>

namespace kelcore {

// A precondition that holds in every build type, NDEBUG included. A failed
// one prints "file:line: function: Assertion `expr' failed." to standard
// error and aborts.
[[noreturn]] void kelAssertFail(const char* expr, const char* file, int line, const char* function);
#define KEL_ASSERT(expr) ((expr) ? (void)0 : ::kelcore::kelAssertFail(#expr, __FILE__, __LINE__, __func__))

// Allocates count * size bytes with malloc. The product is checked before it
// is formed; an overflow or an exhausted heap ends the process with a message
// rather than handing back a pointer that is too small or null.
void* kelAllocArray(size_t count, size_t size);

// Allocates a 1-based vector array of `count` elements of `width` floats,
// that is (count + 1) * width floats; element 0 is zero-filled.
float* kelAllocVectors(size_t count, size_t width);

// The size of a huge page on the machines the library knows (2 MiB).
constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

// The readers fill their fresh memory (a file's text, the model's arrays)
// in huge pages only on at least this many threads. Huge pages save most
// of the page faults of fresh memory, but the kernel clears each one in
// front of the thread that first writes it, and on a machine that hands
// its free memory back to its host (a virtual machine with free page
// reporting) huge pages often come back from the host at a far higher
// price than small pages cost. Measured in paired whole-process reads,
// median: one core, 1M triangles v/vt/vn (61 MB of arrays) 0.181 s in
// small pages against 0.235 s in huge ones; 10M triangles (515 MB) one core
// 1.46 s against 2.65 s, two cores 0.89 s against 1.40 s, four 0.74 s
// against 0.85 s, eight 0.51 s against 0.55 s; from eight threads on the
// clearing is spread over enough cores that huge pages pay (fifteen cores
// 0.20 s against 0.32 s).
constexpr uint32_t HUGE_PAGE_THREADS = 8;
// On fewer threads, a file's text of at most this size is still read into
// huge pages: 1M triangles v/vt/vn (105 MB of text, 61 MB of arrays) read
// on one core in 0.286 s with the text in huge pages and the arrays in
// small ones, 0.375 s with both in small pages and 0.235 s to 0.334 s with
// both in huge ones; 10M triangles (406 MB of text) 1.27 s with the text in
// small pages against 1.86 s in huge ones.
constexpr size_t HUGE_PAGE_FEW_THREADS_TEXT_BYTES = size_t(256) << 20;

// Asks the system for huge pages over the part of [block, block + bytes)
// that whole huge pages cover, when the block is large enough (four huge
// pages) for that to save page faults. Only advice: where it is refused or
// unknown, nothing changes.
void kelAdviseHugePages(void* block, size_t bytes);

// Asks the system to make the pages that [block, block + bytes) covers
// whole, ready to be written, in one call rather than a fault per page
// (MADV_POPULATE_WRITE). Only advice: where it is refused or unknown,
// nothing changes, and the pages come as they are first written.
void kelPrefaultPages(void* block, size_t bytes);

// A private copy of `text`, allocated with malloc.
char* kelCopyString(const char* text);

// A private copy of the first `length` bytes of `text`, with a terminator.
char* kelCopyString(const char* text, size_t length);

// A new group named `name` (a private copy) at the head of the model's
// list, with material 0 and no triangles; groupcount grows by one. The
// caller has made sure that no group has that name yet.
KelGroup* kelPrependGroup(KelModel* model, const char* name);

// Releases the model's materials with their names, texture names and extra
// lines, and leaves it with none (materials NULL, materialcount 0).
void kelReleaseMaterials(KelModel* model);

// Gives a material the defaults kel.h notes at its fields, no name and no
// strings (material.cpp).
void kelInitMaterial(KelMaterial* material);

// Gives a texture map the defaults kel.h notes at its fields: no file, no
// options given.
void kelInitTextureMap(KelTextureMap* map);

// Releases the strings one material owns, leaving the record itself.
void kelReleaseMaterial(KelMaterial* material);

// The directory part of `path`: up to and including its last '/', or the
// empty string when it has none. Only '/' separates directories. The caller
// frees the result.
char* kelDirName(const char* path);

// The path of `name` in the directory of `path`: kelDirName(path) followed
// by `name` as it stands. The caller frees the result.
char* kelPathBeside(const char* path, const char* name);

// The readers' allocation (reader_memory.cpp). Unlike kelAllocArray it never ends the process: an
// overflowing size or an exhausted heap gives null, which the readers
// answer with KEL_ERROR_MEMORY.
void* kelTryAlloc(size_t count, size_t size);
void* kelTryRealloc(void* block, size_t count, size_t size);
char* kelTryCopy(const char* text, size_t length);
// A 1-based vector array as kelAllocVectors makes it, or null.
float* kelTryVectors(size_t count, size_t width);

// One request of the readers' allocation for memory taken from the system
// some other way (a mapping): counted as the others are, and false when a
// test made it fail.
bool kelAllocationAllowed();

// For tests: makes the nth request to the four above from now on fail (0:
// none), and counts the requests made so far.
void kelFailAllocationForTesting(uint64_t nth);
uint64_t kelAllocationCountForTesting();

// Where corner k of a polygon stands among its triangles (kel.h, at
// KelModel.polygoncorners): its slot, 3 * triangle + corner from the
// polygon's first triangle. `corners` is the polygon's own part of
// polygoncorners, or null when the model has none and every polygon is its fan.
inline uint64_t kelPolygonSlot(const uint32_t* corners, uint32_t k)
{
    if (corners)
        return corners[k];
    return k < 2 ? k : 3 * uint64_t(k - 2) + 2;
}

// The fan's slots exceed a uint32_t beyond this many corners.
constexpr uint32_t KEL_POLYGON_MAX_SLOTTED_CORNERS = uint32_t((uint64_t(UINT32_MAX) + 1) / 3);

// Releases polygoncorners when every slot in it is the fan's, so that the
// array exists exactly when some polygon's corners stand elsewhere
// (polygon_record.cpp).
void kelSettlePolygonCorners(KelModel* model);

// Reverses the corners of every polygon after kelFlipWinding swapped corners
// 0 and 2 of every triangle, so that each still names its triangles' corners
// (polygon_record.cpp).
void kelReversePolygons(KelModel* model);

// Leaves out of the record the polygons whose corners name fewer than three
// distinct vertices (after kelMergeVertices); their triangles stay.
void kelDropCollapsedPolygons(KelModel* model);

}  // namespace kelcore
