// A GLUT window whose OpenGL context the renderer tests draw into, and
// OpenGL feedback mode as a way to see what reached the pipeline.
#pragma once

#include <GL/gl.h>

#include <functional>
#include <vector>

// Creates the window on first use and makes its context current. The
// viewport is 100 x 100 and both matrices are the identity, so a position
// p reaches the window at ((p + 1) * 50) on x and y.
void glTestContext();

// One vertex as feedback mode reports it, with x, y and z back in model
// space under the identity matrices.
struct FeedbackVertex {
    float position[3];
    float color[4];
    float texcoord[4];
};

// One primitive: GL_POLYGON_TOKEN (a filled triangle) with its corners, or
// a line segment (GL_LINE_RESET_TOKEN starts a loop, GL_LINE_TOKEN goes on).
struct FeedbackPrimitive {
    GLenum token;
    std::vector<FeedbackVertex> vertices;
};

// Clears the window to black, runs `draw` and returns the RGBA pixels,
// rows from the bottom.
std::vector<unsigned char> glRenderedPixels(const std::function<void()>& draw);

// Runs `draw` in feedback mode (GL_3D_COLOR_TEXTURE) and returns what it sent.
std::vector<FeedbackPrimitive> glFeedback(const std::function<void()>& draw);
