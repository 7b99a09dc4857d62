// The display callback, which draws the whole scene from scratch and swaps,
// and the draw style of the stage wall that it and the set-up share.
#pragma once

// Number of spheres in the ring around the ball.
constexpr int RING_SPHERES = 13;

// One colour channel of the sphere ring from a pseudo-random non-negative
// integer r: 1.2 when r is a multiple of 7, 0.2 otherwise (the integer
// quotient 1 / ((r mod 7) + 1), plus 0.2).
float ringChannel(int r);

// Sets the stage wall quadric's draw style from drawMode: filled surfaces
// or lines.
void setWallStyle();

// GLUT display callback.
void display();
