// A texture file read whole, the one copy that the glTF writer (which
// embeds the file) and the kel command (which shows it) share. Only a
// regular file is a texture: a FIFO would be waited for and a device such
// as /dev/zero read until memory runs out, so both are refused before a
// byte is read, and a file larger than the caller can take is refused by
// its size, or as it grows past it while it is read.
#ifndef KEL_SHARED_TEXTURE_FILE_H
#define KEL_SHARED_TEXTURE_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelshared {

// The cause of a texture that is no regular file, in the words kelLoadOBJ
// uses for such a model file.
inline constexpr char TEXTURE_NOT_REGULAR[] = "is not a regular file";

// Appends the whole file at `path` to *bytes; false with the cause
// (strerror's text, or TEXTURE_NOT_REGULAR) in *cause when it is no
// regular file, holds more than `maxBytes` or cannot be read.
inline bool readTextureFile(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>* bytes,
                            const char** cause)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *cause = std::strerror(errno);
        return false;
    }
    struct stat info;
    bool good = fstat(fd, &info) == 0;
    if (!good)
        *cause = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        *cause = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : TEXTURE_NOT_REGULAR;
    else if (uint64_t(info.st_size) > maxBytes)
        *cause = std::strerror(EFBIG);
    good = good && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= maxBytes;
    if (good)
        bytes->reserve(bytes->size() + size_t(info.st_size));
    unsigned char block[1 << 16];
    while (good) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            good = got == 0;
            if (!good)
                *cause = std::strerror(errno);
            break;
        }
        if (bytes->size() + size_t(got) > maxBytes) {  // grown meanwhile
            *cause = std::strerror(EFBIG);
            good = false;
            break;
        }
        bytes->insert(bytes->end(), block, block + got);
    }
    close(fd);
    return good;
}

}  // namespace kelshared

#endif
