// Finding, reading, photographing and driving the scene's window with the
// X tools xdotool, xwininfo and ImageMagick's import.
#include "xwindow.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "process.h"

// The padding spaces are part of the title. The search below anchors its pattern at both ends and
// the tests compare the title exactly, so the spaces must match the program's own.
const char* const SCENE_TITLE = "      Velmaris     ";

static std::string trim(const std::string& text)
{
    // For text that is empty or all whitespace both searches give npos, and the check on begin
    // returns "" before substr could throw.
    size_t end = text.find_last_not_of(" \n\r\t");
    size_t begin = text.find_first_not_of(" \n\r\t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Polls until a visible window matches and returns the first id listed, or "" once the time is up.
// The search runs at least once, even when seconds is 0.
std::string findSceneWindow(double seconds)
{
    double deadline = nowSeconds() + seconds;
    std::string pattern = std::string("^") + SCENE_TITLE + "$";
    do {
        std::string out = runCommand("xdotool search --onlyvisible --name " + shellQuote(pattern) + " 2>/dev/null");
        std::istringstream lines(out);
        std::string id;
        if (std::getline(lines, id) && !trim(id).empty())
            return trim(id);
        sleepSeconds(0.05);
    } while (nowSeconds() < deadline);
    return "";
}

std::string windowTitle(const std::string& window)
{
    std::string out = runCommand("xdotool getwindowname " + window + " 2>/dev/null");
    // Drops just the newline xdotool adds; trim would also eat the title's own trailing spaces.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Both results stay -1 when xwininfo prints no size.
void windowSize(const std::string& window, int* width, int* height)
{
    *width = *height = -1;
    std::string out = runCommand("xwininfo -id " + window + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that doesn't match leaves its target untouched, so every line can be tried
        // against both patterns.
        std::sscanf(line.c_str(), " Width: %d", width);
        std::sscanf(line.c_str(), " Height: %d", height);
    }
}

Pixel pixelAt(const Image& image, int x, int y)
{
    // The -1 channels match no real colour, so a point outside the image never passes for
    // background.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return {-1, -1, -1};
    // Rows are stored top to bottom, three bytes a pixel: at width 500, point (2, 2) starts at
    // byte (2 * 500 + 2) * 3 = 3006.
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Reads a binary PPM (P6, maxval 255) from memory.
static bool parsePPM(const std::string& data, Image& image)
{
    int width, height, maxval, used = 0;
    // %n stores the header's length but doesn't count towards the result, hence 3. For "P6\n500
    // 700\n255" used is 14 and the pixels start at 15.
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &used) != 3 || maxval != 255)
        return false;
    size_t start = static_cast<size_t>(used) + 1;  // one whitespace byte ends the header
    size_t size = static_cast<size_t>(width) * height * 3;
    // Truncated output is refused here, before image is touched.
    if (width <= 0 || height <= 0 || data.size() < start + size)
        return false;
    image.width = width;
    image.height = height;
    image.rgb.assign(data.begin() + start, data.begin() + start + size);
    return true;
}

// Tries up to five times; if no capture parses, the caller gets the image still unfilled.
Image screenshot(const std::string& window, const std::string& saveAs)
{
    Image image;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string data = runCommand("import -window " + window + " -depth 8 ppm:- 2>/dev/null");
        if (parsePPM(data, image)) {
            // This is a second capture, so the saved picture may show a later frame than the one
            // returned.
            if (!saveAs.empty())
                runCommand("import -window " + window + " " + shellQuote(saveAs) + " 2>/dev/null");
            return image;
        }
        sleepSeconds(0.2);
    }
    return image;
}

// Puts the pointer inside the window so that keys go to it (with no
// window manager the focus follows the pointer) and focuses it too. No
// --sync on the move: xdotool would wait for a motion that never comes
// when the pointer is there already.
static void pointInto(const std::string& window, int x, int y)
{
    runCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
               " windowfocus --sync " + window + " 2>/dev/null");
    sleepSeconds(0.05);
}

void typeKeys(const std::string& window, const std::vector<std::string>& keys)
{
    pointInto(window, 10, 10);
    for (const std::string& key : keys) {
        // No window is named, so the key goes to whichever has the focus; pointInto must come
        // first.
        runCommand("xdotool key --delay 30 " + shellQuote(key) + " 2>/dev/null");
        sleepSeconds(0.05);
    }
}

void drag(const std::string& window, int button, int x0, int y0, int x1, int y1)
{
    pointInto(window, x0, y0);
    std::string b = std::to_string(button);
    runCommand("xdotool mousedown " + b + " 2>/dev/null");
    constexpr int DRAG_STEPS = 10;
    for (int i = 1; i <= DRAG_STEPS; ++i) {
        // Multiplying before dividing makes the last step land exactly on the end point: from 200
        // to 400, y runs 220, 240 and so on to 400.
        int x = x0 + (x1 - x0) * i / DRAG_STEPS, y = y0 + (y1 - y0) * i / DRAG_STEPS;
        runCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                   " 2>/dev/null");
        sleepSeconds(0.02);
    }
    runCommand("xdotool mouseup " + b + " 2>/dev/null");
}

void click(const std::string& window, int button, int x, int y)
{
    pointInto(window, x, y);
    runCommand("xdotool click " + std::to_string(button) + " 2>/dev/null");
}
