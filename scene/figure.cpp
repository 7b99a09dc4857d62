// The block figures: the coloured unit block, the six body parts, the two
// figure variants, and the swing update of their limbs.
#include "figure.h"

#include <GL/glut.h>

#include "state.h"

void swingLimb(float& angle, bool& up)
{
    angle = up ? static_cast<float>(angle + SWING_STEP) : static_cast<float>(angle - SWING_STEP);
    if (angle >= SWING_LIMIT)
        up = false;
    if (angle <= -SWING_LIMIT)
        up = true;
}

// One face of the unit block: a polygon in one colour with four corners.
static void drawFace(const GLfloat colour[3], const GLfloat corners[4][3])
{
    glBegin(GL_POLYGON);
    glColor3f(colour[0], colour[1], colour[2]);
    for (int i = 0; i < 4; ++i)
        glVertex3f(corners[i][0], corners[i][1], corners[i][2]);
    glEnd();
}

void drawBlock(float x, float y, float z)
{
    static const GLfloat red[3] = {0.8f, 0.2f, 0.2f};
    static const GLfloat green[3] = {0.0f, 0.85f, 0.0f};
    static const GLfloat yellow[3] = {1.0f, 0.85f, 0.0f};
    // Top, front, right and left face outwards; bottom and back repeat the
    // corner order of top and front, so they face into the block.
    static const GLfloat top[4][3] = {{0, 0, 0}, {0, 0, -1}, {-1, 0, -1}, {-1, 0, 0}};
    static const GLfloat front[4][3] = {{0, 0, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}};
    static const GLfloat right[4][3] = {{0, 0, 0}, {0, -1, 0}, {0, -1, -1}, {0, 0, -1}};
    static const GLfloat left[4][3] = {{-1, 0, 0}, {-1, 0, -1}, {-1, -1, -1}, {-1, -1, 0}};
    static const GLfloat bottom[4][3] = {{0, -1, 0}, {0, -1, -1}, {-1, -1, -1}, {-1, -1, 0}};
    static const GLfloat back[4][3] = {{0, 0, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1}};

    glPushMatrix();
    glTranslatef(x, y, z);
    drawFace(red, top);
    drawFace(green, front);
    drawFace(yellow, right);
    drawFace(yellow, left);
    drawFace(yellow, bottom);
    drawFace(green, back);
    glPopMatrix();
}

// A body part's fixed placement in the figure, its colour, and its own
// scale, applied after the part's offset.
struct BodyPart {
    GLfloat place[3];
    GLfloat turn;
    GLfloat axis[3];
    GLfloat colour[3];
    GLfloat scale[3];
};

static const BodyPart TORSO = {{2.0f, -0.1f, 1.2f}, 90.0f, {1, 0, 0}, {0.0f, 1.0f, 0.5f}, {0.8f, 0.7f, 0.5f}};
static const BodyPart LEG = {{3.0f, 0.0f, 1.2f}, 90.0f, {1, 0, 0}, {1.0f, 0.85f, 0.85f}, {0.3f, 0.8f, 0.3f}};
static const BodyPart ARM_A = {{3.0f, 0.0f, 5.5f}, 90.0f, {1, 0, 0}, {1.0f, 0.0f, 0.0f}, {0.2f, 0.7f, 0.2f}};
static const BodyPart ARM_B = {{3.0f, -3.0f, -0.7f}, 190.0f, {1, 0, 0}, {1.0f, 0.0f, 0.0f}, {0.2f, 0.7f, 0.2f}};

static void drawBodyPart(const BodyPart& part, float x, float y, float z)
{
    glPushMatrix();
    glTranslatef(part.place[0], part.place[1], part.place[2]);
    glRotatef(part.turn, part.axis[0], part.axis[1], part.axis[2]);
    glColor3f(part.colour[0], part.colour[1], part.colour[2]);
    glTranslatef(x, y, z);
    glScalef(part.scale[0], part.scale[1], part.scale[2]);
    drawBlock(0.0f, 0.0f, 0.0f);
    glPopMatrix();
}

void drawTorso(float x, float y, float z)
{
    drawBodyPart(TORSO, x, y, z);
}
void drawLeg(float x, float y, float z)
{
    drawBodyPart(LEG, x, y, z);
}
void drawArmA(float x, float y, float z)
{
    drawBodyPart(ARM_A, x, y, z);
}
void drawArmB(float x, float y, float z)
{
    drawBodyPart(ARM_B, x, y, z);
}

// One eye, `dx`, `dy` on from where the last one was: a white ball with a
// black pupil in front of it.
static void drawEye(float dx, float dy)
{
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(dx, dy, 0.0f);
    glutSolidSphere(0.15, 10, 10);
    glPushMatrix();
    glColor3f(0.0f, 0.0f, 0.0f);
    glTranslatef(0.0f, 0.0f, 0.1f);
    glutSolidSphere(0.07, 10, 10);
    glPopMatrix();
}

// The two eyes of a head, in the head's scaled frame, the second 0.45
// beside the first.
static void drawEyes()
{
    drawEye(-0.7f, -0.6f);
    drawEye(0.45f, 0.0f);
}

// A head: placed at `placeX` along the figure and turned by `faceTurn`
// about its own y axis (variant A looks along -y, variant B along +x),
// then flattened, with its eyes.
static void drawHead(float placeX, float faceTurn, float x, float y, float z)
{
    glPushMatrix();
    glTranslatef(placeX, 0.0f, -1.2f);
    glRotatef(90.0f, -180.0f, 0.0f, 0.0f);
    glColor3f(1.0f, 0.85f, 0.85f);
    glTranslatef(x, y, z);
    glRotatef(faceTurn, 0.0f, 1.0f, 0.0f);
    glScalef(1.0f, 0.8f, 1.0f);
    drawBlock(-0.1f, 0.0f, 0.0f);
    drawEyes();
    glPopMatrix();
}

void drawHeadA(float x, float y, float z)
{
    drawHead(3.0f, 180.0f, x, y, z);
}
void drawHeadB(float x, float y, float z)
{
    drawHead(3.9f, 90.0f, x, y, z);
}

// One limb: advance its swing, then draw it turned by the new angle about
// the line through (0, 0.3, 0) of the figure, parallel to x.
static void drawLimb(float& angle, bool& up, void (*drawPart)(float, float, float), float x, float y, float z)
{
    glPushMatrix();
    swingLimb(angle, up);
    glTranslatef(0.0f, -0.5f, 0.0f);
    glRotatef(angle, 1.0f, 0.0f, 0.0f);
    drawPart(x, y, z);
    glPopMatrix();
}

// The figure both variants share; they differ in head, arms and flags.
static void drawFigure(float x, float y, float z, void (*drawHead)(float, float, float),
                       void (*drawArm)(float, float, float), bool swingUp[4])
{
    glPushMatrix();
    glTranslatef(x, y, z);
    glTranslatef(0.0f, static_cast<float>(SWING_STEP), 0.0f);
    drawHead(-0.5f, -2.45f, -0.75f);
    drawTorso(1.5f, 0.0f, 0.0f);
    drawLimb(scene.legSwing[0], swingUp[0], drawLeg, 0.5f, -0.8f, -0.55f);
    drawLimb(scene.legSwing[1], swingUp[1], drawLeg, 0.0f, -0.8f, -0.55f);
    drawLimb(scene.armSwing[0], swingUp[2], drawArm, -0.3f, -4.35f, -0.6f);
    drawLimb(scene.armSwing[1], swingUp[3], drawArm, 0.7f, -4.35f, -0.6f);
    glPopMatrix();
    glutPostRedisplay();
}

void drawFigureA(float x, float y, float z)
{
    drawFigure(x, y, z, drawHeadA, drawArmA, scene.swingUpA);
}

void drawFigureB(float x, float y, float z)
{
    drawFigure(x, y, z, drawHeadB, drawArmB, scene.swingUpB);
}
