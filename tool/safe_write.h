// Files the command writes itself (screenshots, the images a model holds
// written beside its library), whole or not at all, by the library's own
// safe file: the bytes go to a temporary file in the target's folder (an
// unnamed O_TMPFILE where the file system has it, a named one otherwise),
// every write, the sync and the close are checked, and only then does it
// take the target's place by rename, with the folder synced after (where
// the file system can: a folder that cannot be synced fails no write). On
// any failure the target is as it was and no temporary file is left; a
// signal during the write removes it too. A target that exists and is not
// a regular file (a device, a FIFO) is written in place; "-" is standard
// output. A file that existed keeps its permission bits, and a symbolic
// link keeps pointing at the file that gets the new contents, also a link
// to a file not there yet.
#pragma once

#include <string>

// false with the cause (strerror's text) in *error.
bool writeWhole(const std::string& path, const std::string& bytes, std::string* error);
