// Telling glTF by its bytes: the GLB magic, or a JSON object with an
// "asset" member. Needs nothing of the JSON parser, so that the OBJ reader
// and the command can ask in every build.
#include "content.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelgltf {

namespace {

constexpr unsigned char GLB_MAGIC[4] = {'g', 'l', 'T', 'F'};
constexpr unsigned char UTF8_MARK[3] = {0xef, 0xbb, 0xbf};
constexpr char ASSET_KEY[] = "\"asset\"";
constexpr size_t ASSET_KEY_LENGTH = sizeof ASSET_KEY - 1;

bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Content contentOf(const unsigned char* bytes, size_t size)
{
    if (size >= sizeof GLB_MAGIC && std::memcmp(bytes, GLB_MAGIC, sizeof GLB_MAGIC) == 0)
        return CONTENT_GLB;
    size_t i = size >= sizeof UTF8_MARK && std::memcmp(bytes, UTF8_MARK, sizeof UTF8_MARK) == 0 ? 3 : 0;
    while (i < size && blank(bytes[i]))
        i++;
    return i < size && bytes[i] == '{' ? CONTENT_JSON_START : CONTENT_OTHER;
}

bool namesAsset(const unsigned char* bytes, size_t size)
{
    return size >= ASSET_KEY_LENGTH && memmem(bytes, size, ASSET_KEY, ASSET_KEY_LENGTH) != nullptr;
}

bool isGltf(const unsigned char* bytes, size_t size)
{
    const Content content = contentOf(bytes, size);
    return content == CONTENT_GLB || (content == CONTENT_JSON_START && namesAsset(bytes, size));
}

bool fileIsGltf(const char* path)
{
    // Only a regular file is opened: opening a FIFO, even to close it at
    // once, would let its writer in and then leave it without a reader.
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool gltf = false;
    unsigned char prefix[CONTENT_PREFIX_BYTES];
    ssize_t got = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = pread(fd, prefix, sizeof prefix, 0);
    const Content content = got > 0 ? contentOf(prefix, size_t(got)) : CONTENT_OTHER;
    if (content == CONTENT_GLB) {
        gltf = true;
    } else if (content == CONTENT_JSON_START) {
        // The key may stand anywhere in the object: look through the whole
        // file, in blocks that overlap by the key's length.
        static constexpr size_t BLOCK = size_t(1) << 16;
        unsigned char block[BLOCK];
        off_t at = 0;
        for (;;) {
            const ssize_t n = pread(fd, block, BLOCK, at);
            if (n <= 0)
                break;
            if (namesAsset(block, size_t(n))) {
                gltf = true;
                break;
            }
            if (size_t(n) < BLOCK)
                break;
            at += off_t(BLOCK - ASSET_KEY_LENGTH);
        }
    }
    close(fd);
    return gltf;
}

}  // namespace kelgltf
