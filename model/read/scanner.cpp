// The tokenizer of the OBJ and MTL readers over a text in memory: white
// space, words and rests of lines. Numbers are read in numbers.cpp, face
// references in references.cpp; the helpers all three inline are in
// kernels/scan_inline.h.
#include "kernels/scan_inline.h"

#include "internal.h"

#include <cstring>

using namespace kelcore;

using namespace kelscan;

namespace {

// Whether the line feed at `feed` is joined to the next line by a
// backslash before it (and a carriage return between them).
bool isJoined(const char* feed, const char* begin)
{
    const char* p = feed;
    if (p > begin && p[-1] == '\r')
        p--;
    return p > begin && p[-1] == '\\';
}

// The first line feed from p that no backslash joins, or `end`.
const char* lineEnd(const char* p, const char* end, uint32_t* line)
{
    const char* begin = p;
    for (;;) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!feed)
            return end;
        if (!isJoined(feed, begin))
            return feed;
        *line += 1;
        p = feed + 1;
    }
}

}  // namespace

void kelscan::kelScanStart(KelScanner* s, const char* begin, const char* end, uint32_t line)
{
    s->cur = begin;
    s->end = end;
    s->line = line;
}

bool kelscan::kelScanSkipSpace(KelScanner* s)
{
    return skipSpace(s);
}

bool kelscan::kelScanWord(KelScanner* s, KelSpan* word)
{
    if (!skipSpace(s))
        return false;
    const char* p = s->cur;
    for (;;) {
        while (!isSpace(static_cast<unsigned char>(*p)) && *p != '\\')  // stops at the blank after the text
            p++;
        if (*p != '\\' || joinLength(p, s->end) > 0 || p >= s->end)
            break;
        p++;
    }
    p = std::min(p, s->end);
    word->text = s->cur;
    word->length = size_t(p - s->cur);
    s->cur = p;
    return true;
}

void kelscan::kelScanSkipLine(KelScanner* s)
{
    const char* feed = lineEnd(s->cur, s->end, &s->line);
    if (feed < s->end) {
        s->cur = feed + 1;
        s->line++;
    } else {
        s->cur = s->end;
    }
}

KelSpan kelscan::kelScanRestOfLine(KelScanner* s)
{
    const char* feed = lineEnd(s->cur, s->end, &s->line);
    KelSpan line{s->cur, size_t(feed - s->cur)};
    if (feed == s->end && *s->end == '\n') {
        // The text's own last line feed stands after its end: a backslash
        // before it joins nothing, and is left out as a join would be.
        size_t n = line.length;
        if (n > 0 && line.text[n - 1] == '\r')
            n--;
        if (n > 0 && line.text[n - 1] == '\\')
            line.length = n - 1;
    }
    while (line.length > 0 && line.text[line.length - 1] == '\r')
        line.length--;
    if (feed < s->end) {
        s->cur = feed + 1;
        s->line++;
    } else {
        s->cur = s->end;
    }
    return line;
}

bool kelscan::kelScanChar(KelScanner* s, char c)
{
    TextCursor in{s};
    return in.literal(c);
}

KelSpan kelscan::kelTrimBlanks(KelSpan text)
{
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[0])))
        text.text++, text.length--;
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[text.length - 1])))
        text.length--;
    return text;
}

namespace {

// kelCopyLine, with every NUL byte written as "\0" when `escape` is set.
char* copyLine(KelSpan line, bool trim, bool escape)
{
    if (escape && line.length > SIZE_MAX / 2 - 1)
        return nullptr;
    const size_t room = escape ? 2 * line.length : line.length;
    char* copy = static_cast<char*>(kelTryAlloc(room + 1, 1));
    if (!copy)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < line.length;) {
        const char c = line.text[i];
        if (c == '\\' && i + 1 < line.length && line.text[i + 1] == '\n') {
            i += 2;
        } else if (c == '\\' && i + 2 < line.length && line.text[i + 1] == '\r' && line.text[i + 2] == '\n') {
            i += 3;
        } else if (c == '\0' && escape) {
            copy[n++] = '\\';
            copy[n++] = '0';
            i++;
        } else {
            copy[n++] = c;
            i++;
        }
    }
    KelSpan text{copy, n};
    if (trim)
        text = kelTrimBlanks(text);
    std::memmove(copy, text.text, text.length);
    copy[text.length] = '\0';
    return copy;
}

}  // namespace

char* kelscan::kelCopyLine(KelSpan line, bool trim)
{
    return copyLine(line, trim, false);
}

char* kelscan::kelCopyForMessage(KelSpan line, bool trim)
{
    return copyLine(line, trim, true);
}
