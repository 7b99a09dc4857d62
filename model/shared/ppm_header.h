// A raw (P6) PPM image's header and samples, the one copy that kelReadPPM
// and the glTF writer (which embeds a PPM texture as PNG) share.
//
// The two read a header by rules of their own, which files made for each
// rely on, so the rules are the caller's (PpmHeaderRules): kelReadPPM reads
// it as lines of at most 69 bytes, a comment only where a line starts with
// '#', other text ending a line's numbers, numbers with a sign, and CR LF
// after the maximum value as one byte; the glTF writer reads it as one
// stream of numbers, blanks and comments, and any other text is no image.
// Both take a raw sample above the maximum value as the maximum; kelReadPPM
// keeps one-byte samples as stored, the writer scales every maximum value
// to 255.
#ifndef KEL_SHARED_PPM_HEADER_H
#define KEL_SHARED_PPM_HEADER_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelshared {

// The largest maximum value of the format (two bytes per sample).
inline constexpr int PPM_MAX_MAXVAL = 65535;
// The largest one-byte maximum value; above it a sample takes two bytes.
inline constexpr int PPM_BYTE_MAXVAL = 255;
// A number with more digits than an int holds reads as this, which no
// caller's check accepts.
inline constexpr int PPM_NUMBER_TOO_LARGE = INT_MAX;
// The samples of each pixel: red, green, blue.
inline constexpr uint64_t PPM_CHANNELS = 3;

struct PpmHeaderRules {
    int lineBytes;  // lines come in pieces of at most this many bytes, each a line of its own (0: any length)
    bool
        commentsAnywhere;  // '#' to the end of its line may stand wherever blanks may; else only as a line's first byte
    bool textEndsLine;     // other text ends its line's numbers; else it means no image
    bool blankAfterMagic;  // the numbers share the magic's line only after a blank
    bool signedNumbers;    // a number may carry '+' or '-'
    bool crlfAsOne;        // CR LF after the maximum value is its one separating byte
};

// The rules of kelReadPPM and of the glTF writer.
inline constexpr PpmHeaderRules READ_PPM_RULES = {69, false, true, true, true, true};
inline constexpr PpmHeaderRules GLTF_PPM_RULES = {0, true, false, false, false, false};

enum class PpmHeaderStatus {
    OK,         // three numbers read
    NOT_RAW,    // the file does not start with "P6"
    SHORT,      // it ends before its three numbers
    NOT_NUMBER  // other text where a number belongs (only without textEndsLine)
};

struct PpmHeader {
    int width = 0, height = 0, maxval = 0;  // as written, unchecked
    bool separated = false;                 // a byte followed the maximum value (taken, as the pixels' start)
};

// Bytes of a header in memory, for PpmHeaderScanner.
struct PpmMemory {
    const unsigned char* bytes;
    size_t size;
    size_t at = 0;
    int peek() const { return at < size ? bytes[at] : EOF; }
    int get() { return at < size ? bytes[at++] : EOF; }
};

// Bytes of a header from a stream, for PpmHeaderScanner: it takes no byte
// past the header, so the pixels follow in the stream.
struct PpmStream {
    FILE* file;
    int peek() const
    {
        const int c = std::getc(file);
        if (c != EOF)
            std::ungetc(c, file);
        return c;
    }
    int get() { return std::getc(file); }
};

inline bool ppmIsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool ppmIsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads a header from `source` (PpmMemory or PpmStream) under `rules`,
// leaving it at the first pixel byte.
template <typename Source>
class PpmHeaderScanner {
public:
    PpmHeaderScanner(Source* source, const PpmHeaderRules& rules) : in_(*source), rules_(rules) {}

    PpmHeaderStatus scan(PpmHeader* header)
    {
        if (take() != 'P' || take() != '6')
            return PpmHeaderStatus::NOT_RAW;
        if (rules_.blankAfterMagic && !ppmIsBlank(peek()))
            skipLine();
        int* numbers[] = {&header->width, &header->height, &header->maxval};
        for (int count = 0; count < 3;) {
            if (lineEnded_ && in_.peek() == EOF)
                return PpmHeaderStatus::SHORT;
            if (lineEnded_ && !startLine())
                continue;
            skipBlanks();
            if (lineEnded_)
                continue;
            if (in_.peek() == EOF)
                return PpmHeaderStatus::SHORT;
            if (!readNumber(numbers[count])) {
                if (!rules_.textEndsLine)
                    return PpmHeaderStatus::NOT_NUMBER;
                skipLine();
                continue;
            }
            count++;
        }
        takeSeparator(header);
        return PpmHeaderStatus::OK;
    }

private:
    // The next byte of the current line, or EOF once it has ended.
    int peek() const { return lineEnded_ ? EOF : in_.peek(); }

    // Takes the next byte, starting a new line after the last one ended.
    int take()
    {
        if (lineEnded_)
            column_ = 0;
        const int c = in_.get();
        column_++;
        lineEnded_ = c == EOF || c == '\n' || (rules_.lineBytes > 0 && column_ == rules_.lineBytes);
        return c;
    }

    // At the start of a line: false when it is a comment, skipped whole.
    bool startLine()
    {
        column_ = 0;
        lineEnded_ = false;
        if (rules_.commentsAnywhere || in_.peek() != '#')
            return true;
        skipLine();
        return false;
    }

    void skipLine()
    {
        while (!lineEnded_)
            take();
    }

    // Blanks, and comments where they may stand anywhere, up to the next
    // number or the end of the line.
    void skipBlanks()
    {
        for (;;) {
            if (ppmIsBlank(peek())) {
                take();
            } else if (rules_.commentsAnywhere && peek() == '#') {
                while (peek() != '\n' && peek() != EOF)
                    take();
            } else {
                return;
            }
        }
    }

    // A decimal integer: an optional sign where allowed, then digits; one
    // too large for an int is PPM_NUMBER_TOO_LARGE. False when there is none.
    bool readNumber(int* value)
    {
        bool negative = false;
        if (rules_.signedNumbers && (peek() == '+' || peek() == '-'))
            negative = take() == '-';
        if (!ppmIsDigit(peek()))
            return false;
        long long magnitude = 0;
        while (ppmIsDigit(peek())) {
            const int digit = take() - '0';
            if (magnitude <= INT_MAX)
                magnitude = magnitude * 10 + digit;
        }
        *value = magnitude > INT_MAX ? PPM_NUMBER_TOO_LARGE : int(negative ? -magnitude : magnitude);
        return true;
    }

    // The one byte after the maximum value: a blank (CR LF as one where the
    // rules say so); other text takes the rest of its line where text ends
    // a line, else that byte alone.
    void takeSeparator(PpmHeader* header)
    {
        const int c = in_.peek();
        header->separated = c != EOF;
        if (ppmIsBlank(c)) {
            take();
            if (c == '\r' && rules_.crlfAsOne && in_.peek() == '\n')
                take();
        } else if (rules_.textEndsLine) {
            skipLine();
        } else if (c != EOF) {
            take();
        }
    }

    Source& in_;
    const PpmHeaderRules& rules_;
    int column_ = 0;
    bool lineEnded_ = false;
};

template <typename Source>
PpmHeaderStatus scanPpmHeader(Source* source, const PpmHeaderRules& rules, PpmHeader* header)
{
    return PpmHeaderScanner<Source>(source, rules).scan(header);
}

// The bytes of width * height pixels of `sampleBytes` bytes per sample, in
// *bytes; false when a size is not positive or the bytes pass `maxBytes`.
// Each factor is checked before it is multiplied.
inline bool ppmPixelBytes(int width, int height, uint64_t sampleBytes, uint64_t maxBytes, uint64_t* bytes)
{
    if (width <= 0 || height <= 0)
        return false;
    const uint64_t perPixel = PPM_CHANNELS * sampleBytes;
    if (uint64_t(width) > maxBytes / perPixel || uint64_t(height) > maxBytes / perPixel / uint64_t(width))
        return false;
    *bytes = uint64_t(width) * uint64_t(height) * perPixel;
    return true;
}

// `count` samples of `raw` (two bytes each, most significant first, when
// `maxval` passes PPM_BYTE_MAXVAL) as 8-bit values in `out`: each clamped
// to `maxval` and scaled to 0..255, rounded; one-byte samples are copied as
// stored unless `scaleNarrow`. `out` may be `raw` for one-byte samples.
inline void ppmSamplesTo8Bit(const unsigned char* raw, size_t count, int maxval, bool scaleNarrow, unsigned char* out)
{
    const bool wide = maxval > PPM_BYTE_MAXVAL;
    if (!wide && !scaleNarrow) {
        for (size_t i = 0; i < count && out != raw; i++)
            out[i] = raw[i];
        return;
    }
    for (size_t i = 0; i < count; i++) {
        const unsigned value = wide ? unsigned(raw[2 * i]) << 8 | raw[2 * i + 1] : raw[i];
        const unsigned clamped = value < unsigned(maxval) ? value : unsigned(maxval);
        out[i] = static_cast<unsigned char>((clamped * 255u + unsigned(maxval) / 2) / unsigned(maxval));
    }
}

}  // namespace kelshared

#endif
