// The readers' message log: messages collected while a file is read (by
// several threads, each chunk its own log) and shown afterwards in line
// order, on kelReadOBJ's streams or through kelLoadOBJ's callback.
#include "messages.h"
#include "reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelread;

namespace {

// Stores formatted messages back to back in one growing buffer, each entry a kind byte, its text
// and a terminating zero, and later walks the buffer to send each entry to a stream or the
// callback. Every write first reserves room, so a failed allocation leaves the earlier entries
// intact. A failure message that finds no room goes to a fixed field in the log instead, which
// emitting shows last.
bool reserve(KelMessageLog* log, size_t more)
{
    if (log->capacity - log->used > more)
        return true;
    size_t capacity = log->capacity ? log->capacity : 256;
    // Doubles until strictly more than the request is free: with nothing used, a request for 256
    // bytes moves from 256 to 512.
    while (capacity - log->used <= more)
        capacity *= 2;
    char* larger = static_cast<char*>(kelTryRealloc(log->text, capacity, 1));
    if (!larger)
        return false;
    log->text = larger;
    log->capacity = capacity;
    return true;
}

// An entry: its kind, its line (host order) and its text with the terminator.
constexpr size_t ENTRY_HEAD = 1 + sizeof(uint32_t);

bool vlog(KelMessageLog* log, char kind, uint32_t line, const char* format, va_list arguments)
{
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length < 0 || !reserve(log, size_t(length) + 1 + ENTRY_HEAD))
        return false;
    log->text[log->used] = kind;
    std::memcpy(log->text + log->used + 1, &line, sizeof line);
    log->used += ENTRY_HEAD;
    std::vsnprintf(log->text + log->used, size_t(length) + 1, format, arguments);
    log->used += size_t(length) + 1;  // the terminator ends the entry
    return true;
}

struct Entry {
    size_t at;  // its kind byte in the log
    uint32_t line;
};

uint32_t lineAt(const KelMessageLog& log, size_t at)
{
    uint32_t line;
    std::memcpy(&line, log.text + at + 1, sizeof line);
    return line;
}

size_t nextEntry(const KelMessageLog& log, size_t at)
{
    return at + ENTRY_HEAD + std::strlen(log.text + at + ENTRY_HEAD) + 1;
}

// The entries in the order of their lines into *entries (kelTryAlloc), or
// null when they are in that order already or memory for the list ran out:
// then they are shown as they were logged.
Entry* lineOrder(const KelMessageLog& log, size_t* count)
{
    *count = 0;
    bool ordered = true;
    uint32_t last = 0;
    for (size_t at = 0; at < log.used; at = nextEntry(log, at)) {
        const uint32_t line = lineAt(log, at);
        ordered = ordered && line >= last;
        last = line;
        ++*count;
    }
    Entry* entries = ordered ? nullptr : static_cast<Entry*>(kelTryAlloc(*count, sizeof(Entry)));
    if (!entries)
        return nullptr;
    size_t k = 0;
    for (size_t at = 0; at < log.used; at = nextEntry(log, at))
        entries[k++] = Entry{at, lineAt(log, at)};
    std::stable_sort(entries, entries + k, [](const Entry& a, const Entry& b) { return a.line < b.line; });
    return entries;
}

}  // namespace

bool kelread::kelLogf(KelMessageLog* log, char kind, uint32_t line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool logged = vlog(log, kind, line, format, arguments);
    va_end(arguments);
    return logged;
}

bool kelread::kelLogAppend(KelMessageLog* log, const KelMessageLog& other)
{
    if (other.used == 0)
        return true;
    if (!reserve(log, other.used))
        return false;
    std::memcpy(log->text + log->used, other.text, other.used);
    log->used += other.used;
    return true;
}

void kelread::kelLogFree(KelMessageLog* log)
{
    std::free(log->text);
    *log = KelMessageLog{};
}

namespace {

void emitEntry(const KelLoadOptions* options, char kind, const char* text)
{
    if (kind == KEL_LOG_STDOUT) {
        std::fputs(text, stdout);
    } else if (kind == KEL_LOG_STDERR) {
        std::fputs(text, stderr);
    } else if (options && options->message) {
        options->message(options->user, kind == KEL_LOG_ERROR ? KEL_SEVERITY_ERROR : KEL_SEVERITY_WARNING, text);
    } else {
        std::fputs(text, stderr);
    }
}

}  // namespace

void kelread::kelEmitLog(const KelReadContext& context, const KelMessageLog& log)
{
    const KelLoadOptions* options = context.options;
    size_t count;
    Entry* entries = lineOrder(log, &count);
    if (!entries) {
        for (size_t at = 0; at < log.used; at = nextEntry(log, at))
            emitEntry(options, log.text[at], log.text + at + ENTRY_HEAD);
    } else {
        for (size_t k = 0; k < count; k++)
            emitEntry(options, log.text[entries[k].at], log.text + entries[k].at + ENTRY_HEAD);
        std::free(entries);
    }
    if (log.lastKind) {
        // The one message that found no room in the log.
        if (log.lastKind == KEL_LOG_STDOUT)
            std::fputs(log.last, stdout);
        else if (log.lastKind != KEL_LOG_STDERR && options && options->message)
            options->message(options->user, KEL_SEVERITY_ERROR, log.last);
        else
            std::fputs(log.last, stderr);
    }
    std::fflush(stdout);
}

KelResult kelread::kelFailMemory(KelReadContext* context, KelMessageLog* log)
{
    if (context->exits)
        return kelFail(context, log, KEL_ERROR_MEMORY, "%s", kelmsg::readObjMemory);
    return kelFail(context, log, KEL_ERROR_MEMORY, kelmsg::loadMemory, context->label);
}

KelResult kelread::kelFail(KelReadContext* context, KelMessageLog* log, KelResult result, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // kelReadOBJ prints the unknown token on standard output, the rest on
    // standard error.
    const char kind = context->exits ? (result == KEL_ERROR_SYNTAX ? KEL_LOG_STDOUT : KEL_LOG_STDERR) : KEL_LOG_ERROR;
    va_list again;
    va_copy(again, arguments);
    if (!vlog(log, kind, KEL_LOG_NO_LINE, format, arguments)) {
        log->lastKind = kind;
        std::vsnprintf(log->last, sizeof log->last, format, again);
    }
    va_end(again);
    va_end(arguments);
    if (context->exits) {
        kelEmitLog(*context, *log);
        if (result == KEL_ERROR_MEMORY)
            std::abort();
        std::exit(1);
    }
    return result;
}

KelResult kelread::kelStrictResult(const KelReadContext& context, KelMessageLog* log, KelResult result)
{
    if (!context.strict || result != KEL_OK)
        return result;
    // The first warning in line order: the lowest line, the first logged of it.
    size_t first = log->used;
    for (size_t at = 0; at < log->used; at = nextEntry(*log, at))
        if (log->text[at] == KEL_LOG_WARNING && (first == log->used || lineAt(*log, at) < lineAt(*log, first)))
            first = at;
    if (first == log->used)
        return result;
    const char* text = log->text + first + ENTRY_HEAD;
    const size_t head = std::strlen(kelmsg::loadWarningHead);
    if (std::strncmp(text, kelmsg::loadWarningHead, head) == 0)
        text += head;
    KelMessageLog failure;
    if (!kelLogf(&failure, KEL_LOG_ERROR, KEL_LOG_NO_LINE, "%s%s", kelmsg::loadFailedHead, text)) {
        // No room for the copy: the warning stands in its place.
        failure.lastKind = KEL_LOG_ERROR;
        std::snprintf(failure.last, sizeof failure.last, "%s%s", kelmsg::loadFailedHead, text);
    }
    kelLogFree(log);
    *log = failure;
    return KEL_ERROR_PARSE;
}
