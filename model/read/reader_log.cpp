// The readers' message log: messages collected while a file is read (by
// several threads, each chunk its own log) and shown afterwards in line
// order, on kelReadOBJ's streams or through kelLoadOBJ's callback.
#include "reader.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool vlog(KelMessageLog* log, char kind, const char* format, va_list arguments)
{
    // Measuring consumes a va_list, so it runs on a copy and leaves the original for the actual
    // write.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    // Two extra bytes hold the kind and the terminator, so "bad" takes five.
    if (length < 0 || !reserve(log, size_t(length) + 2))
        return false;
    log->text[log->used++] = kind;
    std::vsnprintf(log->text + log->used, size_t(length) + 1, format, arguments);
    log->used += size_t(length) + 1;  // the terminator ends the entry
    return true;
}

}  // namespace

bool kelLogf(KelMessageLog* log, char kind, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool logged = vlog(log, kind, format, arguments);
    va_end(arguments);
    return logged;
}

bool kelLogAppend(KelMessageLog* log, const KelMessageLog& other)
{
    // An empty log may have no buffer, and memcpy must not get a null pointer.
    if (other.used == 0)
        return true;
    if (!reserve(log, other.used))
        return false;
    std::memcpy(log->text + log->used, other.text, other.used);
    log->used += other.used;
    return true;
}

void kelLogFree(KelMessageLog* log)
{
    std::free(log->text);
    *log = KelMessageLog{};
}

void kelEmitLog(const KelReadContext& context, const KelMessageLog& log)
{
    const KelLoadOptions* options = context.options;
    for (size_t at = 0; at < log.used;) {
        const char kind = log.text[at];
        const char* text = log.text + at + 1;
        // Skips the kind byte and the terminator besides the text, landing on the next entry's
        // kind.
        at += std::strlen(text) + 2;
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
    if (log.lastKind) {
        // The one message that found no room in the log.
        if (log.lastKind == KEL_LOG_STDOUT)
            std::fputs(log.last, stdout);
        else if (log.lastKind != KEL_LOG_STDERR && options && options->message)
            options->message(options->user, KEL_SEVERITY_ERROR, log.last);
        else
            std::fputs(log.last, stderr);
    }
    // Needed before kelFail aborts, since abort need not flush buffered output.
    std::fflush(stdout);
}

KelResult kelFailMemory(KelReadContext* context, KelMessageLog* log)
{
    if (context->exits)
        return kelFail(context, log, KEL_ERROR_MEMORY, "%s", kelmsg::readObjMemory);
    return kelFail(context, log, KEL_ERROR_MEMORY, kelmsg::loadMemory, context->label);
}

KelResult kelFail(KelReadContext* context, KelMessageLog* log, KelResult result, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // kelReadOBJ prints the unknown token on standard output, the rest on
    // standard error.
    const char kind = context->exits ? (result == KEL_ERROR_SYNTAX ? KEL_LOG_STDOUT : KEL_LOG_STDERR) : KEL_LOG_ERROR;
    va_list again;
    // vlog uses up the arguments even when it fails, so the fallback below formats from this copy,
    // cut to the field's size.
    va_copy(again, arguments);
    if (!vlog(log, kind, format, arguments)) {
        log->lastKind = kind;
        std::vsnprintf(log->last, sizeof log->last, format, again);
    }
    va_end(again);
    va_end(arguments);
    // In this mode the call never returns; otherwise the message stays in the log and the caller
    // gets the result.
    if (context->exits) {
        kelEmitLog(*context, *log);
        if (result == KEL_ERROR_MEMORY)
            std::abort();
        std::exit(1);
    }
    return result;
}
