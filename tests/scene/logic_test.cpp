// The scene's decisions without a window: the limb swing and its two
// thresholds, the keys, the mouse, pointer motion, the idle step with its
// background cycle, and the ring colour channels. Values are checked bit
// for bit where the arithmetic's precision is part of the behaviour.
#include <climits>
#include <cmath>
#include <vector>

#include <GL/glut.h>
#include <gtest/gtest.h>

#include "figure.h"
#include "frame.h"
#include "input.h"
#include "state.h"

namespace {

// ---- Limb swing -----------------------------------------------------------

TEST(Swing, StepsAndTurnsAtTheLimits)
{
    struct Case {
        float angle;
        bool up;
        float wantAngle;
        bool wantUp;
    };
    const Case cases[] = {
        {0.0f, true, 0.8f, true},      {0.0f, false, -0.8f, false},
        {14.4f, true, 15.2f, false},  // passes 15 by up to one step, then turns
        {15.2f, true, 16.0f, false},  // already past the limit: still steps up once
        {15.2f, false, 14.4f, false},  {-14.4f, false, -15.2f, true},
        {-15.2f, true, -14.4f, true},  {14.2f, true, 15.0f, false},  // exactly at 15 turns down
        {-14.2f, false, -15.0f, true},                               // exactly at -15 turns up
        {14.0f, true, 14.8f, true},
    };
    for (const Case& c : cases) {
        float angle = c.angle;
        bool up = c.up;
        swingLimb(angle, up);
        EXPECT_FLOAT_EQ(angle, c.wantAngle) << "from " << c.angle << (c.up ? " up" : " down");
        EXPECT_EQ(up, c.wantUp) << "from " << c.angle << (c.up ? " up" : " down");
    }
    // The exact-limit cases land on 15 itself, not near it.
    float angle = 14.2f;
    bool up = true;
    swingLimb(angle, up);
    EXPECT_EQ(angle, 15.0f);
}

// The four figure calls of one frame, in the frame's order B, A, B, A: each
// updates the four shared angles with its variant's flags.
struct SwingCall {
    float leg1, leg2, arm1, arm2;
};
static std::vector<SwingCall> runFrame(SceneState& s)
{
    std::vector<SwingCall> calls;
    for (bool* flags : {s.swingUpB, s.swingUpA, s.swingUpB, s.swingUpA}) {
        swingLimb(s.legSwing[0], flags[0]);
        swingLimb(s.legSwing[1], flags[1]);
        swingLimb(s.armSwing[0], flags[2]);
        swingLimb(s.armSwing[1], flags[3]);
        calls.push_back({s.legSwing[0], s.legSwing[1], s.armSwing[0], s.armSwing[1]});
    }
    return calls;
}

TEST(Swing, FrameSequenceOfFourFigures)
{
    SceneState s;
    std::vector<SwingCall> first = runFrame(s);
    const float want[4] = {0.8f, 1.6f, 2.4f, 3.2f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(first[i].leg1, want[i], 1e-5f);
        EXPECT_NEAR(first[i].arm1, want[i], 1e-5f);
        EXPECT_NEAR(first[i].leg2, -want[i], 1e-5f);
        EXPECT_NEAR(first[i].arm2, -want[i], 1e-5f);
    }
    for (int frame = 2; frame <= 4; ++frame)
        runFrame(s);

    // Fifth frame: the third call (variant B) reaches 15.2 and turns B's
    // flag; the fourth (variant A) still steps up to 16.0, then turns A's.
    std::vector<SwingCall> fifth = runFrame(s);
    EXPECT_NEAR(fifth[2].leg1, 15.2f, 1e-5f);
    EXPECT_NEAR(fifth[3].leg1, 16.0f, 1e-5f);
    EXPECT_FALSE(s.swingUpB[0]);
    EXPECT_FALSE(s.swingUpA[0]);
    EXPECT_NEAR(fifth[3].leg2, -16.0f, 1e-5f);
    EXPECT_TRUE(s.swingUpA[1]);

    // From then on the angles run between -16 and 16, ten frames from one
    // end to the other, and both variants' flags agree after every frame.
    float lowest = 0, highest = 0;
    int frameOfNextTop = 0;
    for (int frame = 6; frame <= 45; ++frame) {
        std::vector<SwingCall> calls = runFrame(s);
        for (const SwingCall& c : calls) {
            lowest = std::min({lowest, c.leg1, c.leg2, c.arm1, c.arm2});
            highest = std::max({highest, c.leg1, c.leg2, c.arm1, c.arm2});
        }
        if (frameOfNextTop == 0 && std::fabs(calls[3].leg1 - 16.0f) < 1e-4f)
            frameOfNextTop = frame;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(s.swingUpA[i], s.swingUpB[i]) << "frame " << frame << " flag " << i;
    }
    EXPECT_NEAR(lowest, -16.0f, 1e-4f);
    EXPECT_NEAR(highest, 16.0f, 1e-4f);
    EXPECT_EQ(frameOfNextTop, 25);  // top at frame 5, bottom at 15, top at 25
}

TEST(Swing, SingleFigureTurnsAtFifteenPointTwo)
{
    float angle = 0.0f;
    bool up = true;
    float highest = 0, lowest = 0;
    for (int i = 0; i < 200; ++i) {
        swingLimb(angle, up);
        highest = std::max(highest, angle);
        lowest = std::min(lowest, angle);
    }
    EXPECT_NEAR(highest, 15.2f, 1e-4f);
    EXPECT_NEAR(lowest, -15.2f, 1e-4f);
}

// ---- Keyboard -------------------------------------------------------------

TEST(Keyboard, KeysChangeTheirOneThing)
{
    struct Case {
        unsigned char key;
        IdleChange idle;
        LightingChange lighting;
        WallStyle drawMode;
        bool idleToggle, lightingToggle;
    };
    // Each from the initial state.
    const Case cases[] = {
        {' ', IdleChange::RESTORE, LightingChange::NONE, WallStyle::FILLED, true, false},
        {'1', IdleChange::NONE, LightingChange::NONE, WallStyle::FILLED, false, false},
        {'2', IdleChange::NONE, LightingChange::NONE, WallStyle::LINES, false, false},
        {'l', IdleChange::NONE, LightingChange::ON, WallStyle::FILLED, false, true},
        {'L', IdleChange::NONE, LightingChange::NONE, WallStyle::FILLED, false, false},  // keys are case-sensitive
        {'Q', IdleChange::NONE, LightingChange::NONE, WallStyle::FILLED, false, false},
        {'x', IdleChange::NONE, LightingChange::NONE, WallStyle::FILLED, false, false},
        {27, IdleChange::NONE, LightingChange::NONE, WallStyle::FILLED, false, false},  // escape does not quit
    };
    for (const Case& c : cases) {
        SceneState s;
        KeyEffect e = onKey(s, c.key);
        EXPECT_EQ(e.idle, c.idle) << "key " << int(c.key);
        EXPECT_EQ(e.lighting, c.lighting) << "key " << int(c.key);
        EXPECT_EQ(s.drawMode, c.drawMode) << "key " << int(c.key);
        EXPECT_EQ(s.idleToggle, c.idleToggle) << "key " << int(c.key);
        EXPECT_EQ(s.lightingToggle, c.lightingToggle) << "key " << int(c.key);
        EXPECT_EQ(s.spinStep, 0.0f) << "key " << int(c.key);
    }
}

TEST(Keyboard, SpaceAndLAlternate)
{
    SceneState s;
    // Space: the first press registers idle again, the second removes it.
    EXPECT_EQ(onKey(s, ' ').idle, IdleChange::RESTORE);
    EXPECT_EQ(onKey(s, ' ').idle, IdleChange::REMOVE);
    EXPECT_EQ(onKey(s, ' ').idle, IdleChange::RESTORE);
    // l: the first press leaves lighting on, the second switches it off.
    EXPECT_EQ(onKey(s, 'l').lighting, LightingChange::ON);
    EXPECT_EQ(onKey(s, 'l').lighting, LightingChange::OFF);
    EXPECT_EQ(onKey(s, 'l').lighting, LightingChange::ON);
    // 2 then 1 brings the filled wall back.
    onKey(s, '2');
    onKey(s, '1');
    EXPECT_EQ(s.drawMode, WallStyle::FILLED);
}

TEST(Keyboard, SpinStepIsDoubleArithmeticStoredAsFloat)
{
    SceneState s;
    onKey(s, 'q');
    EXPECT_EQ(s.spinStep, 0.2f);
    onKey(s, 'w');
    // 0.2 in single precision less 0.2 in double: a few billionths above 0.
    EXPECT_GT(s.spinStep, 0.0f);
    EXPECT_LT(s.spinStep, 1e-8f);
    EXPECT_EQ(s.spinStep, static_cast<float>(static_cast<double>(0.2f) - 0.2));

    SceneState t;
    for (int i = 0; i < 3; ++i)
        onKey(t, 'w');
    float want = 0.0f;
    for (int i = 0; i < 3; ++i)
        want = static_cast<float>(want - 0.2);
    EXPECT_EQ(t.spinStep, want);
    EXPECT_LT(t.spinStep, 0.0f);
}

// ---- Mouse and motion -----------------------------------------------------

TEST(Mouse, PressesAndReleases)
{
    struct Case {
        bool idleToggle;
        int button, state;
        bool redisplay;
        IdleChange idle;
        int dragButton;
        DragState dragState;
        int lastX, lastY;
    };
    // Each from a state with dragButton 2, the drag ended and last (1, 1), the
    // view turned and zoomed; the press or release is at (40, 60).
    const Case cases[] = {
        {false, GLUT_LEFT_BUTTON, GLUT_DOWN, true, IdleChange::NONE, 0, DragState::ACTIVE, 40, 60},
        {true, GLUT_LEFT_BUTTON, GLUT_DOWN, true, IdleChange::REMOVE, 0, DragState::ACTIVE, 40, 60},
        {false, GLUT_RIGHT_BUTTON, GLUT_DOWN, true, IdleChange::NONE, 2, DragState::ACTIVE, 40, 60},
        {true, GLUT_RIGHT_BUTTON, GLUT_DOWN, true, IdleChange::REMOVE, 2, DragState::ACTIVE, 40, 60},
        {false, GLUT_LEFT_BUTTON, GLUT_UP, true, IdleChange::NONE, 2, DragState::ENDED, 1, 1},
        {true, GLUT_LEFT_BUTTON, GLUT_UP, true, IdleChange::RESTORE, 2, DragState::ENDED, 1, 1},
        {true, GLUT_RIGHT_BUTTON, GLUT_UP, true, IdleChange::RESTORE, 2, DragState::ENDED, 1, 1},
        {true, GLUT_MIDDLE_BUTTON, GLUT_UP, false, IdleChange::NONE, 2, DragState::ENDED, 1, 1},
        {true, 3, GLUT_DOWN, false, IdleChange::NONE, 2, DragState::ENDED, 1, 1},  // wheel
        {true, 4, GLUT_UP, false, IdleChange::NONE, 2, DragState::ENDED, 1, 1},
    };
    for (const Case& c : cases) {
        SceneState s;
        s.idleToggle = c.idleToggle;
        s.dragButton = 2;
        s.dragState = DragState::ENDED;
        s.lastX = s.lastY = 1;
        s.viewAngleX = 5.0f;
        s.zoom = 2.0f;
        MouseEffect e = onMouse(s, c.button, c.state, 40, 60);
        SCOPED_TRACE(testing::Message() << "button " << c.button << " state " << c.state << " idleToggle "
                                        << c.idleToggle);
        EXPECT_EQ(e.redisplay, c.redisplay);
        EXPECT_EQ(e.idle, c.idle);
        EXPECT_EQ(s.dragButton, c.dragButton);
        EXPECT_EQ(s.dragState, c.dragState);
        EXPECT_EQ(s.lastX, c.lastX);
        EXPECT_EQ(s.lastY, c.lastY);
        EXPECT_EQ(s.viewAngleX, 5.0f);  // only the middle press resets the view
        EXPECT_EQ(s.zoom, 2.0f);
    }
}

TEST(Mouse, MiddlePressResetsTheViewAndLeavesTheDrag)
{
    SceneState s;
    onMouse(s, GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 10);
    onMotion(s, 30, 40);
    s.zoom = 3.0f;
    MouseEffect e = onMouse(s, GLUT_MIDDLE_BUTTON, GLUT_DOWN, 30, 40);
    EXPECT_TRUE(e.redisplay);
    EXPECT_EQ(e.idle, IdleChange::NONE);
    EXPECT_EQ(s.viewAngleX, 0.0f);
    EXPECT_EQ(s.viewAngleY, 0.0f);
    EXPECT_EQ(s.zoom, 1.0f);
    // The left drag goes on from where it was.
    EXPECT_TRUE(onMotion(s, 40, 40));
    EXPECT_EQ(s.viewAngleY, 1.0f);
    EXPECT_EQ(s.viewAngleX, 0.0f);
}

TEST(Motion, DragBeforeAnyPressTurnsFromTheOrigin)
{
    // dragButton starts at 0 (left) and the drag state active, which reads
    // as a left drag from (0, 0): a middle-button drag before any press
    // turns the view.
    SceneState s;
    EXPECT_TRUE(onMotion(s, 30, 50));
    EXPECT_EQ(s.viewAngleY, 3.0f);
    EXPECT_EQ(s.viewAngleX, 5.0f);
    EXPECT_EQ(s.lastX, 30);
    EXPECT_EQ(s.lastY, 50);
}

TEST(Motion, LeftDragTurnsOneDegreePerTenPixels)
{
    SceneState s;
    onMouse(s, GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    EXPECT_TRUE(onMotion(s, 103, 93));  // right 3, up 7
    EXPECT_EQ(s.viewAngleY, static_cast<float>(0.0f - (100 - 103) / 10.0));
    EXPECT_EQ(s.viewAngleX, static_cast<float>(0.0f - (100 - 93) / 10.0));
    EXPECT_EQ(s.viewAngleY, 0.3f);
    EXPECT_EQ(s.viewAngleX, -0.7f);
    EXPECT_EQ(s.zoom, 1.0f);
}

TEST(Motion, RightDragZoomsByAPowerLaw)
{
    SceneState s;
    onMouse(s, GLUT_RIGHT_BUTTON, GLUT_DOWN, 50, 100);
    EXPECT_TRUE(onMotion(s, 50, 90));  // up ten pixels: times 1.01
    EXPECT_EQ(s.zoom, 1.01f);
    EXPECT_TRUE(onMotion(s, 50, 70));  // up twenty more
    // The base is 1.01 in single precision, the power taken in double.
    float want = static_cast<float>(std::pow(static_cast<double>(1.01f), 2.0) * 1.01f);
    EXPECT_EQ(s.zoom, want);
    EXPECT_TRUE(onMotion(s, 50, 100));  // down thirty
    want = static_cast<float>(std::pow(static_cast<double>(1.01f), -3.0) * want);
    EXPECT_EQ(s.zoom, want);
    EXPECT_NEAR(s.zoom, 1.0f, 1e-6f);
    EXPECT_EQ(s.viewAngleX, 0.0f);

    // A hundred pixels in one motion: 1.01 in single precision to the tenth
    // power differs from the double 1.01's.
    SceneState t;
    onMouse(t, GLUT_RIGHT_BUTTON, GLUT_DOWN, 0, 200);
    onMotion(t, 0, 100);
    EXPECT_EQ(t.zoom, static_cast<float>(std::pow(static_cast<double>(1.01f), 10.0)));
    EXPECT_NE(t.zoom, static_cast<float>(std::pow(1.01, 10.0)));
    EXPECT_EQ(s.viewAngleY, 0.0f);

    // Sideways only: the zoom stays, the position is still recorded.
    float before = s.zoom;
    EXPECT_TRUE(onMotion(s, 80, 100));
    EXPECT_EQ(s.zoom, before);
    EXPECT_EQ(s.lastX, 80);
    EXPECT_EQ(s.lastY, 100);
}

TEST(Motion, ReleaseEndsEveryDrag)
{
    // Left held, then right pressed: the drag zooms; releasing the right
    // button ends all dragging though the left is still held.
    SceneState s;
    onMouse(s, GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 100);
    onMouse(s, GLUT_RIGHT_BUTTON, GLUT_DOWN, 10, 100);
    EXPECT_TRUE(onMotion(s, 10, 90));
    EXPECT_EQ(s.zoom, 1.01f);
    EXPECT_EQ(s.viewAngleX, 0.0f);
    onMouse(s, GLUT_RIGHT_BUTTON, GLUT_UP, 10, 90);
    EXPECT_FALSE(onMotion(s, 50, 50));
    EXPECT_EQ(s.zoom, 1.01f);
    EXPECT_EQ(s.viewAngleX, 0.0f);
    EXPECT_EQ(s.viewAngleY, 0.0f);
    EXPECT_EQ(s.lastX, 10);  // nothing at all happened
    EXPECT_EQ(s.lastY, 90);
}

// ---- Idle and the background cycle ----------------------------------------

struct Rgb {
    float r, g, b;
};
static std::vector<Rgb> coloursOf(const IdleEffect& e)
{
    std::vector<Rgb> out;
    for (int i = 0; i < e.colourCount; ++i)
        out.push_back({e.colours[i][0], e.colours[i][1], e.colours[i][2]});
    return out;
}

TEST(Idle, BackgroundCycleSetsEachThresholdsColourInTurn)
{
    const Rgb warm1{0.9f, 0.8f, 0.8f}, warm2{0.9f, 0.7f, 0.7f}, warm3{0.9f, 0.5f, 0.5f}, warm4{0.6f, 0.4f, 0.4f},
        toCool{0.5f, 0.5f, 1.75f};
    const Rgb cool2{0.4f, 0.4f, 0.8f}, cool3{0.2f, 0.2f, 0.5f}, cool4{0.2f, 0.2f, 0.3f}, toWarm{0.9f, 0.8f, 0.8f};
    struct Case {
        float spin, step;
        bool cool;
        std::vector<Rgb> colours;
        float wantSpin;
        bool wantCool;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false, {}, 0.0f, false},  // no key pressed: nothing changes
        {5.0f, 1.0f, false, {}, 6.0f, false},  // positive spin keeps the colour
        {0.0f, -0.5f, false, {warm1}, -0.5f, false},
        {0.0f, -0.5f, true, {}, -0.5f, true},            // the cool palette has no first step
        {-89.0f, -1.0f, false, {warm1}, -90.0f, false},  // -90 itself is not below -90
        {-90.0f, -0.5f, false, {warm1, warm2}, -90.5f, false},
        {-90.0f, -0.5f, true, {cool2}, -90.5f, true},
        {-200.0f, -1.0f, false, {warm1, warm2, warm3}, -201.0f, false},
        {-200.0f, -1.0f, true, {cool2, cool3}, -201.0f, true},
        {-300.0f, -1.0f, true, {cool2, cool3, cool4}, -301.0f, true},
        {-360.0f, -0.5f, false, {warm1, warm2, warm3, warm4, toCool}, 0.2f, true},
        {-360.0f, -0.5f, true, {cool2, cool3, cool4, toWarm}, 0.2f, false},
        {0.2f, -0.2f, false, {}, 0.0f, false},  // 0.2 - 0.2 is exactly 0, not below it
        // Landing exactly on a threshold is not below it.
        {-179.5f, -0.5f, false, {warm1, warm2}, -180.0f, false},
        {-269.5f, -0.5f, true, {cool2, cool3}, -270.0f, true},
        {-359.5f, -0.5f, false, {warm1, warm2, warm3, warm4}, -360.0f, false},
    };
    for (const Case& c : cases) {
        SceneState s;
        s.spin = c.spin;
        s.spinStep = c.step;
        s.coolPalette = c.cool;
        std::vector<Rgb> got = coloursOf(onIdle(s));
        SCOPED_TRACE(testing::Message() << "spin " << c.spin << " step " << c.step << (c.cool ? " cool" : " warm"));
        ASSERT_EQ(got.size(), c.colours.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].r, c.colours[i].r) << "colour " << i;
            EXPECT_EQ(got[i].g, c.colours[i].g) << "colour " << i;
            EXPECT_EQ(got[i].b, c.colours[i].b) << "colour " << i;
        }
        EXPECT_EQ(s.spin, c.wantSpin);
        EXPECT_EQ(s.coolPalette, c.wantCool);
    }
}

TEST(Idle, SpinAddsInSinglePrecision)
{
    SceneState s;
    s.spinStep = 0.1f;
    float want = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        onIdle(s);
        want = want + 0.1f;
    }
    EXPECT_EQ(s.spin, want);
}

TEST(Idle, HugeNegativeStepFlipsThePaletteOnEveryCall)
{
    SceneState s;
    s.spinStep = -1000.0f;
    for (int call = 1; call <= 4; ++call) {
        IdleEffect e = onIdle(s);
        EXPECT_EQ(s.coolPalette, call % 2 == 1) << "call " << call;
        EXPECT_EQ(s.spin, 0.2f) << "call " << call;
        EXPECT_EQ(e.colourCount, call % 2 == 1 ? 5 : 4) << "call " << call;
    }
}

// ---- Ring colours ---------------------------------------------------------

TEST(Ring, ChannelIsOnePointTwoForMultiplesOfSeven)
{
    const int bright[] = {0, 7, 14, 700, 2147483646};  // INT_MAX - 1 = 7 * 306783378
    const int dim[] = {1, 2, 3, 4, 5, 6, 8, 13, INT_MAX};
    for (int r : bright)
        EXPECT_EQ(ringChannel(r), 1.2f) << r;
    for (int r : dim)
        EXPECT_EQ(ringChannel(r), 0.2f) << r;
}

}  // namespace
