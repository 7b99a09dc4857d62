// What the OBJ and MTL readers share while one read runs: how it reports
// (kelReadOBJ's documented streams and exits, or kelLoadOBJ's callback and
// result codes), the messages collected in line order, the cancel and
// progress state, and where material libraries are looked up.
#pragma once

#include "internal.h"
#include "plan.h"
#include "scanner.h"
#include "source.h"
#include "windows.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The reader's files call the library's private pieces and read the text
// through the scanner by their names.
using namespace kelcore;
using namespace kelscan;

namespace kelread {

// Messages of one read, collected as the read meets them and shown in the
// order of their lines. Each entry is a kind byte, the line it is about
// (KEL_LOG_NO_LINE for a failure, which is shown after every warning) and a
// whole line of text.
struct KelMessageLog {
    char* text = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    char lastKind = 0;  // a closing error that found no room, shown last
    char last[512] = {};
};

// Kinds of entry: kelReadOBJ's standard output and standard error, and
// kelLoadOBJ's warnings and errors.
enum : char { KEL_LOG_STDOUT = 'o', KEL_LOG_STDERR = 'e', KEL_LOG_WARNING = 'w', KEL_LOG_ERROR = 'x' };
inline constexpr uint32_t KEL_LOG_NO_LINE = UINT32_MAX;

// Appends one message about line `line`; false when memory runs out.
bool kelLogf(KelMessageLog* log, char kind, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool kelLogAppend(KelMessageLog* log, const KelMessageLog& other);
void kelLogFree(KelMessageLog* log);

struct KelReadContext {
    bool exits;                     // kelReadOBJ: its streams, status 1 on the documented failures
    const KelLoadOptions* options;  // kelLoadOBJ's, or null
    const char* label;              // the file's name in messages
    const char* folder;             // libraries are looked up under this prefix; null: none are read
    uint64_t total;                 // the input's bytes, for the progress callback
    uint64_t told = 0;              // the progress callback's last `done`, which never falls
    bool strict = false;            // KEL_LOAD_STRICT: the first warning fails the read
    std::atomic<bool> cancelled{false};
};

// The result of a failure that has been reported: kelReadOBJ ends the
// process here (after the messages so far); kelLoadOBJ logs the error.
// `result` is the code returned.
KelResult kelFail(KelReadContext* context, KelMessageLog* log, KelResult result, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// kelFail with the out-of-memory message; kelReadOBJ aborts.
KelResult kelFailMemory(KelReadContext* context, KelMessageLog* log);

// Shows the log's messages in the order of their lines (entries of one line
// in the order they were logged): on kelReadOBJ's streams, or through the
// callback (standard error without one).
void kelEmitLog(const KelReadContext& context, const KelMessageLog& log);

// A strict read (KelReadContext::strict) whose log holds a warning fails
// with its first one in line order, as an error (KEL_ERROR_PARSE): the log
// then holds that error alone. Returns `result` otherwise, the log as it
// was; false in *memory when memory ran out.
KelResult kelStrictResult(const KelReadContext& context, KelMessageLog* log, KelResult result);

// Reads the material libraries named by the rest of an "mtllib" line on
// line `line`, replacing the model's materials: "default" first, then the
// materials of each library in turn. The whole rest names one library when
// that file can be read; otherwise each word of it names one. A library
// that cannot be read ends kelReadOBJ and is a warning for kelLoadOBJ.
KelResult kelReadLibraries(KelModel* model, KelReadContext* context, KelMessageLog* log, const char* rest,
                           uint32_t line);

// Reads the OBJ text of `source` into a new model whose path is `path`,
// as `plan` says (kelPlanRead of the text in memory). The progress callback's `done` runs from 0 to the source's input
// bytes and never falls, also when the text is read a second time. On
// failure the model is released and *model is null. The messages are shown
// before it returns.
KelResult kelParseOBJText(KelReadContext* context, const KelSource& source, const char* path, const KelReadPlan& plan,
                          KelModel** model);

// Reads the OBJ file `filename` into a new model whose path is `filename`,
// its libraries looked up beside it, on up to `threads` threads (0: every
// core the process may run on), as the plan made from what the name names
// says (kelPlanRead): a regular file a window at a time (kelParseOBJWindows),
// unless `map` asks for it mapped; what windows cannot read (a stream, a
// UTF-16 text, a mapped file) whole, through kelParseOBJText. kelLoadOBJ refuses first what is
// no OBJ text (kelMostlyNotText, glTF); kelReadOBJ reads what it is given
// and ends the process on the failures its contract names. On failure the
// model is released and *model is null; the messages are shown.
KelResult kelParseOBJFile(KelReadContext* context, const char* filename, uint32_t threads, bool map, KelModel** model);

// For tests: how many reads so far were read again as one chunk because
// their chunks did not read as the whole text does.
uint64_t kelRereadCountForTesting();
// Reads the file that `file` opened (kelOpenWindow) into a new model whose
// path is `path`, a window at a time on the plan's threads, each thread
// through a window of its own, as kelParseOBJText reads its text: in
// chunks side by side, or in one pass; where that gives way, in two passes
// over the windows as one chunk; where even that reads on past a window's
// cut, the file read whole from the same descriptor. KEL_WINDOWS_READ:
// read (or failed, with *result and the messages shown).
// KEL_WINDOWS_SOURCE_FAILED: the file could not be read on or changed
// meanwhile (the file's status says which); nothing is shown.
enum KelWindowsRead { KEL_WINDOWS_READ, KEL_WINDOWS_SOURCE_FAILED };
KelWindowsRead kelParseOBJWindows(KelReadContext* context, KelWindow* file, const char* path, const KelReadPlan& plan,
                                  KelModel** model, KelResult* result);

// For tests: how often a read in one pass gave way to the two passes.
uint64_t kelTwoPassCountForTesting();

// For tests: how many texts read whole in two passes met what the first
// pass did not count as the second reads it (a statement after a line's
// numbers): their model is bound by what the counting pass counted.
uint64_t kelDisagreementCountForTesting();

// For tests: how many files read in windows were read in two passes over
// the windows (where one pass gave way), without the text whole in memory.
uint64_t kelWindowedTwoPassCountForTesting();

// For tests: how many files read in windows were read whole in the end,
// where even two passes over the windows read on past a window's cut.
uint64_t kelWholeFileReadCountForTesting();

}  // namespace kelread
