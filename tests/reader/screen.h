// Tells whether kelReadOBJ would end the process on a file instead of
// returning, so that tests and the fuzz target can leave such files unread.
#pragma once

#include "scanner.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kelreader {

// Whether kelReadOBJ(path) would end the process instead of returning: the
// file cannot be opened, a word begins with "v" but is none of v, vn and vt,
// or an "mtllib" line names what is no readable regular file. It walks the
// file with the readers' own tokenizer exactly as their first pass does.
inline bool readWouldExit(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return true;
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    KelScanner scanner;
    kelScanOpen(&scanner, file);
    bool exits = false;
    KelSpan word;
    while (!exits && kelScanWord(&scanner, &word)) {
        switch (word.text[0]) {
        case 'v':
            exits = word.length > 1 && word.text[1] != 'n' && word.text[1] != 't';
            kelScanSkipLine(&scanner);
            break;
        case 'f': {
            KelFaceForm form = KEL_FORM_V;
            KelSpan first;
            if (kelScanWord(&scanner, &first))
                form = kelFaceForm(first);
            int64_t scratch[3];
            kelScanReference(&scanner, form, scratch);
            kelScanReference(&scanner, form, scratch);
            while (kelScanReference(&scanner, form, scratch) > 0) {
            }
            break;
        }
        case 'g':
            kelScanRestOfLine(&scanner);
            break;
        case 'm': {
            const KelSpan name = kelTrimBlanks(kelScanRestOfLine(&scanner));
            const std::string library = directory + std::string(name.text, strnlen(name.text, name.length));
            struct stat info;
            exits = stat(library.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
            break;
        }
        default:
            kelScanSkipLine(&scanner);
            break;
        }
    }
    kelScanClose(&scanner);
    std::fclose(file);
    return exits;
}

}  // namespace kelreader
