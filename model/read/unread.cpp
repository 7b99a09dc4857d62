// What kelLoadOBJ cannot read whole, named with its line: a number that
// does not convert, words a statement leaves on its line, a line of bytes
// that cannot be text, and a statement the library does not model (free-form
// curves and surfaces, cstype, lod, any other word). The filling pass meets
// them where the two passes skip a line or stop a statement early, so a
// sound file pays nothing for the checks. kelReadOBJ reads such lines as it
// always has, without a word.
#include "read_obj.h"

#include "messages.h"

#include <algorithm>
#include <cstdlib>

namespace kelread {
namespace {

// A byte that no text holds: a control character other than tab, the
// line ends, vertical tab and form feed, or DEL.
bool isNotText(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F;
}

bool holdsNotText(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; p++)
        if (isNotText(static_cast<unsigned char>(*p)))
            return true;
    return false;
}

// Whether `word` is the first word of its line: only blanks and tabs stand
// between it and the line feed before it, or the start of the read's text.
bool startsItsLine(const Chunk& chunk, const char* word)
{
    const char* p = word;
    while (p > chunk.textStart && (p[-1] == ' ' || p[-1] == '\t'))
        p--;
    return p == chunk.textStart || p[-1] == '\n';
}

// Whether the whole word is a number, as the leftovers of a "v 1 2 3 1" or
// a "vt 0 0 0" line are, which the reader drops without a word.
bool isNumber(KelSpan word)
{
    KelScanner scanner;
    kelScanStart(&scanner, word.text, word.text + word.length);
    float value;
    return kelScanFloat(&scanner, &value) && scanner.cur == word.text + word.length;
}

}  // namespace

bool logUnread(Read* read, Chunk* chunk, const char* format, uint32_t line, const KelSpan* word)
{
    const KelReadContext* context = read->context;
    if (!word)
        return kelLogf(&chunk->log, KEL_LOG_WARNING, line, format, context->label, line);
    const KelSpan shown{word->text, std::min(word->length, kelmsg::shownWordBytes)};
    char* text = kelCopyForMessage(shown, false);
    const bool logged = text && kelLogf(&chunk->log, KEL_LOG_WARNING, line, format, context->label, line, text);
    std::free(text);
    return logged;
}

bool wordLeftOnLine(const KelScanner& scanner, uint32_t line, KelSpan* word)
{
    // The scanner stands after the statement's keyword at least.
    if (scanner.line != line || scanner.cur[-1] == '\n')
        return false;
    const char* p = scanner.cur;
    while (p < scanner.end && (*p == ' ' || *p == '\t' || *p == '\r'))
        p++;
    if (p >= scanner.end || *p == '\n' || *p == '#' || *p == '\\' || *p == '\v' || *p == '\f')
        return false;
    KelScanner at = scanner;
    at.cur = p;
    kelScanWord(&at, word);
    return classify(*word) == WORD_OTHER;
}

void skipUnread(Read* read, Chunk* chunk, KelScanner* scanner, KelSpan word)
{
    const uint32_t line = scanner->line;
    const char* begin = word.text;
    kelScanSkipLine(scanner);
    if (read->context->exits || word.text[0] == '#')
        return;
    bool logged = true;
    if (holdsNotText(begin, scanner->cur))
        logged = logUnread(read, chunk, kelmsg::loadNotTextLine, line, nullptr);
    else if (startsItsLine(*chunk, begin))
        logged = logUnread(read, chunk, kelmsg::loadUnknownStatement, line, &word);
    else if (!isNumber(word))
        logged = logUnread(read, chunk, kelmsg::loadTrailingWords, line, &word);
    if (!logged)
        read->outOfMemory = true;
}

}  // namespace kelread
