// Keyboard, mouse, motion and idle: the decisions on the scene state, and
// the GLUT callbacks that carry them out.
#include "input.h"

#include <cmath>

#include <GL/glut.h>

// Changes the state at once but only reports the idle and lighting work, which keyboard carries
// out. A key with no case leaves the state as it is and returns the default effect, NONE for both.
KeyEffect onKey(SceneState& state, unsigned char key)
{
    KeyEffect effect;
    switch (key) {
    case ' ':
        state.idleToggle = !state.idleToggle;
        // The flag is flipped before it is read, so the effect follows the new value.
        effect.idle = state.idleToggle ? IdleChange::RESTORE : IdleChange::REMOVE;
        break;
    case '1': state.drawMode = WallStyle::FILLED; break;
    case '2': state.drawMode = WallStyle::LINES; break;
    case 'l':
        state.lightingToggle = !state.lightingToggle;
        effect.lighting = state.lightingToggle ? LightingChange::ON : LightingChange::OFF;
        break;
    case 'q': state.spinStep = static_cast<float>(state.spinStep + SPIN_STEP_CHANGE); break;
    // Only a falling spin gets below the cycle's thresholds: from the initial step of 0, one press
    // of w gives -0.2 per idle step. The step has no bounds in either direction.
    case 'w': state.spinStep = static_cast<float>(state.spinStep - SPIN_STEP_CHANGE); break;
    default: break;
    }
    return effect;
}

// A left or right press starts a drag from (x, y); while the space-key flag
// is set it also pauses the idle callback.
static MouseEffect startDrag(SceneState& state, int button, int x, int y)
{
    MouseEffect effect;
    if (state.idleToggle)
        effect.idle = IdleChange::REMOVE;
    state.dragState = DragState::ACTIVE;
    state.dragButton = button;
    // The first motion is measured from the press, not from where the previous drag stopped.
    state.lastX = x;
    state.lastY = y;
    effect.redisplay = true;
    return effect;
}

// A left or right release ends any drag and lets a paused idle run again.
static MouseEffect endDrag(SceneState& state)
{
    MouseEffect effect;
    if (state.idleToggle)
        effect.idle = IdleChange::RESTORE;
    state.dragState = DragState::ENDED;
    effect.redisplay = true;
    return effect;
}

// Leaves the drag fields alone, so a drag in progress carries on from the reset view.
static MouseEffect resetView(SceneState& state)
{
    MouseEffect effect;
    state.viewAngleX = 0.0f;
    state.viewAngleY = 0.0f;
    state.zoom = 1.0f;
    effect.redisplay = true;
    return effect;
}

// Left and right share one drag: a second press takes it over, and releasing either button ends
// it.
MouseEffect onMouse(SceneState& state, int button, int buttonState, int x, int y)
{
    bool down = buttonState == GLUT_DOWN;
    bool up = buttonState == GLUT_UP;
    if ((button == GLUT_LEFT_BUTTON || button == GLUT_RIGHT_BUTTON) && down)
        return startDrag(state, button, x, y);
    if ((button == GLUT_LEFT_BUTTON || button == GLUT_RIGHT_BUTTON) && up)
        return endDrag(state);
    if (button == GLUT_MIDDLE_BUTTON && down)
        return resetView(state);
    return MouseEffect{};
}

bool onMotion(SceneState& state, int x, int y)
{
    if (state.dragState != DragState::ACTIVE)
        return false;
    if (state.dragButton == GLUT_LEFT_BUTTON) {
        // The divisor is a double, so single pixels count: moving from x = 100 to 103 adds 0.3
        // degrees.
        state.viewAngleY = static_cast<float>(state.viewAngleY - (state.lastX - x) / DRAG_PIXELS_PER_DEGREE);
        state.viewAngleX = static_cast<float>(state.viewAngleX - (state.lastY - y) / DRAG_PIXELS_PER_DEGREE);
    } else if (state.dragButton == GLUT_RIGHT_BUTTON) {
        // Zoom changes by a factor, so equal drags have equal relative effect: 10 pixels up
        // multiplies it by 1.01, 10 down divides it by the same.
        if (y != state.lastY)
            state.zoom = static_cast<float>(
                std::pow(static_cast<double>(ZOOM_BASE), (state.lastY - y) / DRAG_PIXELS_PER_DEGREE) * state.zoom);
    } else {
        return false;
    }
    // Moving the reference point on makes each call apply only the new movement; otherwise earlier
    // pixels would be counted again.
    state.lastX = x;
    state.lastY = y;
    return true;
}

// Appends without a bounds check; onIdle stays within the array by adding at most one colour per
// cycle step.
static void addColour(IdleEffect& effect, const float colour[3])
{
    float* c = effect.colours[effect.colourCount++];
    c[0] = colour[0];
    c[1] = colour[1];
    c[2] = colour[2];
}

// With the warm palette, a spin of -180.1 is below the first three limits, so three colours are
// returned and {0.9, 0.5, 0.5} stands.
IdleEffect onIdle(SceneState& state)
{
    // Background colours of the warm and the cool palette, one for each of
    // CYCLE_LIMITS. The warm palette's last colour is the cool one's first
    // and the other way round; its blue of 1.75 is clamped to 1 by OpenGL.
    static const float warm[CYCLE_STEPS][3] = {
        {0.9f, 0.8f, 0.8f}, {0.9f, 0.7f, 0.7f}, {0.9f, 0.5f, 0.5f}, {0.6f, 0.4f, 0.4f}, {0.5f, 0.5f, 1.75f}};
    static const float cool[CYCLE_STEPS][3] = {{0.0f, 0.0f, 0.0f} /* unused: no change above -90 */,
                                               {0.4f, 0.4f, 0.8f},
                                               {0.2f, 0.2f, 0.5f},
                                               {0.2f, 0.2f, 0.3f},
                                               {0.9f, 0.8f, 0.8f}};
    const float(*palette)[3] = state.coolPalette ? cool : warm;
    const int first = state.coolPalette ? 1 : 0;

    IdleEffect effect;
    state.spin = state.spin + state.spinStep;
    for (int i = first; i < CYCLE_STEPS; ++i)
        if (state.spin < CYCLE_LIMITS[i])
            addColour(effect, palette[i]);
    // Must follow the loop: SPIN_RESTART is above every limit, so restarting earlier would lose
    // the palette's last colour.
    if (state.spin < CYCLE_LIMITS[CYCLE_STEPS - 1]) {
        state.coolPalette = !state.coolPalette;
        state.spin = SPIN_RESTART;
    }
    return effect;
}

// NONE leaves the current registration untouched.
static void applyIdleChange(IdleChange change)
{
    if (change == IdleChange::RESTORE)
        glutIdleFunc(idle);
    else if (change == IdleChange::REMOVE)
        glutIdleFunc(nullptr);
}

void keyboard(unsigned char key, int, int)
{
    KeyEffect effect = onKey(scene, key);
    applyIdleChange(effect.idle);
    if (effect.lighting == LightingChange::ON)
        glEnable(GL_LIGHTING);
    else if (effect.lighting == LightingChange::OFF)
        glDisable(GL_LIGHTING);
    glutPostRedisplay();
}

void mouse(int button, int buttonState, int x, int y)
{
    MouseEffect effect = onMouse(scene, button, buttonState, x, y);
    applyIdleChange(effect.idle);
    if (effect.redisplay)
        glutPostRedisplay();
}

void motion(int x, int y)
{
    if (onMotion(scene, x, y))
        glutPostRedisplay();
}

void idle()
{
    IdleEffect effect = onIdle(scene);
    // The colour set last shows at the next glClear in display; with no colours the background
    // stays as it was.
    for (int i = 0; i < effect.colourCount; ++i) {
        const float* c = effect.colours[i];
        glClearColor(c[0], c[1], c[2], 0.0f);
    }
    glutPostRedisplay();
}
