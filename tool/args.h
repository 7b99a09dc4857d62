// Option, number and path parsing shared by the commands, and the GNU-style
// usage error: a message naming the command, a pointer to --help, status 2.
#pragma once

#include <string>

// The exit status of a usage error.
constexpr int EXIT_USAGE = 2;

// Walks a command's arguments one at a time.
struct Args {
    const char* command;   // "info", "convert", "view"
    int count;
    char** values;
    int next = 0;

    bool done() const { return next >= count; }
    const char* peek() const { return values[next]; }
    const char* take() { return values[next++]; }
    // The value of the option just taken: the next argument, or a usage
    // error when there is none.
    const char* value(const char* option);
};

// Prints "kel COMMAND: message" and the --help hint to standard error and
// ends the process with EXIT_USAGE.
[[noreturn]] void usageError(const char* command, const std::string& message);

// Parsers of option values; each ends with a usage error naming the option
// when the text is not a finite number of the wanted form.
float parseFloat(const char* command, const char* option, const char* text);
// "X,Y" or "X,Y,Z": exactly count comma-separated numbers.
void parseFloats(const char* command, const char* option, const char* text, float* out, int count);
// "WxH", both from 1 to MAX_IMAGE_SIDE.
void parseSize(const char* command, const char* option, const char* text, int* width, int* height);

constexpr int MAX_IMAGE_SIDE = 8192;

// The option of every command that reads or writes a model: how many
// seconds the work runs before its progress line shows on a terminal.
constexpr const char* PROGRESS_DELAY_OPTION = "--progress-delay";
// A number of seconds: finite and not negative.
double parseSeconds(const char* command, const char* option, const char* text);

// The folder part of a path with its closing '/', or "" for a bare name:
// what a file named beside path is prefixed with.
std::string folderOf(const std::string& path);

// Whether text names an option ("-x", "--xyz"; "-" alone is not one).
bool isOption(const char* text);
