// An OpenGL context without any display: Mesa's EGL surfaceless platform,
// drawing into a framebuffer object of the wanted size.
#pragma once

#include "image.h"

#include <string>

struct Offscreen {
    void* display = nullptr;
    void* context = nullptr;
    unsigned framebuffer = 0;
    unsigned color = 0, depth = 0;
    int width = 0, height = 0;
};

// Makes a current context with a width x height framebuffer; false, with
// the reason in *error, when the platform has none to give.
bool offscreenOpen(Offscreen& offscreen, int width, int height, std::string* error);
// Reads the framebuffer back as RGB.
Picture offscreenRead(const Offscreen& offscreen);
void offscreenClose(Offscreen& offscreen);

// Reads the current read buffer of a width x height viewport as RGB.
Picture readPixels(int width, int height);
