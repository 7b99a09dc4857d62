// The scene's one record of mutable state, its fixed values, and the one
// process-wide instance that every GLUT callback reaches (GLUT callbacks
// carry no user data).
#pragma once

#include <GL/glu.h>

// Half size of the orthographic view volume on each axis.
constexpr double VIEW_HALF_EXTENT = 20.0;
// Base of the zoom power law of a right-button drag.
constexpr float ZOOM_BASE = 1.01f;
// Degrees a limb's swing angle moves per update; also the shift along its
// own y axis at which each figure is drawn.
constexpr double SWING_STEP = 0.8;

// How the stage wall is drawn.
constexpr int DRAW_FILLED = 1;
constexpr int DRAW_LINES = 2;

// Everything the callbacks remember between calls. Angles are in degrees.
struct SceneState {
    float viewAngleX = 0.0f;     // view rotation about x (left drag)
    float viewAngleY = 0.0f;     // view rotation about y (left drag)
    float zoom = 1.0f;           // zoom of the whole scene (right drag)
    float spin = 0.0f;           // spin angle; ring spheres turn by 3x it
    float spinStep = 0.0f;       // added to spin on every idle call
    bool coolPalette = false;    // background cycle: false warm, true cool
    bool idleToggle = false;     // space key; while true presses pause idle
    bool lightingToggle = false; // l key; after a flip, true means lit
    int drawMode = DRAW_FILLED;  // stage wall: 1 filled, 2 lines
    GLUquadric* quadric = nullptr; // the stage wall's quadric, made once
    int dragButton = 0;          // GLUT button of the last left/right press
    int dragState = 0;           // 0 while a drag is active, -1 after release
    int lastX = 0, lastY = 0;    // last pointer position seen by a press/drag
    float ringColor[3] = {0.0f, 0.0f, 0.0f}; // sphere ring colour this frame
    float legSwing[2] = {0.0f, 0.0f};        // leg 1, leg 2 (all figures)
    float armSwing[2] = {0.0f, 0.0f};        // arm 1, arm 2 (all figures)
    // Swing directions of variant A and B, in the order leg 1, leg 2,
    // arm 1, arm 2; true means the angle grows.
    bool swingUpA[4] = {true, false, true, false};
    bool swingUpB[4] = {true, false, true, false};
};

// The one instance, alive for the whole process.
extern SceneState scene;
