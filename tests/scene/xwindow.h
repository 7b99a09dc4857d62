// The scene's window as a person meets it, for the display tests: find it,
// read its title and size, take screenshots, and send real X input with
// xdotool (XTEST events, as a keyboard and a mouse would).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The title the scene's window carries: six spaces, the word, five spaces.
extern const char* const SCENE_TITLE;

// Waits up to seconds for a mapped window titled SCENE_TITLE; returns its
// id, or "" if none appeared.
std::string findSceneWindow(double seconds);
std::string windowTitle(const std::string& window);
// Width and height from xwininfo; -1, -1 when it cannot tell.
void windowSize(const std::string& window, int* width, int* height);

// An RGB screenshot, rows from the top. pixelAt gives (-1, -1, -1) outside it.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
struct Pixel {
    int r, g, b;
};
Pixel pixelAt(const Image& image, int x, int y);
// Takes a screenshot of the window with ImageMagick's import; retries a
// few times, since a window that is being redrawn can fail to read. Keeps
// a copy as PNG in saveAs when given.
Image screenshot(const std::string& window, const std::string& saveAs = "");

// Keys by their X names (such as "l", "2", "space"), typed into the window.
void typeKeys(const std::string& window, const std::vector<std::string>& keys);
// A drag with a mouse button (1 left, 2 middle, 3 right) from one point of
// the window to another, in steps, as a hand would move.
void drag(const std::string& window, int button, int x0, int y0, int x1, int y1);
// A click of a mouse button at a point of the window.
void click(const std::string& window, int button, int x, int y);
