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
// A limb turns back once its swing angle reaches +/- SWING_LIMIT.
constexpr float SWING_LIMIT = 15.0f;

// How the stage wall is drawn: keys 1 and 2 choose.
enum class WallStyle { FILLED, LINES };

// Whether a left or right drag is going on. A drag is active from a left
// or right press to the next left or right release; the state starts
// active, so pointer motion before any press turns the view as a left
// drag from (0, 0) would.
enum class DragState { ACTIVE, ENDED };

// Everything the callbacks remember between calls. Angles are in degrees.
struct SceneState {
    float viewAngleX = 0.0f;   // view rotation about x (left drag)
    float viewAngleY = 0.0f;   // view rotation about y (left drag)
    float zoom = 1.0f;         // zoom of the whole scene (right drag)
    float spin = 0.0f;         // spin angle; ring spheres turn by 3x it
    float spinStep = 0.0f;     // added to spin on every idle call
    bool coolPalette = false;  // background cycle: false warm, true cool
    // Flipped by the space key, which then registers the idle callback when
    // it is true and removes it when false; while true, a left or right
    // press pauses the idle callback until the release. It starts false
    // while the callback is registered, so the first press changes nothing.
    bool idleToggle = false;
    // Flipped by the l key, which then switches lighting on when it is true
    // and off when false. It starts false while lighting is on, so the
    // first press leaves lighting on: it is the key's phase, not "lit".
    bool lightingToggle = false;
    WallStyle drawMode = WallStyle::FILLED;   // the stage wall (keys 1 and 2)
    GLUquadric* quadric = nullptr;            // the stage wall's quadric, made once
    int dragButton = 0;                       // GLUT button of the last left/right press
    DragState dragState = DragState::ACTIVE;  // see DragState
    int lastX = 0, lastY = 0;                 // last pointer position seen by a press/drag
    float ringColor[3] = {0.0f, 0.0f, 0.0f};  // sphere ring colour this frame
    float legSwing[2] = {0.0f, 0.0f};         // leg 1, leg 2 (all figures)
    float armSwing[2] = {0.0f, 0.0f};         // arm 1, arm 2 (all figures)
    // Swing directions of variant A and B, in the order leg 1, leg 2,
    // arm 1, arm 2; true means the angle grows.
    bool swingUpA[4] = {true, false, true, false};
    bool swingUpB[4] = {true, false, true, false};
};

// The one instance, alive for the whole process.
extern SceneState scene;
