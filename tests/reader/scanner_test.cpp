// The tokenizer: which texts are numbers and where reading stops, numbers
// and line counts across buffer refills, checked against the C library's
// correctly rounded strtof.
#include "support.h"

#include <cmath>
#include <random>

namespace {

// A scanner over a file holding `text`.
struct Scan {
    kelreader::TempDir dir;
    std::FILE* file;
    KelScanner scanner;

    explicit Scan(const std::string& text)
    {
        file = std::fopen(dir.write("scan.txt", text).c_str(), "r");
        kelScanOpen(&scanner, file);
    }
    ~Scan()
    {
        kelScanClose(&scanner);
        std::fclose(file);
    }
    std::string word()
    {
        KelSpan span;
        return kelScanWord(&scanner, &span) ? std::string(span.text, span.length) : "<end>";
    }
};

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
        {"1//2", KEL_FORM_VN},    {"1/2//", KEL_FORM_VN}, {"//", KEL_FORM_VN},   {"1/2/3", KEL_FORM_VTN},
        {"1/2/3/4", KEL_FORM_VTN}, {"1/2/", KEL_FORM_VT},  {"-1/+2", KEL_FORM_VT}, {"1/x", KEL_FORM_V},
        {"1", KEL_FORM_V},        {"g", KEL_FORM_V},
    };
    for (const auto& [word, form] : cases)
        EXPECT_EQ(kelFaceForm(KelSpan{word, std::strlen(word)}), form) << word;
}

// Tokens of every shape, with every kind of white space between them, in a
// file several buffers long: every refill splits some token somewhere.
TEST(Scanner, ConvertsEveryNumberAcrossRefillsAsStrtofDoes)
{
    std::mt19937 random(7);
    std::vector<std::string> tokens;
    std::string text;
    const char* spaces[] = {" ", "\t", "\n", "\r\n", "  \n\t"};
    char number[64];
    while (text.size() < 3 * KEL_SCAN_BUFFER_BYTES + 12345) {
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

TEST(Scanner, CountsLinesAcrossRefills)
{
    // A bad face far down a long file names its own line.
    std::string obj = "v 0 0 0\n";
    const int comments = 250000;
    for (int i = 0; i < comments; i++)
        obj += (i % 3 == 0) ? "# a comment line\n" : (i % 3 == 1 ? "\n" : "vt 1 2\r\n");
    obj += "f 1 1 2\n";
    testing::internal::CaptureStdout();
    kelreader::ReadModel m(obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelReadOBJ() warning: line " + std::to_string(comments + 2) +
                  ": face with an index out of range skipped.\n");
}

TEST(Scanner, ReadsWordsAndLinesWhole)
{
    const std::string longWord(KEL_SCAN_BUFFER_BYTES * 2 + 3, 'w');
    Scan scan("a\n\n  " + longWord + "\tb rest of  line \r\nnext");
    EXPECT_EQ(scan.word(), "a");
    EXPECT_EQ(scan.word(), longWord);
    EXPECT_EQ(scan.word(), "b");
    const KelSpan rest = kelScanRestOfLine(&scan.scanner);
    EXPECT_EQ(std::string(rest.text, rest.length), " rest of  line ");
    EXPECT_EQ(scan.scanner.line, 4u);
    EXPECT_EQ(scan.word(), "next");
    kelScanRewind(&scan.scanner);
    EXPECT_EQ(scan.word(), "a");
    EXPECT_EQ(scan.scanner.line, 1u);
}

// What the OBJ reader's second pass takes from a file, read through a
// buffer of `capacity` bytes: every word, number, reference and name, with
// the line each is on.
std::string walkSecondPass(const std::string& path, size_t capacity)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    KelScanner scanner;
    kelScanOpen(&scanner, file, capacity);
    std::string log;
    char text[64];
    KelSpan word;
    while (kelScanWord(&scanner, &word)) {
        log += std::to_string(scanner.line) + " [" + std::string(word.text, word.length) + "]";
        switch (word.text[0]) {
        case 'v': {
            float value;
            for (int i = 0; i < 3 && kelScanFloat(&scanner, &value); i++) {
                std::snprintf(text, sizeof text, " %a", double(value));
                log += text;
            }
            break;
        }
        case 'f': {
            int64_t index[3] = {0, 0, 0};
            KelFaceForm form = KEL_FORM_V;
            KelSpan first;
            if (kelScanWord(&scanner, &first)) {
                form = kelFaceForm(first);
                log += " form " + std::to_string(form) + " first " + std::to_string(kelParseReference(first, form, index));
            }
            for (int converted; (converted = kelScanReference(&scanner, form, index)) > 0;) {
                std::snprintf(text, sizeof text, " %d:%lld/%lld/%lld", converted, (long long)index[0],
                              (long long)index[1], (long long)index[2]);
                log += text;
            }
            break;
        }
        case 'g': {
            const KelSpan rest = kelScanRestOfLine(&scanner);
            log += " <" + std::string(rest.text, rest.length) + ">";
            break;
        }
        default:
            kelScanSkipLine(&scanner);
            break;
        }
        log += "\n";
    }
    kelScanClose(&scanner);
    std::fclose(file);
    return log;
}

// The tokenizer's fast paths work in place in the buffer and hand over to
// its general paths near the buffer's end: whatever the buffer's size, it
// reads the same.
TEST(Scanner, ReadsTheSameThroughBuffersOfEverySize)
{
    const char* pieces[] = {
        "f", "v", "vt", "vn", "g name", "g", "#c\n", "\n", " ", " ", "\t", "\r\n", "1", "-12", "+3", "- 4",
        "12345678901234567890123", "/", "//", "1/2/3", "4//5", "6/7", "/ 8", "/\n9", "1.5e3", "-nan", "inf",
        "infinity", ".5", "5.", "1e", "1e+", "x", "+-1", "99/", "1//", "0", "-0.0e-0",
    };
    // Faces of every form whose references have white space or line ends
    // after a slash, long or signed numbers, and stray words.
    const char* references[] = {
        "1", "1/2", "1/2/3", "1//2", "1/ 2/3", "1/\n2", "4/5/ 6", "-3/+4/5", "12345678901234567890/1/1",
        "1/2/", "7//", "x", "1e5", "2/3/4/5", "8// 9", "+1//-2",
    };
    const char* separators[] = {" ", "\t", "  ", "\n", "\r\n", " \n "};
    std::mt19937 random(11);
    auto pick = [&random](const auto& list) { return list[random() % (sizeof list / sizeof list[0])]; };
    // Faces with a slash at every offset from a buffer's end.
    std::string text;
    for (int pad = 0; pad < 64; pad++)
        text += "#" + std::string(size_t(pad), '.') + "\nf 1//2 33//44 555//666 7/8/9\nf 1/2/3 44/55/66 7/8/9\n";
    for (int i = 0; i < 20000; i++) {
        if (random() % 2) {
            text += pick(pieces);
            continue;
        }
        text += "f ";
        for (int k = random() % 6; k >= 0; k--)
            text += std::string(pick(references)) + pick(separators);
    }
    kelreader::TempDir dir;
    const std::string path = dir.write("mixed.obj", text);
    const std::string expected = walkSecondPass(path, KEL_SCAN_BUFFER_BYTES);
    EXPECT_GT(expected.size(), text.size() / 2);
    for (size_t capacity : {1, 2, 3, 5, 8, 13, 64, 1000}) {
        const std::string log = walkSecondPass(path, capacity);
        if (log != expected) {
            size_t at = 0;
            while (at < log.size() && at < expected.size() && log[at] == expected[at])
                at++;
            ADD_FAILURE() << "buffer of " << capacity << " bytes differs at log byte " << at << ":\n"
                          << log.substr(at > 80 ? at - 80 : 0, 160) << "\nexpected\n"
                          << expected.substr(at > 80 ? at - 80 : 0, 160);
        }
    }
}

}  // namespace
