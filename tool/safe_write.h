// Files the command writes itself (screenshots), whole or not at all, as
// strictly as the library writes models: the bytes go to a temporary file
// in the target's folder (an unnamed O_TMPFILE where the file system has
// it, a named one otherwise), every write, the sync and the close are
// checked, and only then does it take the target's place by rename, with
// the folder synced after. On any failure the target is as it was and no
// temporary file is left; a signal during the write removes it too. A
// target that exists and is not a regular file (a device, a FIFO) is
// written in place; "-" is standard output. A file that existed keeps its
// permission bits, and a symbolic link keeps pointing at the file that gets
// the new contents.
#pragma once

#include <string>

// false with the cause (strerror's text) in *error.
bool writeWhole(const std::string& path, const std::string& bytes, std::string* error);
