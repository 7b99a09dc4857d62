// The input and idle callbacks. Each callback is a thin wrapper: the
// decision is a function on SceneState that changes the state and returns
// what the callback then asks of GLUT and OpenGL, so the decisions can be
// checked without a window.
#pragma once

#include "state.h"

// Degrees of view turn per pixel of left drag is 1 / DRAG_PIXELS_PER_DEGREE;
// a right drag of this many pixels up multiplies the zoom by ZOOM_BASE.
constexpr double DRAG_PIXELS_PER_DEGREE = 10.0;
// What the q and w keys add to and take from the spin step.
constexpr double SPIN_STEP_CHANGE = 0.2;
// The background cycle: each idle step sets, in turn, the palette's colour
// of every threshold that the spin angle is below (the cool palette has no
// colour for the first); below the last one the palette flips and the spin
// starts again from SPIN_RESTART.
constexpr int CYCLE_STEPS = 5;
constexpr float CYCLE_LIMITS[CYCLE_STEPS] = {0.0f, -90.0f, -180.0f, -270.0f, -360.0f};
constexpr float SPIN_RESTART = 0.2f;

// What to do with the idle callback.
enum class IdleChange { NONE, RESTORE, REMOVE };
// What to do with GL_LIGHTING.
enum class LightingChange { NONE, ON, OFF };

// A key press; every key requests a redisplay.
struct KeyEffect {
    IdleChange idle = IdleChange::NONE;
    LightingChange lighting = LightingChange::NONE;
};
KeyEffect onKey(SceneState& state, unsigned char key);

// A mouse button press or release.
struct MouseEffect {
    bool redisplay = false;
    IdleChange idle = IdleChange::NONE;
};
MouseEffect onMouse(SceneState& state, int button, int buttonState, int x, int y);

// Pointer motion with a button held; true when a redisplay is wanted.
bool onMotion(SceneState& state, int x, int y);

// One idle step: the spin advances and the background cycle may set the
// clear colour several times, in order (each with alpha 0; the last one
// stands). Every idle step requests a redisplay.
struct IdleEffect {
    int colourCount = 0;
    float colours[CYCLE_STEPS][3] = {};
};
IdleEffect onIdle(SceneState& state);

// The GLUT callbacks, registered by the entry point.
void keyboard(unsigned char key, int x, int y);
void mouse(int button, int buttonState, int x, int y);
void motion(int x, int y);
void idle();
