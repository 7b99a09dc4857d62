// JsonWriter and the checks of its strings: JSON text as the glTF writer
// writes it, always valid UTF-8, and the file names it refers to as URIs.
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelwrite {

namespace {

// Room for the shortest form of any float ("-1.1754944e-38").
constexpr size_t FLOAT_CHARS = 32;

// The first code point that UTF-16 surrogates take, and the first after them.
constexpr uint32_t SURROGATE_FIRST = 0xD800;
constexpr uint32_t SURROGATE_END = 0xE000;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

// The bytes below this are control characters, which JSON escapes.
constexpr unsigned char FIRST_PRINTABLE = 0x20;

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The length of the sequence a lead byte starts, 0 for a byte that starts none.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0x80 to 0xBF
    // because they are continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Bytes from 0x80 up pass through unchanged, so a multi-byte sequence handed over one byte at a
// time comes out intact.
void appendEscaped(std::string& out, unsigned char c)
{
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (c < FIRST_PRINTABLE) {
        out += "\\u00";
        out += HEX_DIGITS[c >> 4];
        out += HEX_DIGITS[c & 15];
    } else {
        out += char(c);
    }
}

}  // namespace

bool kelIsUtf8(const char* bytes, size_t length)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = at + length;
    while (at < end) {
        const int n = sequenceLength(*at);
        // The length test must come before the loop below, which reads up to at[n - 1].
        if (n == 0 || end - at < n)
            return false;
        // The mask keeps the lead byte's payload: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. A single
        // byte is taken whole, since 0x7F >> 1 would drop bit 6 of a letter.
        uint32_t code = n == 1 ? *at : *at & (0x7F >> n);
        for (int i = 1; i < n; i++) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (at[i] & 0x3F);
        }
        // Indexed by n, the smallest code point that needs that many bytes: E0 80 80 decodes to 0,
        // below 0x800, and is refused as overlong.
        const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > LAST_CODE_POINT || (code >= SURROGATE_FIRST && code < SURROGATE_END))
            return false;
        at += n;
    }
    return true;
}

std::string kelUriOf(const std::string& bytes)
{
    std::string uri;
    for (const char c : bytes) {
        // Plain char may be signed; without this, u >> 4 could be a negative index into
        // HEX_DIGITS.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("-._~/", u)) {
            uri += c;
        } else {
            uri += '%';
            uri += HEX_DIGITS[u >> 4];
            uri += HEX_DIGITS[u & 15];
        }
    }
    return uri;
}

// Runs before each key and value. For {"a":1,"b":2}, key a clears the object's first_ flag, 1 uses
// up afterKey_ and gets no comma, and key b finds the flag cleared and writes one.
void JsonWriter::separate()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

void JsonWriter::beginObject()
{
    // This must precede the push, so that the comma is settled in the enclosing container and not
    // in the new one.
    separate();
    out_ += '{';
    first_.push_back(true);
}

void JsonWriter::endObject()
{
    out_ += '}';
    // A container must be open here: pop_back on an empty vector is undefined.
    first_.pop_back();
}

void JsonWriter::beginArray()
{
    separate();
    out_ += '[';
    first_.push_back(true);
}

void JsonWriter::endArray()
{
    out_ += ']';
    first_.pop_back();
}

void JsonWriter::key(const char* name)
{
    string(name);
    out_ += ':';
    // Set only after string(), whose own separate() would otherwise use it up and leave out the
    // comma before the name.
    afterKey_ = true;
}

void JsonWriter::string(const char* bytes)
{
    separate();
    const size_t length = std::strlen(bytes);
    // Decided once for the whole string: a single malformed byte makes every byte from 0x80 up
    // convert as Latin-1.
    const bool utf8 = kelIsUtf8(bytes, length);
    out_ += '"';
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (utf8 || c < 0x80) {
            appendEscaped(out_, c);
        } else {
            // Latin-1 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
            out_ += char(0xC0 | (c >> 6));
            out_ += char(0x80 | (c & 0x3F));
        }
    }
    out_ += '"';
}

void JsonWriter::number(float value)
{
    separate();
    if (!std::isfinite(value))
        value = 0.0f;
    char digits[FLOAT_CHARS];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    // to_chars writes no terminating zero, so the length comes from end.ptr.
    out_.append(digits, size_t(end.ptr - digits));
}

void JsonWriter::integer(uint64_t value)
{
    separate();
    // The largest uint64_t has 20 digits, so this buffer holds it too.
    char digits[FLOAT_CHARS];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, size_t(end.ptr - digits));
}

void JsonWriter::boolean(bool value)
{
    separate();
    out_ += value ? "true" : "false";
}

}  // namespace kelwrite
