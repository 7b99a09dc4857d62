// The option tables' parser and help, the value parsers, and the usage error.
#include "args.h"

#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a command's argument vector into options and operands, and option text into checked
// numbers, sizes and colours. The same option table feeds nextArgument, which matches arguments
// against it, and printHelp, which lays it out in two columns. A caller loops on nextArgument,
// whose position lives in Args, and hands each value to the parser that fits it. Bad input in a
// value parser ends in usageError, which exits the process, so callers get a valid value back and
// no error code.
constexpr size_t HELP_WIDTH = 79;
constexpr size_t HELP_MAX_COLUMN = 30;  // where the descriptions start, at most

// A null command gives the message for the program itself, before any command is known. The exit
// is what lets the parsers use their results afterwards without a failure path.
void usageError(const char* command, const std::string& message)
{
    std::string text = escapeText(message);
    if (command)
        std::fprintf(stderr, "kel %s: %s\nTry 'kel %s --help' for more information.\n", command, text.c_str(), command);
    else
        std::fprintf(stderr, "kel: %s\nTry 'kel --help' for more information.\n", text.c_str());
    std::exit(EXIT_USAGE);
}

// ---- the table ----

static const Option HELP_OPTION = {OPTION_HELP, "--help", nullptr, "display this help and exit"};

// The six leading columns are either "  -h, " or blanks, so the long names line up whether or not
// a row has a short form.
static std::string leftColumn(const Option& option)
{
    std::string left = option.id == OPTION_HELP ? "  -h, " : "      ";
    left += option.name;
    if (option.argument)
        left += std::string(" ") + option.argument;
    return left;
}

// Appends text wrapped at HELP_WIDTH, its first line after `start` columns
// already used, every line indented to `column`.
static void appendWrapped(std::string& out, const std::string& text, size_t start, size_t column)
{
    size_t used = start;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // The 1 is the space before the word: with 70 columns used, 8 letters end at 79 and stay,
        // 9 move to the next line. The first word of a line is exempt, so one too long for the
        // line overflows instead of looping or leaving an empty line.
        if (!first && used + 1 + word.size() > HELP_WIDTH) {
            out += "\n" + std::string(column, ' ');
            used = column;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        first = false;
    }
    out += '\n';
}

void printHelp(const CommandSpec& spec)
{
    // Widest left part plus a gap of two, capped at HELP_MAX_COLUMN. Headings have no name and
    // must be skipped, since leftColumn appends it.
    size_t column = 0;
    for (size_t i = 0; i < spec.optioncount; ++i)
        if (spec.options[i].name)
            column = std::max(column, leftColumn(spec.options[i]).size() + 2);
    column = std::min(std::max(column, leftColumn(HELP_OPTION).size() + 2), HELP_MAX_COLUMN);

    std::string out = std::string("Usage: kel ") + spec.name + " " + spec.usage + "\n" + spec.about + "\n";
    auto row = [&](const Option& option) {
        std::string left = leftColumn(option);
        out += left;
        // A left part of 28 columns just fits a column of 30, while one of 35 gets a line to
        // itself and its description starts below. The test also keeps the unsigned subtraction in
        // the padding from wrapping round.
        if (left.size() + 2 > column) {
            out += "\n" + std::string(column, ' ');
        } else {
            out += std::string(column - left.size(), ' ');
        }
        appendWrapped(out, option.help, column, column);
    };
    for (size_t i = 0; i < spec.optioncount; ++i) {
        const Option& option = spec.options[i];
        if (!option.name)
            out += std::string(i ? "\n" : "") + option.help + "\n";
        else
            row(option);
    }
    row(HELP_OPTION);
    // The closing text is printed as it stands, so its line breaks must already be in it.
    if (spec.closing && *spec.closing)
        out += std::string("\n") + spec.closing;
    std::fputs(out.c_str(), stdout);
}

bool nextArgument(Args& args, Parsed* parsed)
{
    const CommandSpec& spec = args.spec;
    // Only "--" goes round again; every other argument returns or ends the process.
    for (;;) {
        if (args.next >= args.count)
            return false;
        const char* arg = args.values[args.next++];
        *parsed = Parsed{};
        // Tested before "--" is looked for, so a second "--" is an operand. A lone "-" also lands
        // here, as isOption refuses it.
        if (args.optionsDone || !isOption(arg)) {
            parsed->value = arg;
            return true;
        }
        if (!std::strcmp(arg, "--")) {
            args.optionsDone = true;
            continue;
        }
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            printHelp(spec);
            std::exit(0);
        }
        const char* equals = std::strchr(arg, '=');
        // Only names with two dashes are split at '='. For "--size=640x480" the length is 6, and
        // the value starts one past the '='.
        size_t length = equals && arg[1] == '-' ? static_cast<size_t>(equals - arg) : std::strlen(arg);
        for (size_t i = 0; i < spec.optioncount && !parsed->option; ++i) {
            const Option& option = spec.options[i];
            // Length and letters must both match, so abbreviations are refused and "--simplify" is
            // not taken for "--simplify-error".
            if (option.name && std::strlen(option.name) == length && !std::strncmp(option.name, arg, length))
                parsed->option = &option;
        }
        if (!parsed->option)
            usageError(spec.name, std::string("unrecognized option '") + arg + "'");
        const Option& option = *parsed->option;
        if (!option.argument) {
            // A shorter length means an '=' was found, so even an empty value, as in "--fit=", is
            // refused.
            if (length != std::strlen(arg))
                usageError(spec.name, std::string("option '") + option.name + "' doesn't allow an argument");
            return true;
        }
        // An empty value after '=' counts as given. Otherwise the next argument is taken whatever
        // it looks like, which lets "--translate -1,0,0" work.
        if (length != std::strlen(arg))
            parsed->value = arg + length + 1;
        else if (args.next < args.count)
            parsed->value = args.values[args.next++];
        else
            usageError(spec.name, std::string("option '") + option.name + "' requires an argument");
        return true;
    }
}

// ---- values ----

// Reads one finite float from text up to end (or the terminating zero);
// false when anything else is there.
static bool readFloat(const char* text, const char* end, float* out)
{
    // strtod would skip leading blanks without complaint, so they are refused first, along with
    // empty text.
    if (text == end || std::strchr(" \t\n", *text))
        return false;
    char* stop = nullptr;
    errno = 0;
    double value = std::strtod(text, &stop);
    // strtod also accepts "inf" and "nan", hence isfinite. The limit lies just below the largest
    // float, so the narrowing that follows stays in range.
    if (stop != end || errno == ERANGE || !std::isfinite(value) || std::fabs(value) > 3.4e38)
        return false;
    *out = static_cast<float>(value);
    return true;
}

float parseFloat(const char* command, const char* option, const char* text)
{
    float value;
    if (!readFloat(text, text + std::strlen(text), &value))
        usageError(command, std::string("invalid number '") + text + "' for '" + option + "'");
    return value;
}

static std::string shortest(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

float parseFloatWithin(const char* command, const char* option, const char* text, float low, float high)
{
    float value = parseFloat(command, option, text);
    if (value < low || value > high)
        usageError(command, std::string("invalid value '") + text + "' for '" + option + "': expected a number from " +
                                shortest(low) + " to " + shortest(high));
    return value;
}

float parseNonZero(const char* command, const char* option, const char* text)
{
    float value = parseFloat(command, option, text);
    // Compared after narrowing to float, so "1e-50", which becomes 0 there, is refused too.
    if (value == 0)
        usageError(command, std::string("invalid value '") + text + "' for '" + option + "': must not be 0");
    return value;
}

double parseSeconds(const char* command, const char* option, const char* text)
{
    float value;
    // The range test runs only if readFloat succeeded, because value is unset otherwise.
    if (!readFloat(text, text + std::strlen(text), &value) || value < 0)
        usageError(command, std::string("invalid number of seconds '") + text + "' for '" + option + "'");
    return value;
}

void parseFloats(const char* command, const char* option, const char* text, float* out, int count)
{
    const char* start = text;
    int parsed = 0;
    for (; parsed < count; ++parsed) {
        const char* comma = std::strchr(start, ',');
        const char* end = comma ? comma : start + std::strlen(start);
        // A comma must follow every number but the last. With count 3, "1,2" stops at its second
        // number for lack of a comma, and "1,2,3,4" at its third for having one; both leave parsed
        // below count.
        if ((parsed == count - 1) != (comma == nullptr) || !readFloat(start, end, &out[parsed]))
            break;
        start = end + 1;
    }
    if (parsed != count)
        usageError(command, std::string("invalid value '") + text + "' for '" + option + "': expected " +
                                (count == 2 ? "X,Y" : "X,Y,Z"));
}

long parseCount(const char* command, const char* option, const char* text, long low, long high)
{
    char* stop = nullptr;
    errno = 0;
    long value = std::strtol(text, &stop, 10);
    // Catches text without digits, trailing characters as in "3x", and overflow, which strtol
    // reports through errno while returning a clamped value.
    if (stop == text || *stop || errno == ERANGE || value < low || value > high || text[0] == ' ')
        usageError(command, std::string("invalid value '") + text + "' for '" + option +
                                "': expected a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high));
    return value;
}

void parseSize(const char* command, const char* option, const char* text, int* width, int* height)
{
    char* stop = nullptr;
    long w = std::strtol(text, &stop, 10);
    long h = 0;
    // Requiring a digit first shuts out the blanks and signs strtol would accept. Overflow needs
    // no errno check here, as the clamped result exceeds MAX_IMAGE_SIDE.
    bool good = stop != text && *stop == 'x' && text[0] >= '0' && text[0] <= '9';
    if (good) {
        const char* rest = stop + 1;
        h = std::strtol(rest, &stop, 10);
        good = stop != rest && *stop == '\0' && rest[0] >= '0' && rest[0] <= '9';
    }
    if (!good || w < 1 || h < 1 || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE)
        usageError(command, std::string("invalid size '") + text + "' for '" + option +
                                "': expected WxH, each from 1 to " + std::to_string(MAX_IMAGE_SIDE) +
                                " (the largest image the renderer makes is " + std::to_string(MAX_IMAGE_SIDE) + "x" +
                                std::to_string(MAX_IMAGE_SIDE) + ")");
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void parseColor(const char* command, const char* option, const char* text, float rgb[3])
{
    bool good = false;
    if (text[0] == '#' && std::strlen(text) == 7) {
        good = true;
        for (int i = 0; i < 3; ++i) {
            int high = hexDigit(text[1 + 2 * i]), low = hexDigit(text[2 + 2 * i]);
            good = good && high >= 0 && low >= 0;
            // One bad digit keeps good false for the remaining pairs. "#FF8000" gives 1, 128/255
            // (about 0.502) and 0.
            rgb[i] = good ? (high * 16 + low) / 255.0f : 0;
        }
    } else if (std::strchr(text, ',')) {
        const char* start = text;
        good = true;
        for (int i = 0; i < 3 && good; ++i) {
            const char* comma = std::strchr(start, ',');
            const char* end = comma ? comma : start + std::strlen(start);
            // The order matters: rgb[i] is compared only once readFloat has stored it. As in
            // parseFloats, the comma must be missing at the last number and only there.
            good = (i == 2) == (comma == nullptr) && readFloat(start, end, &rgb[i]) && rgb[i] >= 0 && rgb[i] <= 1;
            start = end + 1;
        }
    }
    if (!good)
        usageError(command, std::string("invalid colour '") + text + "' for '" + option +
                                "': expected #RRGGBB or R,G,B with each from 0 to 1");
}

// ---- paths ----

std::string extensionOf(const std::string& path)
{
    std::string name = lastComponent(path);
    size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".obj", has no extension. Looking at the last
    // component alone keeps a dot in a folder name from counting.
    if (dot == std::string::npos || dot == 0)
        return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool isOption(const char* text)
{
    // An empty string fails the first test, so text[1] is not read past its end. A negative number
    // such as "-5" does count as an option when it stands as an operand before "--".
    return text[0] == '-' && text[1] != '\0';
}

bool isStream(const char* path)
{
    return !std::strcmp(path, STREAM_NAME);
}
