// The command line of every command: one table of options per command that
// drives both the parsing and the --help text, the parsers of option values,
// and the GNU-style usage error (a message naming the command, a pointer to
// --help, status 2).
#pragma once

#include "paths.h"

#include <cstddef>
#include <string>

// The exit status of a usage error.
constexpr int EXIT_USAGE = 2;

// One row of a command's option table. A row without a name is a heading
// ("Steps:") that the help prints before the rows after it.
struct Option {
    int id;                // the command's own number for it
    const char* name;      // "--size", or nullptr for a heading
    const char* argument;  // "WxH", or nullptr for an option without a value
    const char* help;      // one sentence; the help wraps it
};

// The option every command has; its id is handled by the parser itself.
constexpr int OPTION_HELP = -1;

// A row that several commands' tables share, with its one help text; a
// command puts it in its table under its own id with sharedOption().
struct SharedOption {
    const char* name;
    const char* argument;
    const char* help;
};

constexpr Option sharedOption(int id, const SharedOption& row)
{
    return {id, row.name, row.argument, row.help};
}

// The rows of every command that reads a model.
// How many seconds a read or write runs before its progress bar shows on a terminal.
constexpr SharedOption PROGRESS_DELAY_OPTION = {
    "--progress-delay", "SECONDS",
    "on a terminal, show a progress bar on standard error for a read or write that takes longer (default 1)"};
// Read the file whole instead of mapping it.
constexpr SharedOption NO_MAP_OPTION = {
    "--no-map", nullptr,
    "read a file whole into memory instead of mapping it: memory the size of the file, and a file written "
    "over while it is read is noticed even when its size stays"};
// Refuse a model with any statement the library cannot read whole (KEL_LOAD_STRICT).
constexpr SharedOption STRICT_OPTION = {
    "--strict", nullptr,
    "refuse a model with any statement that does not read whole: its first warning is the failure (status 1)"};

// What a command's --help shows, around its option table.
struct CommandSpec {
    const char* name;   // "info", "convert", "view"
    const char* usage;  // what follows "Usage: kel NAME "
    const char* about;  // the paragraph under the usage line
    const Option* options;
    size_t optioncount;
    const char* closing;  // the lines after the table
};

template <size_t N>
constexpr CommandSpec commandSpec(const char* name, const char* usage, const char* about, const Option (&options)[N],
                                  const char* closing)
{
    return {name, usage, about, options, N, closing};
}

// Walks a command's arguments one at a time.
struct Args {
    const CommandSpec& spec;
    int count;
    char** values;
    int next = 0;
    bool optionsDone = false;  // after "--"
};

// One argument of the command line: an option of the table with its value,
// or an operand (option == nullptr).
struct Parsed {
    const Option* option = nullptr;
    const char* value = nullptr;  // the option's value, or the operand
};

// Takes the next argument into *parsed; false when there are none left.
// Options take their value as the next argument or after '=' ("--size=WxH");
// "--" ends the options; -h and --help print the help and end the process
// with status 0. An option that is not in the table, or lacks its value, is
// a usage error.
bool nextArgument(Args& args, Parsed* parsed);

// Prints the command's help to standard output.
void printHelp(const CommandSpec& spec);

// Prints "kel COMMAND: message" and the --help hint to standard error and
// ends the process with EXIT_USAGE.
[[noreturn]] void usageError(const char* command, const std::string& message);

// Parsers of option values; each ends with a usage error naming the option
// when the text is not a finite number of the wanted form or range.
float parseFloat(const char* command, const char* option, const char* text);
// A finite number from low to high.
float parseFloatWithin(const char* command, const char* option, const char* text, float low, float high);
// A finite number other than 0.
float parseNonZero(const char* command, const char* option, const char* text);
// "X,Y" or "X,Y,Z": exactly count comma-separated numbers.
void parseFloats(const char* command, const char* option, const char* text, float* out, int count);
// A whole number from low to high.
long parseCount(const char* command, const char* option, const char* text, long low, long high);
// "WxH", both from 1 to MAX_IMAGE_SIDE.
void parseSize(const char* command, const char* option, const char* text, int* width, int* height);
// A colour as "#RRGGBB" or "R,G,B" with each from 0 to 1.
void parseColor(const char* command, const char* option, const char* text, float rgb[3]);

// The largest side of an image the renderer makes (Mesa's framebuffers
// take 16384; this keeps a multisampled one within memory).
constexpr int MAX_IMAGE_SIDE = 8192;

// A number of seconds: finite and not negative.
double parseSeconds(const char* command, const char* option, const char* text);

// The folder part of a path with its closing '/', or "" for a bare name,
// and its last component: the library's own (paths.h).
using kelshared::folderOf;
using kelshared::lastComponent;
// The extension of path's last component, lower-cased, without the dot;
// "" when it has none.
std::string extensionOf(const std::string& path);

// Whether text names an option ("-x", "--xyz"; "-" alone is not one).
bool isOption(const char* text);

// The name that stands for standard input or output where a stream fits.
constexpr const char* STREAM_NAME = "-";
bool isStream(const char* path);
