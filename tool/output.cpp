// The command's messages, escaping, and the check of standard output.
#include "output.h"

#include <kel.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads text[0] unconditionally, so text must be before end. C3 A9 gives 2; C3 as the last byte
// gives 0.
int utf8Length(const unsigned char* text, const unsigned char* end)
{
    unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5
    // and up would pass U+10FFFF, so none of them can lead.
    int length = lead >= 0xc2 && lead <= 0xdf   ? 2
                 : lead >= 0xe0 && lead <= 0xef ? 3
                 : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                : 0;
    if (length == 0 || end - text < length)
        return 0;
    for (int i = 1; i < length; ++i)
        if ((text[i] & 0xc0) != 0x80)
            return 0;
    // The second byte's range rules out overlong forms (E0, F0), surrogates
    // (ED) and code points past U+10FFFF (F4).
    unsigned char second = text[1];
    // For example, E0 9F BF would spell U+07FF, which fits in two bytes, so it is rejected.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second > 0x8f))
        return 0;
    return length;
}

// A backslash is not escaped itself, so the result cannot be turned back into the original with
// certainty, but escaping it a second time changes nothing.
std::string escapeText(const std::string& text)
{
    std::string out;
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = c + text.size();
    while (c < end) {
        int length = utf8Length(c, end);
        if (length == 0 || *c < 0x20 || *c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", *c);
            out += escape;
            // Only one byte is skipped, so decoding resumes at the next one: E2 82 41 becomes
            // \xe2\x82A and the letter survives.
            ++c;
        } else {
            out.append(reinterpret_cast<const char*>(c), static_cast<size_t>(length));
            c += length;
        }
    }
    return out;
}

std::string describe(const Message& message)
{
    std::string out;
    if (!message.where.empty())
        out += message.where + ": ";
    if (message.warning)
        out += "warning: ";
    return out + message.text;
}

static int outputError = 0;  // the first cause of a failed write to standard output

void flushOutput()
{
    // Cleared so that a stale value from an earlier call is not recorded as the cause of this
    // failure.
    errno = 0;
    if (std::fflush(stdout) != 0 && !outputError)
        outputError = errno;
}

void say(const Message& message)
{
    // Standard output goes first, so that the message appears after the output that preceded it.
    // The message is printed as it stands; its fields must already be escaped.
    flushOutput();
    std::fprintf(stderr, "kel: %s\n", describe(message).c_str());
}

std::string changedWhileReading(const std::string& path, bool clearLine)
{
    const std::string clear = clearLine ? "\r\033[K" : "";
    return clear + "kel: " + describe(Message{escapeText(path), "changed while being read", false, 0}) + "\n";
}

void sayError(const std::string& where, const std::string& text)
{
    say(Message{escapeText(where), escapeText(text), false, 0});
}

void sayWarning(const std::string& where, const std::string& text)
{
    say(Message{escapeText(where), escapeText(text), true, 0});
}

static bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

Message fromLibrary(const std::string& message, const std::string& path, const std::string& shown)
{
    std::string rest = message;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
        rest.pop_back();
    Message out;
    // "kelLoadOBJ() warning: " / "kelSaveOBJ() failed: "
    size_t mark = rest.find("() ");
    // The bound keeps a "() " far into the text from being taken for the end of an operation's
    // name.
    if (startsWith(rest, "kel") && mark != std::string::npos && mark < 40) {
        std::string after = rest.substr(mark + 3);
        if (startsWith(after, "warning: ")) {
            out.warning = true;
            rest = after.substr(9);
        } else if (startsWith(after, "failed: ")) {
            rest = after.substr(8);
        } else {
            rest = after;
        }
    }
    if (!rest.empty() && rest.back() == '.')
        rest.pop_back();

    std::string where;
    if (!path.empty() && startsWith(rest, path + ":")) {
        size_t pos = path.size() + 1;
        size_t digits = pos;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        // Digits count as a line number only when ": " follows them; otherwise the text stays
        // whole, unless a space comes directly after the path's colon.
        if (digits > pos && startsWith(rest.substr(digits), ": ")) {
            out.line = static_cast<uint32_t>(std::strtoul(rest.c_str() + pos, nullptr, 10));
            where = shown + ":" + rest.substr(pos, digits - pos);
            rest = rest.substr(digits + 2);
        } else if (startsWith(rest.substr(pos), " ")) {
            where = shown;
            rest = rest.substr(pos + 1);
        }
    }
    // The library's phrasings of a file that cannot be opened or written,
    // with the file put first: "FILE: CAUSE", "FILE: cannot write: CAUSE".
    static const char* const OPEN_READ = "can't open data file ";
    static const char* const OPEN_WRITE = "can't open file ";
    static const char* const WRITE = "can't write file ";
    if (where.empty()) {
        // For example, can't open file "out.obj" to write: Permission denied gives where "out.obj"
        // and text "cannot write: Permission denied". The closing mark is sought from the right,
        // so a quote inside the name does not end it early.
        for (const char* head : {OPEN_READ, OPEN_WRITE, WRITE}) {
            if (!startsWith(rest, head))
                continue;
            std::string tail = rest.substr(std::strlen(head));
            std::string close = head == OPEN_WRITE ? "\" to write: " : "\": ";
            size_t end = tail.rfind(close);
            if (tail.empty() || tail[0] != '"' || end == std::string::npos)
                continue;
            std::string name = tail.substr(1, end - 1);
            std::string cause = tail.substr(end + close.size());
            where = name == path ? shown : name;
            rest = head == OPEN_READ ? cause : "cannot write: " + cause;
            break;
        }
    }
    // The search resumes after the inserted name, so a shown name that itself contains "(memory)"
    // cannot make the loop endless.
    if (!path.empty() && path != shown) {
        // The library names a text read from memory "(memory)".
        for (size_t at = rest.find("(memory)"); at != std::string::npos; at = rest.find("(memory)", at + shown.size()))
            rest.replace(at, 8, shown);
    }
    // Escaping comes last because the comparisons above need the path's raw bytes.
    out.where = escapeText(where);
    out.text = escapeText(rest);
    return out;
}

// Kinds are matched by text alone, so the same warning at different places folds together.
// lastline is the line of the latest arrival, not the highest seen.
void foldWarning(std::vector<WarningKind>& kinds, const Message& message)
{
    for (WarningKind& kind : kinds)
        if (kind.first.text == message.text) {
            ++kind.count;
            kind.lastline = message.line;
            return;
        }
    if (kinds.size() < MAX_WARNING_KINDS) {
        kinds.push_back(WarningKind{message, 1, message.line});
        return;
    }
    // Once the list is full, a new kind only raises the last entry's count, so the counts still
    // add up to the number of messages.
    ++kinds.back().count;
}

std::string describeFolded(const WarningKind& kind)
{
    std::string out = describe(kind.first);
    if (kind.count > 1) {
        out += " (" + std::to_string(kind.count) + " times";
        if (kind.first.line && kind.lastline > kind.first.line)
            out += ", up to line " + std::to_string(kind.lastline);
        out += ")";
    }
    return out;
}

static void closeStandardOutput()
{
    flushOutput();
    bool failed = std::ferror(stdout) != 0 || outputError != 0;
    int flushError = outputError;
    errno = 0;
    // EBADF means that standard output was already closed, which is not a failure by itself;
    // output lost because of it was caught by the flush above.
    if (std::fclose(stdout) != 0 && errno != EBADF) {
        failed = true;
        flushError = flushError ? flushError : errno;
    }
    if (failed) {
        if (flushError)
            std::fprintf(stderr, "kel: write error: %s\n", std::strerror(flushError));
        else
            std::fprintf(stderr, "kel: write error\n");
        // This runs inside an exit handler, where calling exit again is undefined. _exit sets the
        // status but skips the handlers still to run.
        _exit(1);
    }
}

void checkStandardOutputAtExit()
{
    std::atexit(closeStandardOutput);
}

// Runs work with standard error caught in a scratch file, and returns the
// lines written to it meanwhile (all of them on standard error as they
// were when no scratch file can be made).
template <typename Work>
static std::vector<std::string> catchStandardError(const Work& work)
{
    std::FILE* caught = std::tmpfile();
    // Text already buffered must reach the real standard error before the descriptor is switched.
    // The switch affects the whole process, so whatever another thread writes meanwhile is caught
    // too.
    std::fflush(stderr);
    int saved = caught ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(fileno(caught), STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        saved = -1;
    }
    work();
    std::vector<std::string> lines;
    if (saved >= 0) {
        // Flushed before the descriptor is restored, or buffered lines would miss the scratch
        // file.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        // The duplicated descriptor shares its file position with caught, which therefore stands
        // at the end of what was written.
        std::rewind(caught);
        char line[4096];
        while (std::fgets(line, sizeof line, caught))
            lines.push_back(line);
    }
    if (caught)
        std::fclose(caught);
    return lines;
}

void smoothNormals(KelModel* model, float angle, const std::string& path)
{
    // Only the number of lines matters, one per unused vertex. When nothing could be caught the
    // list is empty, and the library's own lines stand without a summary.
    std::vector<std::string> printed = catchStandardError([&] { kelVertexNormals(model, angle); });
    if (printed.size() == 1)
        sayWarning(path, "1 vertex is in no triangle and gets no smooth normal");
    else if (!printed.empty())
        sayWarning(path, std::to_string(printed.size()) + " vertices are in no triangle and get no smooth normal");
}
