// The bytes of a document's buffers: the GLB's BIN chunk, base64 data:
// URIs, and files named by relative URIs, percent-decoded and looked for
// in the file's folder. A URI that leads out of that folder is not
// followed without KEL_LOAD_ANY_FOLDER.
#include "gltf_reader.h"

#include "messages.h"

#include <cstring>

namespace kelgltf {

namespace {

// Takes both the standard and the URL-safe alphabet; -1 marks a character of neither.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

}  // namespace

// Decodes the base64 payload of a data: URI; false when it is not one.
bool decodeDataUri(const std::string& uri, Bytes* out)
{
    const size_t comma = uri.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string header = uri.substr(0, comma);
    // The size test comes first because the subtraction would wrap for a header shorter than the
    // suffix.
    if (header.size() < 7 || header.compare(header.size() - 7, 7, ";base64") != 0)
        return false;
    out->clear();
    out->reserve((uri.size() - comma) / 4 * 3 + 3);
    uint32_t bits = 0;
    int have = 0;
    for (size_t i = comma + 1; i < uri.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        // Padding ends the payload. Bits still waiting are dropped: "TQ==" gives 12 bits, so one
        // byte comes out and four bits are left over.
        if (c == '=')
            break;
        const int value = base64Value(c);
        if (value < 0)
            return false;
        // Six bits enter at the low end, and a byte leaves as soon as eight are waiting. For
        // "TWFu" the count goes 6, 12 to 4, 10 to 2, 8 to 0, giving the three bytes "Man". Older
        // bits shifted off the top have already been written.
        bits = bits << 6 | uint32_t(value);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out->push_back(static_cast<unsigned char>(bits >> have));
        }
    }
    return true;
}

namespace {

// Only characters legal in a scheme may stand before the colon, so "a/b:c" counts as a relative
// path, and so does a name that starts with a digit.
bool hasScheme(const std::string& uri)
{
    const size_t colon = uri.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; i++) {
        const char c = uri[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    return true;
}

}  // namespace

bool isDataUri(const std::string& uri)
{
    return uri.compare(0, 5, "data:") == 0;
}

// Follows the depth below the starting folder and fails as soon as it drops under zero, even if
// later parts would come back. "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and
// fails. Empty parts and "." leave the depth alone.
bool staysInside(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            depth--;
        else if (!part.empty() && part != ".")
            depth++;
        if (depth < 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Gives each buffer its bytes and checks that they cover the declared length; extra bytes are
// accepted. It stops at the first failure, with earlier buffers already filled in. The BIN chunk
// is not copied, so its memory must outlive the document's use of it.
KelResult resolveBuffers(Log& log, const Place& place, const unsigned char* bin, size_t binSize, Document* d)
{
    for (size_t i = 0; i < d->buffers.size(); i++) {
        Buffer& b = d->buffers[i];
        // A meshopt fallback has no bytes; the views over it decode.
        if (b.fallback && b.uri.empty() && !(i == 0 && bin))
            continue;
        if (b.uri.empty()) {
            // Only the first buffer may stand for the BIN chunk.
            if (i != 0 || !bin)
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "buffers",
                                (unsigned long long)i, kelmsg::gltfLoadNotLoaded);
            b.data = bin;
            if (b.length > binSize)
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "buffers",
                                (unsigned long long)i, kelmsg::gltfLoadPastEnd);
            continue;
        }
        // Tested before hasScheme, which would otherwise refuse "data:" as a scheme like any
        // other.
        if (isDataUri(b.uri)) {
            if (!decodeDataUri(b.uri, &b.owned))
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "buffers",
                                (unsigned long long)i, kelmsg::gltfLoadBadDataUri);
        } else {
            if (hasScheme(b.uri))
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "buffers",
                                (unsigned long long)i, kelmsg::gltfLoadBadScheme);
            // Decoding precedes the folder test, so a ".." written with percent escapes is judged
            // as the path that would be opened.
            const std::string path = decodeUri(b.uri);
            if (!place.hasFolder)
                return log.fail(KEL_ERROR_OPEN, kelmsg::gltfLoadNoFolder, log.label(), b.uri.c_str());
            if (!place.anyFolder && !staysInside(path))
                return log.fail(KEL_ERROR_OPEN, kelmsg::gltfLoadBufferOutside, log.label(), b.uri.c_str());
            const std::string full = path[0] == '/' ? path : place.folder + path;
            const char* cause = nullptr;
            // staysInside already refuses NUL bytes, but it is skipped when any folder is allowed.
            // Without this test c_str() would end at the NUL and name a different file. The cause
            // is still null in that case, which selects the fixed text below.
            if (path.find('\0') != std::string::npos || !readWholeFile(full.c_str(), &b.owned, &cause, log.threads()))
                return log.fail(KEL_ERROR_OPEN, kelmsg::gltfLoadBufferOpen, log.label(), b.uri.c_str(),
                                cause ? cause : "holds a NUL byte");
        }
        if (b.length > b.owned.size())
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "buffers", (unsigned long long)i,
                            kelmsg::gltfLoadPastEnd);
        // Points into the buffer's own storage, so that storage must not be resized from here on.
        b.data = b.owned.data();
    }
    return KEL_OK;
}

}  // namespace kelgltf
