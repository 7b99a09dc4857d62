// JsonWriter: JSON text built by hand, as the glTF writer needs it: objects
// and arrays with their commas, strings escaped and always valid UTF-8,
// numbers in the shortest form that reads back to the same float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelwrite {

class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The member name of the value that follows.
    void key(const char* name);
    // A string of bytes: valid UTF-8 is kept as it is; anything else is
    // taken as Latin-1 (ISO 8859-1, as older exporters write names) and
    // converted, so the text is always UTF-8. Quotes, backslashes and
    // control characters are escaped.
    void string(const char* bytes);
    // A float, in the shortest form that reads back to it; a number that
    // is not finite, which JSON cannot hold, as 0.
    void number(float value);
    void integer(uint64_t value);
    void boolean(bool value);

    const std::string& text() const { return out_; }

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool afterKey_ = false;
};

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool kelIsUtf8(const char* bytes, size_t length);

// `bytes` as the text of a relative URI: letters, digits, "-._~/" as they
// stand, every other byte as %XX.
std::string kelUriOf(const std::string& bytes);

}  // namespace kelwrite
