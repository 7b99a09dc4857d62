// The messages of one glTF read: warnings once per kind, in the order they
// were met, then the read's one failure, handed over when the read ends.
#include "gltf_reader.h"

#include "read/chunks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelgltf {

namespace {

// The words of a warning, and of a failure in their place.
constexpr char WARNING_WORD[] = "() warning: ";
constexpr char FAILED_WORD[] = "() failed: ";

// The first attempt consumes a copy of the arguments, because a va_list cannot be read twice and
// the second attempt needs the original. Text of up to 1023 characters fits the stack buffer;
// longer text is formatted again at its exact length.
std::string formatted(const char* format, va_list arguments)
{
    char line[1024];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length < 0)
        return std::string();
    if (size_t(length) < sizeof line)
        return std::string(line, size_t(length));
    // One byte more for the terminator that vsnprintf writes, trimmed off afterwards.
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(size_t(length));
    return text;
}

}  // namespace

// Each stored line begins with a mark, 'w' for a warning or 'x' for a failure. Duplicates are
// found by the whole formatted text, so warnings that differ in a name or a count are both kept.
void Log::warn(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string line = "w" + formatted(format, arguments);
    va_end(arguments);
    if (std::find(lines_.begin(), lines_.end(), line) == lines_.end())
        lines_.push_back(std::move(line));
}

KelResult Log::fail(KelResult result, const char* format, ...)
{
    // The first failure stands: a later call adds no line and returns the earlier result, not the
    // one it was given.
    if (result_ != KEL_OK)
        return result_;
    result_ = result;
    va_list arguments;
    va_start(arguments, format);
    lines_.push_back("x" + formatted(format, arguments));
    va_end(arguments);
    return result;
}

KelResult Log::strictly()
{
    if (!options_ || !(options_->flags & KEL_LOAD_STRICT) || result_ != KEL_OK)
        return KEL_OK;
    const auto first = std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l[0] == 'w'; });
    if (first == lines_.end())
        return KEL_OK;
    // A copy without the 'w', so replacing the list below cannot destroy its source. For example,
    // "wload() warning: no data" becomes "xload() failed: no data", and it is then the only line
    // left to emit.
    std::string line = "x" + first->substr(1);
    const size_t warning = line.find(WARNING_WORD);
    if (warning != std::string::npos)
        line.replace(warning, std::strlen(WARNING_WORD), FAILED_WORD);
    lines_.assign(1, std::move(line));
    result_ = KEL_ERROR_PARSE;
    return result_;
}

void Log::emit() const
{
    // The mark picks the severity and is skipped in the text handed over.
    for (const std::string& line : lines_) {
        const KelSeverity severity = line[0] == 'x' ? KEL_SEVERITY_ERROR : KEL_SEVERITY_WARNING;
        if (options_ && options_->message)
            options_->message(options_->user, severity, line.c_str() + 1);
        else
            std::fputs(line.c_str() + 1, stderr);
    }
}

bool Log::progress(uint64_t done, uint64_t total) const
{
    // A nonzero answer from the callback cancels the read, reported here as false; without a
    // callback the read goes on.
    return !(options_ && options_->progress && options_->progress(options_->user, done, total) != 0);
}

uint32_t Log::threads() const
{
    return options_ && options_->threads ? options_->threads : kelcore::kelDefaultThreadCount();
}

}  // namespace kelgltf
