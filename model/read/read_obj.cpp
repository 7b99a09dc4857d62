// kelReadOBJ, and the reading core that it shares with kelLoadOBJ and
// kelLoadOBJMemory: an OBJ text in memory read in two passes. This file is
// the recipe; read_obj.h names the records and the files of its steps.
//
// The text is cut into chunks at line starts. The counting pass (kelFirstPass)
// counts each chunk's elements and notes its group, "mtllib" and "usemtl"
// lines; the notes are then replayed in file order, which creates the
// groups, reads the material libraries and places each chunk's elements,
// triangles and group-list entries by prefix sums; every array is allocated
// once at its final size; the filling pass (kelSecondPass) fills each
// chunk's slice. A chunk reads as the sequential reading would exactly when
// the next word it would read begins at the next chunk's start: each chunk
// begins at a word at a line start, so by induction every chunk then reads
// as the whole text read at once. When a chunk fails that check, or its two
// passes disagree, the whole text is read again as one chunk, whose result
// is the reading's by definition. After the filling pass, faces that are not
// convex are cut again. Messages are collected per chunk and shown in line
// order at the end.
//
// A text read whole as one chunk is first read in one pass: the second
// pass alone, into arrays reserved at the most the text can hold, cut to
// what it stored at the end. It makes the groups and reads the libraries
// where it meets their lines, which is where the replay would, and checks
// each index against the elements met so far. Wherever that could read
// otherwise than the two passes (an index of an element further on, a
// library after a "usemtl" line, lines, points, vertex colours, an unknown
// keyword, or a system that does not give the room), it gives way, and the
// text is read in two passes. A file read in windows is read so too: its
// counting pass over the windows notes places in the file, not in the window,
// and copies what the replay reads of them; the second reads the windows
// again from the first. Where even two passes over the windows as one
// chunk read on past a window's cut, the last attempt reads the file whole
// from the same descriptor.
#include "read_obj.h"

#include "chunks.h"
#include "messages.h"
#include "plan.h"
#include "source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace kelread;

namespace {

// The attempts of a read, in their order; each reads with a record of its
// own. As planned: in chunks on the threads, or in one pass. Where that
// gave way: in two passes as one chunk (in windows, still without the text
// whole in memory). In windows, where even that read on past a window's
// cut: the file read whole from its descriptor, in two passes as one chunk.
enum Attempt { AS_PLANNED, ONE_CHUNK, FILE_WHOLE };

// How an attempt ended, when it did not fail: read, or to be read again
// (as one chunk; in two passes), or in windows, the file could not be read
// on or changed (the window's status says which).
enum Outcome { READ_DONE, READ_AGAIN_WHOLE, READ_IN_TWO_PASSES, READ_SOURCE_FAILED };

std::atomic<uint64_t> rereads{0};
std::atomic<uint64_t> twoPassReads{0};
std::atomic<uint64_t> disagreements{0};
std::atomic<uint64_t> windowedTwoPassReads{0};
std::atomic<uint64_t> wholeFileReads{0};

bool readAttempts(KelReadContext* context, const KelReadPlan& plan, const KelSource* source, KelWindow* file,
                  const char* path, KelModel** model, KelResult* result);
bool takeWholeFile(const KelWindow& file, uint32_t threads, KelSource* whole, KelWindow* failed);
KelResult attempt(Read* read, const char* path, size_t chunkBytes, Attempt kind, Outcome* outcome);
KelResult readInOnePass(Read* read, Outcome* outcome);
KelResult readInTwoPasses(Read* read, Outcome* outcome);
bool cutChunks(Read* read, size_t chunkBytes, bool whole);
const KelWindow* windowFailed(const Read& read);
template <typename Work>
void forEachChunk(Read* read, Work work);
void releaseRead(Read* read);
KelResult cancelled(Read* read);
bool tellProgress(Read* read, uint64_t done);
bool reportDone(Read* read);

}  // namespace

KelModel* kelReadOBJ(const char* filename)
{
    KEL_ASSERT(filename);
    KelReadContext context;
    context.exits = true;
    context.options = nullptr;
    context.label = filename;
    context.folder = nullptr;
    KelModel* model = nullptr;
    kelParseOBJFile(&context, filename, 0, false, &model);
    return model;
}

KelResult kelread::kelParseOBJText(KelReadContext* context, const KelSource& source, const char* path,
                                   const KelReadPlan& plan, KelModel** model)
{
    KelResult result = KEL_OK;
    readAttempts(context, plan, &source, nullptr, path, model, &result);
    return result;
}

KelWindowsRead kelread::kelParseOBJWindows(KelReadContext* context, KelWindow* file, const char* path,
                                           const KelReadPlan& plan, KelModel** model, KelResult* result)
{
    return readAttempts(context, plan, nullptr, file, path, model, result) ? KEL_WINDOWS_SOURCE_FAILED
                                                                           : KEL_WINDOWS_READ;
}

namespace {

// The attempts over the text of `source`, or over the file that `file`
// opened a window at a time, each thread through a window of its own,
// until one reads. True when the file could not be read on or changed
// meanwhile (`file`'s status says which): nothing is shown then, and
// *result is KEL_OK. Otherwise the messages are shown, with *result.
bool readAttempts(KelReadContext* context, const KelReadPlan& plan, const KelSource* source, KelWindow* file,
                  const char* path, KelModel** model, KelResult* result)
{
    *model = nullptr;
    *result = KEL_OK;
    const uint32_t threads = plan.threads;
    context->total = file ? file->size : source->inputBytes;
    KelWindow* windows = nullptr;
    if (file) {
        windows = static_cast<KelWindow*>(kelTryAlloc(threads, sizeof(KelWindow)));
        if (!windows) {
            KelMessageLog log;
            *result = kelFailMemory(context, &log);
            kelEmitLog(*context, log);
            kelLogFree(&log);
            return false;
        }
        for (uint32_t k = 0; k < threads; k++)
            kelShareWindow(*file, &windows[k], threads > 1);
    }

    KelSource whole{};
    bool holdsWhole = false;
    bool sourceFailed = false;
    KelModel* made = nullptr;
    for (Attempt kind = AS_PLANNED;; kind = Attempt(kind + 1)) {
        if (kind == FILE_WHOLE) {
            if (!takeWholeFile(*file, threads, &whole, file)) {
                sourceFailed = true;
                break;
            }
            holdsWhole = true;
            source = &whole;
            wholeFileReads++;
        }
        const bool inWindows = windows && kind != FILE_WHOLE;
        Read read(context, inWindows ? nullptr : source->text, inWindows ? 0 : source->size, threads);
        if (inWindows) {
            read.windows = windows;
            read.textBytes = file->size - file->markBytes;
        }
        Outcome attempted = READ_DONE;
        if (kind == AS_PLANNED && !reportProgress(&read, 0, true))
            *result = cancelled(&read);
        else
            *result = attempt(&read, path, plan.chunkBytes, kind, &attempted);
        const KelWindow* failed = windowFailed(read);
        if (*result == KEL_OK && inWindows && !failed && attempted == READ_DONE && !kelWindowFileUnchanged(&windows[0]))
            failed = &windows[0];
        const bool givesWay = *result == KEL_OK && !failed && attempted != READ_DONE &&
                              (kind == AS_PLANNED || (kind == ONE_CHUNK && inWindows));
        if (givesWay) {
            if (kind == AS_PLANNED && attempted == READ_AGAIN_WHOLE)
                rereads++;
            else if (kind == AS_PLANNED)
                twoPassReads++;
            kelDestroy(read.model);
            read.model = nullptr;
            releaseRead(&read);
            continue;
        }
        if (*result == KEL_OK && failed) {
            file->status = failed->status;
            file->error = failed->error;
            sourceFailed = true;
        } else if (*result == KEL_OK && !reportDone(&read)) {
            *result = cancelled(&read);
        }
        if (*result == KEL_OK && !sourceFailed && kind == ONE_CHUNK && inWindows)
            windowedTwoPassReads++;
        if (!sourceFailed) {
            *result = kelStrictResult(*context, &read.log, *result);
            kelEmitLog(*context, read.log);
        }
        if (!sourceFailed && *result == KEL_OK)
            made = read.model;
        else if (read.model)
            kelDestroy(read.model);
        releaseRead(&read);
        break;
    }
    if (holdsWhole)
        kelCloseSource(&whole);
    for (uint32_t k = 0; windows && k < threads; k++)
        kelCloseWindow(&windows[k]);
    std::free(windows);
    *model = made;
    return sourceFailed;
}

// The last attempt's text: the file that `file` opened, read whole from
// its descriptor. A file that changed since it was opened, also between
// the attempts, fails as it fails in windows. False, with `failed`'s
// status, when it cannot be read so.
bool takeWholeFile(const KelWindow& file, uint32_t threads, KelSource* whole, KelWindow* failed)
{
    const KelSourceStatus status = kelSourceFromFile(file.fd, threads, whole);
    if (status != KEL_SOURCE_OK) {
        failed->status = status;
        failed->error = whole->error;
        return false;
    }
    KelWindow check = file;
    check.shared = true;
    if (!kelWindowFileUnchanged(&check)) {
        kelCloseSource(whole);
        failed->status = check.status;
        failed->error = check.error;
        return false;
    }
    return true;
}

}  // namespace

namespace {

// One attempt at the read: as planned, in chunks of `chunkBytes` or in
// one pass, or as one chunk in two passes.
KelResult attempt(Read* read, const char* path, size_t chunkBytes, Attempt kind, Outcome* outcome)
{
    const bool whole = kind != AS_PLANNED;
    *outcome = READ_DONE;
    KelReadContext* context = read->context;
    KelModel* model = static_cast<KelModel*>(kelTryAlloc(1, sizeof(KelModel)));
    if (!model)
        return kelFailMemory(context, &read->log);
    std::memset(model, 0, sizeof(KelModel));
    read->model = model;
    model->path = kelTryCopy(path, std::strlen(path));
    if (!model->path || !cutChunks(read, chunkBytes, whole))
        return kelFailMemory(context, &read->log);
    read->onePass = !whole && !read->chunked;
    KelResult result = read->onePass ? readInOnePass(read, outcome) : readInTwoPasses(read, outcome);
    if (result != KEL_OK || *outcome != READ_DONE)
        return result;

    forEachChunk(read, [read](Chunk* chunk, bool) { cutPolygons(read, chunk); });
    if (read->outOfMemory || !keepPolygons(read))
        return kelFailMemory(context, &read->log);
    finishGroups(read);
    if (finishElements(read) != KEL_OK)
        return kelFailMemory(context, &read->log);
    for (size_t k = 0; k < read->chunkCount; k++)
        if (!kelLogAppend(&read->log, read->chunks[k].log))
            return kelFailMemory(context, &read->log);
    return KEL_OK;
}

// The filling pass alone, over the text as one chunk.
KelResult readInOnePass(Read* read, Outcome* outcome)
{
    KelReadContext* context = read->context;
    KelResult result = reserveArrays(read);
    if (result != KEL_OK)
        return result;
    if (!read->needsTwoPasses)
        forEachChunk(read, [read](Chunk* chunk, bool callingThread) { kelSecondPass(read, chunk, callingThread); });
    if (windowFailed(*read)) {
        *outcome = READ_SOURCE_FAILED;
        return KEL_OK;
    }
    if (context->cancelled)
        return cancelled(read);
    if (read->passResult != KEL_OK)
        return read->passResult;
    if (read->outOfMemory)
        return kelFailMemory(context, &read->log);
    if (read->needsTwoPasses) {
        *outcome = READ_IN_TWO_PASSES;
        return KEL_OK;
    }
    return trimArrays(read);
}

// The counting pass, the replay and the filling pass over every chunk.
KelResult readInTwoPasses(Read* read, Outcome* outcome)
{
    KelReadContext* context = read->context;
    forEachChunk(read, [read](Chunk* chunk, bool callingThread) { kelFirstPass(read, chunk, callingThread); });
    if (windowFailed(*read)) {
        *outcome = READ_SOURCE_FAILED;
        return KEL_OK;
    }
    if (context->cancelled)
        return cancelled(read);
    for (size_t k = 0; k < read->chunkCount; k++) {
        if (read->chunks[k].outOfMemory)
            return kelFailMemory(context, &read->log);
        if (!read->chunks[k].consistent) {
            *outcome = READ_AGAIN_WHOLE;
            return KEL_OK;
        }
        if (read->chunks[k].fatal)
            break;
    }

    KelResult result = replay(read);
    if (result == KEL_OK)
        result = allocateArrays(read);
    if (result != KEL_OK)
        return result;
    if (!reportProgress(read, 0, true))
        return cancelled(read);

    // A file read in windows: each chunk is read from its first window again.
    forEachChunk(read, [read](Chunk* chunk, bool callingThread) { kelSecondPass(read, chunk, callingThread); });
    if (windowFailed(*read)) {
        *outcome = READ_SOURCE_FAILED;
        return KEL_OK;
    }
    if (context->cancelled)
        return cancelled(read);
    if (read->outOfMemory)
        return kelFailMemory(context, &read->log);
    if (read->overran) {
        *outcome = READ_AGAIN_WHOLE;
        return KEL_OK;
    }
    if (!read->chunked && read->chunks[0].disagrees)
        disagreements++;
    if (read->chunked)
        for (size_t k = 0; k < read->chunkCount; k++)
            if (read->chunks[k].disagrees) {
                *outcome = READ_AGAIN_WHOLE;
                return KEL_OK;
            }
    return KEL_OK;
}

}  // namespace

namespace {

KelResult cancelled(Read* read)
{
    return kelFail(read->context, &read->log, KEL_ERROR_CANCELLED, kelmsg::loadCancelled, read->context->label);
}

// ---- the chunks --------------------------------------------------------------------------

// The chunks of the text: one when it is read whole, otherwise of about
// `chunkBytes` (0: one, unless a test chunk size cuts it). A text in
// memory is cut into pieces of itself; a file read in windows into parts of
// the file, which each pass reads through the window of the thread that
// takes it (see forEachChunk).
bool cutChunks(Read* read, size_t chunkBytes, bool whole)
{
    const KelWindow* file = read->windows ? &read->windows[0] : nullptr;
    const size_t size = file ? file->size : size_t(read->textEnd - read->text);
    KelChunks starts{nullptr, 1};
    if (!whole) {
        starts = file ? kelWindowChunkStarts(*file, chunkBytes) : kelChunkStarts(read->text, size, chunkBytes);
        if (!starts.starts)
            return false;
    }
    read->chunks = static_cast<Chunk*>(kelTryAlloc(starts.count, sizeof(Chunk)));
    if (!read->chunks) {
        kelFreeChunks(&starts);
        return false;
    }
    read->chunkCount = starts.count;
    for (size_t k = 0; k < starts.count; k++) {
        Chunk* chunk = new (&read->chunks[k]) Chunk{};
        const size_t begin = whole ? 0 : starts.starts[k];
        const size_t end = whole ? size : starts.starts[k + 1];
        if (file) {
            chunk->start = begin;
            chunk->stop = end;
        } else {
            chunk->begin = read->text + begin;
            chunk->end = read->text + end;
            chunk->textStart = read->text;
            chunk->textEnd = read->textEnd;
        }
    }
    kelFreeChunks(&starts);
    read->chunked = read->chunkCount > 1;
    return true;
}

// In windows, the first failure of a window to read the file: a read that
// failed, a file that changed, or no memory for a window.
const KelWindow* windowFailed(const Read& read)
{
    if (read.windows)
        for (uint32_t k = 0; k < read.threads; k++)
            if (read.windows[k].status != KEL_SOURCE_OK)
                return &read.windows[k];
    return nullptr;
}

// Runs `work` on every chunk, on the read's threads.
template <typename Work>
void forEachChunk(Read* read, Work work)
{
    struct Job {
        Read* read;
        Work* work;
    } job{read, &work};
    const uint32_t threads = read->chunked ? read->threads : 1;
    // Each thread's window is made here, on the calling thread, so that
    // what the read takes does not hang on which threads come to work.
    if (read->windows)
        for (uint32_t k = 0; k < threads && k < read->chunkCount; k++)
            if (!kelWindowBuffer(&read->windows[k]))
                return;
    kelParallelFor(
        read->chunkCount, threads,
        [](void* context, size_t task, uint32_t worker) {
        Job* job = static_cast<Job*>(context);
        Read* read = job->read;
        Chunk* chunk = &read->chunks[task];
        // In windows the chunk is read through the thread's
        // own window, from the chunk's first; a window that
        // cannot be read is told by its status.
        if (read->windows) {
            KelWindow* window = &read->windows[worker];
            if (!kelWindowAt(window, chunk->start, chunk->stop))
                return;
            chunk->window = window;
            startWindow(chunk);
        }
        (*job->work)(chunk, worker == 0);
        chunk->window = nullptr;
        },
        &job);
}

// Releases what the record of an attempt holds but its model; the record
// is not used again (each attempt makes its own).
void releaseRead(Read* read)
{
    for (size_t k = 0; k < read->chunkCount; k++)
        releaseChunk(&read->chunks[k]);
    std::free(read->chunks);
    read->chunks = nullptr;
    read->chunkCount = 0;
    std::free(read->groups.slots);
    read->groups.infos.release();
    read->groups = GroupIndex{};
    std::free(read->materials.sorted);
    read->materials = MaterialIndex{};
    kelLogFree(&read->log);
}

}  // namespace

void kelread::releaseChunk(Chunk* chunk)
{
    chunk->groups.release();
    chunk->libraries.release();
    chunk->assignments.release();
    chunk->polygons.release();
    chunk->cuts.release();
    chunk->slots.release();
    chunk->objects.release();
    chunk->smoothing.release();
    for (size_t i = 0; i < chunk->names.count; i++)
        std::free(chunk->names.items[i]);
    chunk->names.release();
    std::free(chunk->materialCopy);
    chunk->materialCopy = nullptr;
    kelLogFree(&chunk->log);
}

bool kelread::keepSpan(Chunk* chunk, KelSpan* span)
{
    if (!chunk->window)
        return true;
    char* copy = static_cast<char*>(kelTryAlloc(span->length + 1, 1));
    if (!copy || !chunk->names.push(copy)) {
        std::free(copy);
        return false;
    }
    std::memcpy(copy, span->text, span->length);
    copy[span->length] = '\n';
    span->text = copy;
    return true;
}

bool kelread::slideWindow(Read* read, Chunk* chunk, Walk* walk)
{
    KelWindow* window = chunk->window;
    walk->finish(chunk->end);
    if (walk->callingThread && read->scanned >= read->nextWindowReport) {
        read->nextWindowReport = read->scanned + PROGRESS_STEP_BYTES;
        if (!reportProgress(read, 0, true))
            return false;
    } else if (read->context->cancelled) {
        return false;
    }
    if (!kelSlideWindow(window))
        return false;
    startWindow(chunk);
    KelScanner* scanner = &walk->scanner;
    scanner->cur = chunk->begin;
    scanner->end = chunk->textEnd;
    walk->reported = chunk->begin;
    walk->nextReport = chunk->begin + PROGRESS_STEP_BYTES;
    return true;
}

void kelread::startWindow(Chunk* chunk)
{
    KelWindow* window = chunk->window;
    chunk->textStart = window->text;
    chunk->textEnd = window->buffer + window->filled;
    chunk->begin = window->text;
    chunk->end = window->buffer + window->cut;
}

bool kelread::reportProgress(Read* read, size_t bytes, bool callingThread)
{
    const uint64_t scanned = read->scanned += bytes;
    if (!callingThread)
        return !read->context->cancelled;
    // The two passes read the text twice: `total` is reached when both have
    // read all of it, or when one pass has. `total` counts the input's bytes, which a text
    // decoded from UTF-16, or without its byte order mark or the buffer's
    // last line feed, does not have exactly.
    const unsigned __int128 both = (read->onePass ? 1 : 2) * (unsigned __int128)read->textBytes;
    const uint64_t done = both ? uint64_t(scanned * (unsigned __int128)read->context->total / both) : 0;
    return tellProgress(read, std::min(done, read->context->total));
}

namespace {

// Tells the progress callback `done`, or what it was told last when that is
// more: a text read a second time, after its chunks did not read as the
// whole text does, starts its count again, and the callback sees a pause
// instead. False once the read is cancelled.
bool tellProgress(Read* read, uint64_t done)
{
    KelReadContext* context = read->context;
    const KelLoadOptions* options = context->options;
    context->told = std::max(context->told, done);
    if (options && options->progress && !context->cancelled &&
        options->progress(options->user, context->told, context->total) != 0)
        context->cancelled = true;
    return !context->cancelled;
}

// The last call: all of the input read.
bool reportDone(Read* read)
{
    return tellProgress(read, read->context->total);
}

}  // namespace

uint64_t kelread::kelRereadCountForTesting()
{
    return rereads.load();
}

uint64_t kelread::kelTwoPassCountForTesting()
{
    return twoPassReads.load();
}

uint64_t kelread::kelDisagreementCountForTesting()
{
    return disagreements.load();
}

uint64_t kelread::kelWindowedTwoPassCountForTesting()
{
    return windowedTwoPassReads.load();
}

uint64_t kelread::kelWholeFileReadCountForTesting()
{
    return wholeFileReads.load();
}
