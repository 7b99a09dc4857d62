// Where the viewer draws: a multisampled framebuffer object (anti-aliased
// edges, in the window and offscreen alike) resolved into a plain one to be
// read or shown; and an OpenGL context without any display, Mesa's EGL
// surfaceless platform, for screenshots.
#pragma once

#include "image.h"

#include <string>

// The most samples per pixel, and the memory the samples may take.
constexpr int MAX_SAMPLES = 8;
constexpr double MAX_SAMPLE_BYTES = 1024.0 * 1024 * 1024;

struct Framebuffer {
    unsigned multisampled = 0, color = 0, depth = 0;  // drawn into
    unsigned resolved = 0, resolvedColor = 0;         // read from
    int width = 0, height = 0;
    int samples = 0;
};

// Makes the two framebuffers of width x height in the current context;
// false, with the reason in *error, when the context cannot.
bool framebufferOpen(Framebuffer& framebuffer, int width, int height, std::string* error);
// Makes the multisampled framebuffer the one drawn into.
void framebufferBind(const Framebuffer& framebuffer);
// Resolves the samples into the plain framebuffer and reads it back as RGB.
Picture framebufferRead(const Framebuffer& framebuffer);
// Resolves the samples into the window's back buffer.
void framebufferShow(const Framebuffer& framebuffer);
void framebufferClose(Framebuffer& framebuffer);

struct Offscreen {
    void* display = nullptr;
    void* context = nullptr;
};

// Makes a current context without a surface; false, with the reason in
// *error, when the platform has none to give.
bool offscreenOpen(Offscreen& offscreen, std::string* error);
void offscreenClose(Offscreen& offscreen);
