// Option, number and path parsing shared by the commands, and the usage error.
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void usageError(const char* command, const std::string& message)
{
    if (command)
        std::fprintf(stderr, "kel %s: %s\nTry 'kel %s --help' for more information.\n", command,
                     message.c_str(), command);
    else
        std::fprintf(stderr, "kel: %s\nTry 'kel --help' for more information.\n", message.c_str());
    std::exit(EXIT_USAGE);
}

const char* Args::value(const char* option)
{
    if (done())
        usageError(command, std::string("option '") + option + "' requires an argument");
    return take();
}

// Reads one finite float from text up to end (or the terminating zero);
// false when anything else is there.
static bool readFloat(const char* text, const char* end, float* out)
{
    if (text == end || std::strchr(" \t\n", *text))
        return false;
    char* stop = nullptr;
    errno = 0;
    double value = std::strtod(text, &stop);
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

double parseSeconds(const char* command, const char* option, const char* text)
{
    float value;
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
        if ((parsed == count - 1) != (comma == nullptr) || !readFloat(start, end, &out[parsed]))
            break;
        start = end + 1;
    }
    if (parsed != count)
        usageError(command, std::string("invalid value '") + text + "' for '" + option + "': expected " +
                                (count == 2 ? "X,Y" : "X,Y,Z"));
}

void parseSize(const char* command, const char* option, const char* text, int* width, int* height)
{
    char* stop = nullptr;
    long w = std::strtol(text, &stop, 10);
    long h = 0;
    bool good = stop != text && *stop == 'x' && text[0] >= '0' && text[0] <= '9';
    if (good) {
        const char* rest = stop + 1;
        h = std::strtol(rest, &stop, 10);
        good = stop != rest && *stop == '\0' && rest[0] >= '0' && rest[0] <= '9';
    }
    if (!good || w < 1 || h < 1 || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE)
        usageError(command, std::string("invalid size '") + text + "' for '" + option +
                                "': expected WxH, each from 1 to " + std::to_string(MAX_IMAGE_SIDE));
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isOption(const char* text)
{
    return text[0] == '-' && text[1] != '\0';
}
