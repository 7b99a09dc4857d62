// The tokenizer: which texts are numbers and where reading stops, numbers
// and line counts in long texts, checked against the C library's correctly
// rounded strtof.
#include "read/kernels/kernel.h"
#include "read/scanner.h"
#include "support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kelscan;

namespace {

// A long text, longer than any buffer a reader might once have used.
constexpr size_t LONG_TEXT_BYTES = size_t(1) << 20;

// A scanner over `text`, with the blank after it that the scanner needs.
struct Scan {
    std::string text;
    KelScanner scanner;

    explicit Scan(const std::string& content) : text(content + " ")
    {
        kelScanStart(&scanner, text.data(), text.data() + content.size());
    }
    std::string word()
    {
        KelSpan span;
        return kelScanWord(&scanner, &span) ? std::string(span.text, span.length) : "<end>";
    }
};

// A test that reads each text with a kernel and with the base kernel, once
// for every kernel but the base one: a kernel this processor cannot run is
// skipped, never passed.
class EachWideKernel : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        previous = kelKernelInUse();
        if (!kelKernelRuns(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << GetParam() << " kernel";
    }
    void TearDown() override { kelSetKernelForTesting(previous); }
    // Reads with the kernel under test, or with the base kernel.
    void useTested() { kelSetKernelForTesting(GetParam()); }
    void useBase() { kelSetKernelForTesting("base"); }

    const char* previous = nullptr;
};

// The same for every kernel, the base one among them.
class EachKernel : public EachWideKernel {};

std::string kernelName(const testing::TestParamInfo<const char*>& info)
{
    return info.param;
}
const char* const WIDE_KERNELS[] = {"avx2", "avx512"};
const char* const KERNELS[] = {"base", "avx2", "avx512"};
INSTANTIATE_TEST_SUITE_P(Kernels, EachWideKernel, testing::ValuesIn(WIDE_KERNELS), kernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(KERNELS), kernelName);

TEST(Scanner, ReadsFloatsAndStopsWhereTheyEnd)
{
    const struct {
        const char* text;
        bool read;
        float value;
        const char* next;  // the word that follows
    } cases[] = {
        {"1.5 x", true, 1.5f, "x"},
        {" \t\r\n .5", true, 0.5f, "<end>"},
        {"+4", true, 4.0f, "<end>"},
        {"1e-3", true, 0.001f, "<end>"},
        {"-2.5E+2,", true, -250.0f, ","},
        {"5.", true, 5.0f, "<end>"},
        {"1e", true, 1.0f, "e"},
        {"1e+", true, 1.0f, "e+"},
        {"0x10", true, 0.0f, "x10"},
        {"-INF", true, -INFINITY, "<end>"},
        {"infinity!", true, INFINITY, "!"},
        {"infinit", true, INFINITY, "init"},
        {"1e39", true, INFINITY, "<end>"},
        {"-1e-60", true, -0.0f, "<end>"},
        {"1e-40", true, 1e-40f, "<end>"},
        {"-x", false, 0.0f, "-x"},
        {".", false, 0.0f, "."},
        {"--1", false, 0.0f, "--1"},
        {"e5", false, 0.0f, "e5"},
        {"", false, 0.0f, "<end>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scan scan(c.text);
        float value = 0.0f;
        ASSERT_EQ(kelScanFloat(&scan.scanner, &value), c.read);
        if (c.read) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(std::signbit(value), std::signbit(c.value));
        }
        EXPECT_EQ(scan.word(), c.next);
    }
    for (const char* text : {"nan", "-NaN", "nan(abc_1)"}) {
        Scan scan(std::string(text) + " after");
        float value = 0.0f;
        ASSERT_TRUE(kelScanFloat(&scan.scanner, &value)) << text;
        EXPECT_TRUE(std::isnan(value)) << text;
        EXPECT_EQ(scan.word(), "after");
    }
}

TEST(Scanner, ReadsIntegersAndReferencePatterns)
{
    const struct {
        const char* text;
        KelFaceForm form;
        int converted;
        int64_t index[3];  // vertex, texture coordinate, normal; -7 untouched
        const char* next;
    } cases[] = {
        {"12abc", KEL_FORM_V, 1, {12, -7, -7}, "abc"},
        {"+-3", KEL_FORM_V, 0, {-7, -7, -7}, "+-3"},
        {"99999999999999999999", KEL_FORM_V, 1, {INT64_MAX, -7, -7}, "<end>"},
        {"1.5", KEL_FORM_V, 1, {1, -7, -7}, ".5"},
        {"1/2/3 x", KEL_FORM_VTN, 3, {1, 2, 3}, "x"},
        {"1/ 2/\n3", KEL_FORM_VTN, 3, {1, 2, 3}, "<end>"},  // numbers skip white space, slashes do not
        {"1 /2/3", KEL_FORM_VTN, 1, {1, -7, -7}, "/2/3"},
        {"4/5 6", KEL_FORM_VTN, 2, {4, 5, -7}, "6"},
        {"4//5", KEL_FORM_VN, 2, {4, -7, 5}, "<end>"},
        {"4/5", KEL_FORM_VN, 1, {4, -7, -7}, "5"},
        {"-1/-2", KEL_FORM_VT, 2, {-1, -2, -7}, "<end>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scan scan(c.text);
        int64_t index[3] = {-7, -7, -7};
        EXPECT_EQ(kelScanReference(&scan.scanner, c.form, index), c.converted);
        EXPECT_EQ(index[0], c.index[0]);
        EXPECT_EQ(index[1], c.index[1]);
        EXPECT_EQ(index[2], c.index[2]);
        EXPECT_EQ(scan.word(), c.next);
    }
}

TEST(Scanner, DecidesTheFaceFormFromTheFirstReference)
{
    const std::pair<const char*, KelFaceForm> cases[] = {
        {"1//2", KEL_FORM_VN},     {"1/2//", KEL_FORM_VN}, {"//", KEL_FORM_VN},    {"1/2/3", KEL_FORM_VTN},
        {"1/2/3/4", KEL_FORM_VTN}, {"1/2/", KEL_FORM_VT},  {"-1/+2", KEL_FORM_VT}, {"1/x", KEL_FORM_V},
        {"1", KEL_FORM_V},         {"g", KEL_FORM_V},
    };
    for (const auto& [word, form] : cases)
        EXPECT_EQ(kelFaceForm(KelSpan{word, std::strlen(word)}), form) << word;
}

// Tokens of every shape, with every kind of white space between them, in a
// long text.
TEST(Scanner, ConvertsEveryNumberAsStrtofDoes)
{
    std::mt19937 random(7);
    std::vector<std::string> tokens;
    std::string text;
    const char* spaces[] = {" ", "\t", "\n", "\r\n", "  \n\t"};
    char number[64];
    while (text.size() < 3 * LONG_TEXT_BYTES + 12345) {
        const uint32_t r = random();
        const double value = std::ldexp(double(random()) / 4294967296.0, int(r % 200) - 100);
        switch (r % 9) {
        case 0: std::snprintf(number, sizeof number, "%.9g", value); break;
        case 1: std::snprintf(number, sizeof number, "%.17e", -value); break;
        case 2: std::snprintf(number, sizeof number, "+%u", unsigned(r)); break;
        case 3: std::snprintf(number, sizeof number, ".%05u", unsigned(r % 100000)); break;
        case 4: std::snprintf(number, sizeof number, "%.30f", value); break;
        case 5: std::snprintf(number, sizeof number, "%uE-%u", unsigned(r % 1000), unsigned(r % 50)); break;
        case 6: std::snprintf(number, sizeof number, "-%.3fe%d", value, int(r % 80) - 40); break;
        default: {
            // Short plain decimals, the common case, with digit counts on
            // both sides of what a float holds exactly.
            std::string digits = (r >> 8) % 4 == 0 ? "-" : "";
            for (uint32_t i = 0, n = (r >> 10) % 9; i < n; i++)
                digits += char('0' + random() % 10);
            if ((r >> 14) % 5 != 0) {
                digits += '.';
                for (uint32_t i = 0, n = (r >> 17) % 13; i < n; i++)
                    digits += char('0' + random() % 10);
            }
            if (digits.find_first_of("0123456789") == std::string::npos)
                digits += '7';
            std::snprintf(number, sizeof number, "%s", digits.c_str());
            break;
        }
        }
        tokens.push_back(number);
        text += number;
        text += spaces[r % 5];
    }
    Scan scan(text);
    float value;
    size_t count = 0;
    while (kelScanFloat(&scan.scanner, &value)) {
        ASSERT_LT(count, tokens.size());
        ASSERT_EQ(value, std::strtof(tokens[count].c_str(), nullptr)) << tokens[count];
        count++;
    }
    EXPECT_EQ(count, tokens.size());
}

// A line's numbers read at once by a wide kernel and number by number by
// the base kernel must agree to the bit, in count, stop and line; the numbers of
// lines of plain tokens are strtof's. The tokens have every digit count and
// point position, signs, leading zeros, values of 8 to 16 digits next to the
// midpoints between two floats, exponents, inf and nan, and lines end at
// the text's end as well as before more text.
TEST_P(EachWideKernel, ReadsLinesOfFloatsAtOnceAsTheBaseKernelReadsThemNumberByNumber)
{
    for (const kelscan::Kernel* kernel : kelscan::KERNELS)
        if (std::strcmp(kernel->name, GetParam()) == 0 && !kernel->floats)
            GTEST_SKIP() << "the " << GetParam() << " kernel reads no floats at once: the base kernel reads them";
    std::mt19937 random(23);
    auto digits = [&](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; i++)
            text += char('0' + random() % 10);
        return text;
    };
    // A decimal of 8 to 16 significant digits next to the midpoint between
    // a float and the next, in fixed notation.
    auto nearMidpoint = [&]() {
        const float low = std::ldexp(float(1 + random() % 0xFFFFFF) / 16777216.0f, int(random() % 48) - 20);
        const double midpoint = (double(low) + double(std::nextafter(low, INFINITY))) / 2;
        const int whole = midpoint >= 1 ? int(std::floor(std::log10(midpoint))) + 1 : 0;
        char text[64];
        const int significant = 8 + int(random() % 9);
        std::snprintf(text, sizeof text, "%.*f", std::max(0, significant - std::max(whole, 1)), midpoint);
        std::string number = text;
        if (random() % 2 && number.size() > 1 && number.back() != '9' && number.back() != '.')
            number.back()++;
        return number;
    };
    auto token = [&](bool* plain) -> std::string {
        *plain = true;
        const uint32_t kind = random() % 16;
        const std::string sign = random() % 3 == 0 ? "-" : (random() % 20 == 0 ? "+" : "");
        switch (kind) {
        case 0: return sign + digits(random() % 21);  // no point; may be empty
        case 1: return sign + digits(random() % 3) + "." + digits(random() % 21);
        case 2:
            return sign + digits(1 + random() % 9) + "." + digits(random() % 9) + "e" + (random() % 2 ? "-" : "") +
                   digits(1 + random() % 2);
        case 3: return sign + (random() % 2 ? "inf" : "nan");
        case 4: return sign + "0000" + digits(1 + random() % 3) + "." + digits(random() % 6);  // leading zeros
        case 5: return sign + nearMidpoint();
        case 9: {
            // Eight digits exactly on a midpoint, where ties go to even.
            const uint32_t odd = (uint32_t(1) << 24) + 1 + 2 * (random() % (1u << 23));
            return sign + (random() % 2 ? std::to_string(odd) + "." : std::to_string(odd / 2) + ".5");
        }
        case 6: *plain = false; return random() % 2 ? "x" : (random() % 2 ? "-." : ".");
        case 7: *plain = false; return sign + digits(random() % 5) + "." + digits(random() % 5) + "E";
        default: {
            // The exporters' form: up to sixteen digits, the point anywhere.
            const size_t count = 1 + random() % (random() % 2 ? 8 : 16), whole = random() % (count + 1);
            return sign + digits(whole) + "." + digits(count - whole);
        }
        }
    };
    const char* blanks[] = {"  ", "\t", " \\\n", "\n", "\r\n "};
    const char* ends[] = {"\r\n", " 0.5 0.25 1\n", "x\n", " \\\n2\n", ""};
    size_t compared = 0, plainLines = 0;
    for (int round = 0; round < 100000; round++) {
        std::string line;
        std::vector<std::string> tokens;
        bool plain = true;
        for (size_t n = 1 + random() % 5; n > 0; n--) {
            const char* blank = random() % 8 ? " " : blanks[random() % 5];
            plain &= std::strcmp(blank, " ") == 0;
            bool plainToken = true;
            tokens.push_back(token(&plainToken));
            plain &= plainToken && tokens.back().find_first_of("0123456789in") != std::string::npos;
            line += blank + tokens.back();
        }
        const char* end = random() % 2 ? "\n" : ends[random() % 5];
        plain &= std::strcmp(end, "\n") == 0;
        // Lines at the text's end, and lines with more text after them.
        const size_t after = random() % 4 == 0 ? 0 : (random() % 3 ? 64 + random() % 8 : random() % 64);
        const std::string text = line + end + std::string(after, 'v');
        for (int most = 2; most <= 4; most++) {
            SCOPED_TRACE(text + " most " + std::to_string(most));
            Scan wide(text), base(text);
            float wideValues[4] = {}, baseValues[4] = {};
            useTested();
            const int read = kelScanFloats(&wide.scanner, wideValues, most);
            useBase();
            const int baseRead = kelScanFloats(&base.scanner, baseValues, most);
            ASSERT_EQ(read, baseRead);
            ASSERT_EQ(std::memcmp(wideValues, baseValues, sizeof(float) * size_t(read)), 0);
            ASSERT_EQ(wide.scanner.cur - wide.text.data(), base.scanner.cur - base.text.data());
            ASSERT_EQ(wide.scanner.line, base.scanner.line);
            compared++;
            if (!plain)
                continue;
            plainLines++;
            ASSERT_EQ(read, std::min(most, int(tokens.size())));
            for (int i = 0; i < read; i++) {
                const float expected = std::strtof(tokens[size_t(i)].c_str(), nullptr);
                if (std::isnan(expected))
                    ASSERT_TRUE(std::isnan(wideValues[i]) && std::signbit(wideValues[i]) == std::signbit(expected));
                else
                    ASSERT_EQ(std::memcmp(&wideValues[i], &expected, sizeof expected), 0) << tokens[size_t(i)];
            }
        }
    }
    EXPECT_GT(plainLines, compared / 10);  // the lines are not all refused
}

TEST(Scanner, CountsLinesInLongFiles)
{
    // A bad face far down a long file names its own line.
    std::string obj = "v 0 0 0\n";
    const int comments = 250000;
    for (int i = 0; i < comments; i++)
        obj += (i % 3 == 0) ? "# a comment line\n" : (i % 3 == 1 ? "\n" : "vt 1 2\r\n");
    obj += "f 1 1 2\n";
    testing::internal::CaptureStdout();
    kelreader::ReadModel m(obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelReadOBJ() warning: line " + std::to_string(comments + 2) +
                                                          ": face with an index out of range skipped.\n");
}

TEST(Scanner, ReadsWordsAndLinesWhole)
{
    const std::string longWord(LONG_TEXT_BYTES * 2 + 3, 'w');
    Scan scan("a\n\n  " + longWord + "\tb rest of  line \r\nnext");
    EXPECT_EQ(scan.word(), "a");
    EXPECT_EQ(scan.word(), longWord);
    EXPECT_EQ(scan.word(), "b");
    const KelSpan rest = kelScanRestOfLine(&scan.scanner);
    EXPECT_EQ(std::string(rest.text, rest.length), " rest of  line ");
    EXPECT_EQ(scan.scanner.line, 4u);
    EXPECT_EQ(scan.word(), "next");
}

}  // namespace

namespace {

// Faces read at once, and the faces left to the reference-by-reference
// reading: a shape unlike the first, a face that goes on over its line's
// end, a word that is no reference.
TEST(Scanner, ReadsSimpleFacesAtOnceAndLeavesTheRest)
{
    const struct {
        const char* text;  // after the word "f"
        size_t references;
        KelFaceForm form;
    } cases[] = {
        {" 1 2 3\n", 3, KEL_FORM_V},
        {"\t-1 +2 3 \r\nv", 3, KEL_FORM_V},
        {" 1/2 3/4 5/6 7/8", 4, KEL_FORM_VT},
        {" 1/2/3 4 5/6/7\n", 3, KEL_FORM_VTN},
        {" 1//2 3//4 5//6\n#", 3, KEL_FORM_VN},
        {" 1 2", 2, KEL_FORM_V},
        {" 1/2 3/4/5 6/7\n", 0, KEL_FORM_V},  // a shape unlike the first
        {" 1//2 3/4 5//6\n", 0, KEL_FORM_V},
        {" 1 2 3\n4\n", 0, KEL_FORM_V},  // goes on over the line end
        {" 1 2 3\n\n -4\n", 0, KEL_FORM_V},
        {" 1 2 3 # four\n", 0, KEL_FORM_V},  // a word that is no reference
        {" 1/ 2 3\n", 0, KEL_FORM_V},
        {" 1 2 \\\n3\n", 0, KEL_FORM_V},  // a joined line
        {"\n1 2 3\n", 0, KEL_FORM_V},     // nothing on the face's line
        {" 1/2/3/4 5\n", 0, KEL_FORM_V},
        {" 1234567890123456789 2 3\n", 0, KEL_FORM_V},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scan scan(c.text);
        KelFaceForm form = KEL_FORM_V;
        int64_t numbers[3 * 8];
        EXPECT_EQ(kelScanSimpleFace(&scan.scanner, &form, numbers, 8), c.references);
        if (c.references) {
            EXPECT_EQ(form, c.form);
        } else {
            EXPECT_EQ(scan.scanner.cur, scan.text.data());
        }
    }
}

}  // namespace

namespace {

// Face lines of references, near misses and stray bytes, each followed by
// enough text that the count by masks may look at it: counting only
// (no numbers wanted) must give what reading the references one by one
// gives, reference count, form and end alike.
TEST(Scanner, CountsSimpleFacesAsReadingThemDoes)
{
    std::mt19937 random(8);
    const char pieces[] = "0123456789//- \t\r+x";
    const char* tails[] = {"\nv 1 2 3\n", "\n4 5\n", "\n\n -6\n", "\nf 1 2 3\n"};
    size_t decided = 0;
    for (int round = 0; round < 200000; round++) {
        std::string line = " ";
        const size_t words = random() % 6;
        for (size_t w = 0; w < words; w++) {
            if (w > 0)
                line += random() % 8 == 0 ? "\t " : " ";
            if (random() % 4 == 0) {
                for (size_t n = random() % 24; n > 0; n--)
                    line += pieces[random() % (sizeof pieces - 1)];
                continue;
            }
            const size_t groups = 1 + random() % 3;
            for (size_t g = 0; g < groups; g++) {
                if (g > 0)
                    line += random() % 5 == 0 ? "//" : "/";
                if (random() % 6 == 0)
                    line += '-';
                for (size_t n = 1 + (random() % 10 == 0 ? random() % 20 : random() % 7); n > 0; n--)
                    line += char('0' + random() % 10);
            }
        }
        const std::string text = line + tails[random() % 4] + std::string(80, ' ') + "#";
        SCOPED_TRACE(line);
        Scan counted(text), read(text);
        KelFaceForm countedForm = KEL_FORM_V, readForm = KEL_FORM_V;
        int64_t numbers[3 * 64];
        const size_t count = kelCountSimpleFace(&counted.scanner, &countedForm);
        ASSERT_EQ(count, kelScanSimpleFace(&read.scanner, &readForm, numbers, 64));
        ASSERT_EQ(counted.scanner.cur - counted.text.data(), read.scanner.cur - read.text.data());
        if (count) {
            ASSERT_EQ(countedForm, readForm);
            decided++;
        }
    }
    EXPECT_GT(decided, 1000u);  // the cases are not all refused
}

}  // namespace

namespace {

// A face line's text at the very end of its own allocation (the blank the
// scanner needs, then nothing), so that a read past it is a fault.
struct ExactText {
    std::unique_ptr<char[]> bytes;
    size_t size;
    KelScanner scanner;

    explicit ExactText(const std::string& content) : bytes(new char[content.size() + 1]), size(content.size())
    {
        std::memcpy(bytes.get(), content.data(), size);
        bytes[size] = ' ';
        kelScanStart(&scanner, bytes.get(), bytes.get() + size);
    }
};

// What reading one face line at once gave: the references and their
// numbers, the triangle record, the quad's two, and where the scanner
// stopped.
struct FaceRead {
    size_t references = 0;
    KelFaceForm form = KEL_FORM_V;
    std::vector<int64_t> numbers;
    bool triangle = false;
    KelTriangle record{};
    bool quad = false;
    KelTriangle quadRecords[2]{};
    ptrdiff_t scanEnd = 0, triangleEnd = 0, quadEnd = 0;

    bool operator==(const FaceRead& o) const
    {
        return references == o.references && (references == 0 || form == o.form) && numbers == o.numbers &&
               triangle == o.triangle && std::memcmp(&record, &o.record, sizeof record) == 0 && quad == o.quad &&
               std::memcmp(quadRecords, o.quadRecords, sizeof quadRecords) == 0 && scanEnd == o.scanEnd &&
               triangleEnd == o.triangleEnd && quadEnd == o.quadEnd;
    }
};

FaceRead readFace(const std::string& text, const uint32_t limit[3])
{
    FaceRead read;
    {
        ExactText scan(text);
        int64_t numbers[3 * 32];
        read.references = kelScanSimpleFace(&scan.scanner, &read.form, numbers, 32);
        read.numbers.assign(numbers, numbers + 3 * read.references);
        read.scanEnd = scan.scanner.cur - scan.bytes.get();
    }
    ExactText scan(text);
    std::memset(&read.record, 0xee, sizeof read.record);
    read.triangle = kelScanSimpleTriangle(&scan.scanner, limit, 7, &read.record);
    read.triangleEnd = scan.scanner.cur - scan.bytes.get();
    ExactText quad(text);
    std::memset(read.quadRecords, 0xee, sizeof read.quadRecords);
    read.quad = kelScanSimpleQuad(&quad.scanner, limit, 7, read.quadRecords);
    read.quadEnd = quad.scanner.cur - quad.bytes.get();
    return read;
}

// The records of the fan (p1 p2 p3), (p1 p3 p4), ... of the references
// kelScanSimpleFace read, as the reader's general path stores them: an
// index the form does not give is 0.
std::vector<KelTriangle> fanOf(const FaceRead& read, uint32_t material)
{
    std::vector<KelTriangle> fan;
    const bool texcoord = read.form == KEL_FORM_VT || read.form == KEL_FORM_VTN;
    const bool normal = read.form == KEL_FORM_VN || read.form == KEL_FORM_VTN;
    for (size_t t = 0; t + 2 < read.references; t++) {
        KelTriangle triangle{};
        const size_t corners[3] = {0, t + 1, t + 2};
        for (int k = 0; k < 3; k++) {
            const int64_t* n = &read.numbers[3 * corners[k]];
            triangle.vertexidx[k] = uint32_t(n[KEL_REF_VERTEX]);
            triangle.texcoordidx[k] = texcoord ? uint32_t(n[KEL_REF_TEXCOORD]) : 0;
            triangle.normalidx[k] = normal ? uint32_t(n[KEL_REF_NORMAL]) : 0;
        }
        triangle.material = material;
        fan.push_back(triangle);
    }
    return fan;
}

std::string describe(const FaceRead& r)
{
    std::string s = std::to_string(r.references) + " references, form " + std::to_string(r.form) + ":";
    for (int64_t n : r.numbers)
        s += " " + (n == KEL_NOT_READ ? std::string("-") : std::to_string(n));
    s += r.triangle ? ", a triangle" : ", no triangle";
    for (uint32_t v : {r.record.vertexidx[0], r.record.texcoordidx[2], r.record.normalidx[1], r.record.material})
        s += " " + std::to_string(v);
    s += r.quad ? ", a quad" : ", no quad";
    for (const KelTriangle& t : r.quadRecords)
        for (uint32_t v : {t.vertexidx[2], t.texcoordidx[1], t.normalidx[0], t.material})
            s += " " + std::to_string(v);
    return s + ", ends " + std::to_string(r.scanEnd) + " " + std::to_string(r.triangleEnd) + " " +
           std::to_string(r.quadEnd);
}

// A wide kernel and the base kernel read every face line alike: the references, their numbers and form, the triangle
// record, the records of a quad's fan (the fan of the references read) and
// where each read ends. The lines cover the numbers' lengths
// around the lanes' eight digits and the loop's eighteen, signs, every
// shape and mixed ones, white space of every kind, NUL bytes, joined
// lines, faces that go on over their line's end, and lines that end near
// or past the 64 bytes one load sees, or at the text's end.
TEST_P(EachWideKernel, ReadsFaceLinesAsTheBaseKernelDoes)
{
    std::vector<std::string> lines = {
        " 1 2 3",
        " 1/2 3/4 5/6",
        " 1/2/3 4/5/6 7/8/9",
        " 1//2 3//4 5//6",
        " 1/2/3 4 5/6/7",
        " 4 1/2/3 5/6/7",
        " 1/2 3/4/5 6/7",
        " 1//2 3/4 5//6",
        " -1 -2 -3",
        " +1 +2 +3",
        " -1/+2/-3 4/5/6 7/8/9",
        " 1 2 3 4",
        " 1/2/3 4/5/6 7/8/9 10/11/12",
        " 0 1 2",
        " 1 2",
        " 1",
        " ",
        "",
        " 1/ 2 3",
        " /1 2 3",
        " 1/2/3/4 5 6",
        " 1///2 3 4",
        " 1//2/3 4 5",
        " 1/2//3 4 5",
        " 1-2 3 4",
        " --1 2 3",
        " +-1 2 3",
        " 1+ 2 3",
        " 1 2 3 # c",
        " 1 2 \\\n3",
        " 1\t2\t\t3 \t",
        " 1 2 3\r",
        " 1 2\r 3",
        " 1\v2 3",
        " 1\f2 3",
        std::string(" 1\0 2 3", 7),
        " 1 2 3x",
        " 1 2 3.5",
        " 4294967295 1 2",
        " 4294967296 1 2",
        " 1/2 3/4 5/6 7/8",
        " 1/2/3 4/5/6 7/8/9 10/11/12 13/14/15",
        " 1//2 3//4 5//6 7//8",
        " 1/2/3 4/5/6 7/8/9 10",
        " 1 2 3 -4",
        " 1 2 3 4 # c",
        " 1 2 3 4\r",
        " 1 2 3 \\\n4",
        " 1/2/3 4/5/6 7/8/9 0/1/2",
        " 1000000/1001001/1000000 1000001/1001002/1000001 1002002/1002003/1001001 1002001/1002002/1001000",
        // Longer than one load, and the shape changing after the second
        // reference.
        " 1000000/1001001 1000001/1001002 1002002//1002003 1002001//1002002",
        " 1000000//1001001 1000001//1001002 1002002/1002003 1002001/1002002",
        " 1000000/1001001/1000000 1000001/1001002/1000001 1002002 1002001",
        " 1000000 1000001 1002002/1002003/1001001 1002001/1002002/1001000",
    };
    for (int digits = 1; digits <= 20; digits++) {
        const std::string number = std::string(size_t(digits) - 1, '0') + "7";
        const std::string big(size_t(digits), '9');
        lines.push_back(" " + number + " 2 3");
        lines.push_back(" 1/" + big + "/3 4/5/6 7/8/9");
        lines.push_back(" 1//2 3//" + number + " -" + number + "//6");
        lines.push_back(" 1/2/3 4/5/6 7/8/9 " + number + "/" + number + "/" + number);
        const std::string vtn = number + "/" + big + "/" + number;
        lines.push_back(" " + vtn + " " + vtn + " " + vtn + " " + vtn);
        lines.push_back(" " + number + "//" + big + " 2//3 " + big + "//4 5//" + number);
    }
    // Quads longer than one load, their third reference beginning around
    // its end, with a stray byte, sign or reference now and then.
    std::mt19937 pick(64);
    for (int i = 0; i < 3000; i++) {
        const char* joins[] = {"/", "/", "//"};
        const int groups = 1 + int(pick() % 3);
        const char* join = joins[pick() % 3];
        std::string line(pick() % 24, ' ');
        for (int r = 0; r < 4 + (pick() % 16 == 0); r++) {
            line += pick() % 8 ? " " : "\t";
            for (int g = 0; g < (join[1] ? 2 : groups); g++) {
                if (g > 0)
                    line += join;
                if (pick() % 64 == 0)
                    line += "-+x\r"[pick() % 4];
                for (size_t n = 1 + pick() % (pick() % 8 ? 8 : 10); n > 0; n--)
                    line += char('0' + pick() % 10);
            }
        }
        lines.push_back(line);
    }
    for (size_t pad = 40; pad <= 70; pad++)  // line ends around the load's 64 bytes
        for (const char* face : {" 1 2 3", " 1/2/3 4/5/6 7/8/9", " 1/2/3 4/5/6 7/8/9 10/11/12"})
            lines.push_back(std::string(pad - std::strlen(face), ' ') + face);
    std::string many;
    for (int i = 1; i <= 20; i++)
        many += " " + std::to_string(i);
    lines.push_back(many);
    std::mt19937 random(23);
    const char pieces[] = "0123456789//-+ \t";
    for (int i = 0; i < 3000; i++) {
        std::string line = " ";
        for (size_t n = random() % 40; n > 0; n--)
            line += random() % 3 ? char('0' + random() % 10) : pieces[random() % (sizeof pieces - 1)];
        lines.push_back(line);
    }

    const char* tails[] = {"\nv 1 2 3\n", "\n4 5\n", "\n\n -6\n", "\r\nf 1 2 3\n", "\n+x\n", ""};
    const uint32_t limits[][3] = {{100, 100, 100},
                                  {1000000000, 0, 1000000000},
                                  {9, 9, 0},
                                  {4294967294u, 5, 5},
                                  {100000000, 100000000, 100000000}};
    size_t triangles = 0, quads = 0, longQuads = 0;
    for (const std::string& line : lines)
        for (const char* tail : tails)
            for (const auto& limit : limits) {
                const std::string text = line + tail;
                SCOPED_TRACE(testing::PrintToString(text));
                useTested();
                const FaceRead fast = readFace(text, limit);
                useBase();
                const FaceRead base = readFace(text, limit);
                ASSERT_TRUE(fast == base) << describe(fast) << "\nagainst the base kernel's\n" << describe(base);
                triangles += base.triangle;
                quads += base.quad;
                longQuads += base.quad && line.size() > 64;
                // A quad taken is the face the general path reads there.
                if (base.quad) {
                    ASSERT_EQ(base.references, 4u);
                    ASSERT_EQ(base.quadEnd, base.scanEnd);
                    const std::vector<KelTriangle> fan = fanOf(base, 7);
                    ASSERT_EQ(std::memcmp(base.quadRecords, fan.data(), sizeof base.quadRecords), 0) << describe(base);
                }
            }
    EXPECT_GT(triangles, 1000u);  // the cases are not all refused
    EXPECT_GT(quads, 200u);
    EXPECT_GT(longQuads, 200u);  // longer than one load
}

// Which kernels this processor runs, and so which of the kernels' tests
// ran and which were skipped, printed for the log: the base kernel runs
// everywhere. A name that is no kernel is none to run or set.
TEST(Scanner, SaysWhichKernelsRan)
{
    std::string ran;
    for (const char* name : KERNELS)
        ran += std::string(ran.empty() ? "" : ", ") + name + (kelKernelRuns(name) ? " ran" : " skipped");
    std::printf("kernels: %s; reading with %s\n", ran.c_str(), kelKernelInUse());
    EXPECT_TRUE(kelKernelRuns("base"));
    const char* inUse = kelKernelInUse();
    EXPECT_FALSE(kelKernelRuns("sse2"));
    EXPECT_FALSE(kelSetKernelForTesting("sse2"));
    EXPECT_STREQ(kelKernelInUse(), inUse);
}

// KEL_KERNEL's value chooses the kernel: none or empty the widest this
// processor runs, a kernel's name that kernel where the processor runs it;
// a name that is no kernel (names are lower case), or one the processor
// cannot run, the base kernel after a warning.
TEST(Scanner, ChoosesTheKernelKelKernelNames)
{
    std::string widest = "base";
    for (const char* name : KERNELS)
        if (kelKernelRuns(name))
            widest = name;
    const std::string unknown = "kel warning: KEL_KERNEL=\"%s\" names no kernel (base, avx2, avx512); reading with "
                                "the base kernel.\n";
    const std::string cannot = "kel warning: KEL_KERNEL=\"%s\" names a kernel this processor cannot run; reading "
                               "with the base kernel.\n";
    auto warning = [](const std::string& format, const char* name) {
        char text[256];
        std::snprintf(text, sizeof text, format.c_str(), name);
        return std::string(text);
    };
    const struct {
        const char* value;
        std::string kernel;
        std::string message;
    } cases[] = {
        {nullptr, widest, ""},
        {"", widest, ""},
        {"base", "base", ""},
        {"avx2", kelKernelRuns("avx2") ? "avx2" : "base", kelKernelRuns("avx2") ? "" : warning(cannot, "avx2")},
        {"avx512", kelKernelRuns("avx512") ? "avx512" : "base",
         kelKernelRuns("avx512") ? "" : warning(cannot, "avx512")},
        {"AVX2", "base", warning(unknown, "AVX2")},
        {"sse2", "base", warning(unknown, "sse2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        char* text = nullptr;
        size_t length = 0;
        FILE* warnings = open_memstream(&text, &length);
        ASSERT_NE(warnings, nullptr);
        const kelscan::Kernel* chosen = kelscan::chooseKernel(c.value, warnings);
        std::fclose(warnings);
        EXPECT_EQ(chosen->name, c.kernel);
        EXPECT_EQ(std::string(text, length), c.message);
        std::free(text);
    }
}

// A quad is taken at once, by every kernel, at each decision a wide kernel
// makes, only where the general path reads four references of one shape,
// none relative and each in range, in a face that ends on its line; then
// its records are the fan of those references. Anything else is left
// untouched to the general path.
TEST_P(EachKernel, TakesOnlyTheCommonQuad)
{
    const uint32_t limits[][3] = {{9, 8, 7}, {9, 0, 7}, {9, 8, 0}};  // vertices, texture coordinates, normals
    const struct {
        const char* text;
        int limit;
        bool taken;
    } cases[] = {
        {" 1 2 3 4\nf", 0, true},
        {" 1/2 3/4 5/6 7/8\nf", 0, true},
        {" 1/2/3 4/5/6 7/8/7 9/1/2\nf", 0, true},
        {" 1//2 3//4 5//6 7//7\nf", 0, true},
        {" +1 +2 +3 +4\nf", 0, true},
        {" 9/8/7 9/8/7 9/8/7 9/8/7", 0, true},  // the last of each, at the text's end
        {" 1 2 3 4\r\nf", 0, true},
        {" 1\t2 3  4 \t\n\n\nf", 0, true},
        {" 1 2 3 10\nf", 0, false},             // past the vertices
        {" 1/9 2/1 3/1 4/1\nf", 0, false},      // past the texture coordinates
        {" 1//1 2//1 3//1 4//8\nf", 0, false},  // past the normals
        {" 1/1 2/1 3/1 4/1\nf", 1, false},      // no texture coordinates at all
        {" 1//1 2//1 3//1 4//1\nf", 2, false},  // no normals at all
        {" 1/1 2/1 3/1 4/1\nf", 2, true},       // none needed
        {" 0 1 2 3\nf", 0, false},
        {" 1 2 3 -1\nf", 0, false},             // relative
        {" 1 2 3\nf", 0, false},                // a triangle
        {" 1 2 3 4 5\nf", 0, false},            // five corners
        {" 1/2/3 4/5/6 7 1/2/3\nf", 0, false},  // a lone vertex index
        {" 1/2 3/4/5 6/7 1/2\nf", 0, false},    // shapes that differ
        {" 1 2 3 4\n5\n", 0, false},            // goes on after its line
        {" 1 2 3 \\\n4\nf", 0, false},          // a joined line
        {" 1 2 3 4 # four\nf", 0, false},
        {" 1 2 3 4x\nf", 0, false},
    };
    useTested();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const FaceRead read = readFace(c.text, limits[c.limit]);
        EXPECT_EQ(read.quad, c.taken) << describe(read);
        if (read.quad) {
            EXPECT_EQ(read.quadEnd, read.scanEnd);
            const std::vector<KelTriangle> fan = fanOf(read, 7);
            ASSERT_EQ(fan.size(), 2u);
            EXPECT_EQ(std::memcmp(read.quadRecords, fan.data(), sizeof read.quadRecords), 0) << describe(read);
        } else {
            EXPECT_EQ(read.quadEnd, 0);
            KelTriangle untouched[2];
            std::memset(untouched, 0xee, sizeof untouched);
            EXPECT_EQ(std::memcmp(read.quadRecords, untouched, sizeof untouched), 0);
        }
    }
}

}  // namespace
