// A glTF URI's path with its %XX escapes decoded, as the reader opens the
// file it names: one copy for the reader (buffers.cpp) and for the summary
// the kel command reads (summary.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kelgltf {

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::string decodeUri(std::string_view uri)
{
    std::string path;
    path.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); i++) {
        if (uri[i] == '%' && i + 2 < uri.size() && hexValue(uri[i + 1]) >= 0 && hexValue(uri[i + 2]) >= 0) {
            path.push_back(char(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2])));
            i += 2;
        } else {
            path.push_back(uri[i]);
        }
    }
    return path;
}

}  // namespace kelgltf
