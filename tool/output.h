// What the command says and prints: its messages in its own voice on
// standard error (GNU style, "kel: FILE:LINE: warning: ..."), the library's
// messages turned into that voice, text escaped so that no control byte or
// invalid UTF-8 reaches a terminal, and standard output checked to its close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The length of the well-formed UTF-8 sequence at text (which ends at end),
// or 0: no overlong form, no surrogate, nothing past U+10FFFF.
int utf8Length(const unsigned char* text, const unsigned char* end);

// text with every control byte, DEL and byte that is not part of
// well-formed UTF-8 written as \xNN; everything else as it is.
std::string escapeText(const std::string& text);

// One message of the command, as "kel: WHERE: warning: TEXT" (WHERE and the
// warning mark only when given), escaped, on standard error.
void sayError(const std::string& where, const std::string& text);
void sayWarning(const std::string& where, const std::string& text);

// A library message in the command's voice: the operation's name and its
// "warning:"/"failed:" mark taken off, the file and line put first, the
// closing period dropped. `path` is the name the library was given and
// `shown` the one the user gave (they differ for standard input).
struct Message {
    std::string where;  // "FILE:LINE", "FILE", or ""
    std::string text;   // what happened, escaped
    bool warning = false;
    uint32_t line = 0;  // of where, 0 without one
};
Message fromLibrary(const std::string& message, const std::string& path, const std::string& shown);
// "WHERE: warning: TEXT" without the program's name (as JSON carries it).
std::string describe(const Message& message);
// Prints one message with the program's name.
void say(const Message& message);

// The line a mapped read of path prints when the file is cut shorter
// meanwhile: "kel: FILE: changed while being read", after clearing the
// line of a progress bar first when clearLine is set.
std::string changedWhileReading(const std::string& path, bool clearLine);

// Warnings folded by what they say: the first place, how many, the last line.
struct WarningKind {
    Message first;
    uint64_t count = 0;
    uint32_t lastline = 0;
};
// Adds message to kinds (at most MAX_WARNING_KINDS kinds; the rest are
// counted in the last one's total by the caller).
constexpr size_t MAX_WARNING_KINDS = 100;
void foldWarning(std::vector<WarningKind>& kinds, const Message& message);
// "FILE:LINE: warning: TEXT (N times, up to line L)".
std::string describeFolded(const WarningKind& kind);

// Flushes standard output, keeping the cause of a failure for the check at
// exit.
void flushOutput();

// Registers the check of standard output at exit: a write, flush or close
// that failed prints "kel: write error: CAUSE" and makes the status 1.
void checkStandardOutputAtExit();

// kelVertexNormals, with the line the library prints on standard error for
// each vertex that no triangle uses folded into one warning about `path`.
struct KelModel;
void smoothNormals(KelModel* model, float angle, const std::string& path);
