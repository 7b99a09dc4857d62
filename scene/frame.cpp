// The frame: view rotation and zoom, the four figures, the stage, the ball
// and the ring of spheres, drawn afresh on every redisplay.
#include "frame.h"

#include <cstdlib>

#include <GL/glut.h>

#include "figure.h"
#include "state.h"

float ringChannel(int r)
{
    int n = r % 7 + 1;
    return static_cast<float>(1 / n + 0.2);
}

static void setViewFrame()
{
    glLoadIdentity();
    glRotatef(scene.viewAngleX, 1.0f, 0.0f, 0.0f);
    glRotatef(scene.viewAngleY, 0.0f, 1.0f, 0.0f);
    glScalef(scene.zoom, scene.zoom, scene.zoom);
}

// One step of a figure's placement: a translation by (x, y, z), or a
// rotation by angle about the axis (x, y, z).
struct PlacementStep {
    bool rotate;
    GLfloat angle, x, y, z;
};

// Where the frame puts each figure: two steps, then the figure routine at
// its position.
struct FigurePlacement {
    PlacementStep first, second;
    void (*drawFigure)(float x, float y, float z);
    GLfloat position[3];
};

// Figure 1 stands upright, 2 lies flat, 3 and 4 stand a little tilted.
static const FigurePlacement FIGURES[] = {
    {{false, 0.0f, 0.0f, -10.0f, 0.0f}, {true, -90.0f, 1.0f, 0.0f, 0.0f}, drawFigureB, {0.0f, 0.0f, 0.5f}},
    {{true, -180.0f, 5.0f, 1.0f, 0.0f}, {false, 0.0f, -7.0f, 4.0f, 10.0f}, drawFigureA, {8.0f, 7.0f, -10.0f}},
    {{true, -80.0f, 10.0f, 1.0f, 0.0f}, {false, 0.0f, 1.0f, -10.0f, 0.0f}, drawFigureB, {-15.0f, 5.0f, -8.0f}},
    {{true, -80.0f, 10.0f, 1.0f, 0.0f}, {false, 0.0f, 1.0f, 0.0f, 0.0f}, drawFigureA, {-10.0f, 5.0f, -10.6f}},
};

static void applyStep(const PlacementStep& step)
{
    if (step.rotate)
        glRotatef(step.angle, step.x, step.y, step.z);
    else
        glTranslatef(step.x, step.y, step.z);
}

// The four figures, each scaled by zoom once more than the view frame.
static void drawFigures()
{
    float zoom = scene.zoom;
    for (const FigurePlacement& figure : FIGURES) {
        glPushMatrix();
        glScalef(zoom, zoom, zoom);
        applyStep(figure.first);
        applyStep(figure.second);
        figure.drawFigure(figure.position[0], figure.position[1], figure.position[2]);
        glPopMatrix();
    }
}

void setWallStyle()
{
    gluQuadricDrawStyle(scene.quadric, scene.drawMode == WallStyle::LINES ? GLU_LINE : GLU_FILL);
}

// The drum-shaped stage below the figures; its +z axis points down. Tori
// with ring radius 0 and two sides are flat discs.
static void drawStage()
{
    float scale = scene.zoom / 9;
    glPushMatrix();
    glScalef(scale, scale, scale);
    glTranslatef(0.0f, -90.0f, 0.0f);
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 0.0f);
    glutSolidTorus(60.0, 0.0, 2, 20);
    // The grey disc goes one unit below the black top (z = 1), so that
    // the two discs never share a depth and the black one stays in
    // front. It gets there in two moves, +40 then -39, and they stay
    // two calls: the calls sent are the program's observable output,
    // checked call by call against a recording.
    glTranslatef(0.0f, 0.0f, 40.0f);
    glColor3f(0.6f, 0.6f, 0.6f);
    glTranslatef(0.0f, 0.0f, -39.0f);
    glutSolidTorus(150.0, 0.0, 2, 20);
    gluCylinder(scene.quadric, 150.0, 150.0, 40.0, 20, 10);
    glTranslatef(0.0f, 0.0f, 40.0f);
    glutSolidTorus(150.0, 0.0, 2, 20);
    glPopMatrix();
}

// The white ball above the stage: a torus of ring radius 0 is a sphere.
static void drawBall()
{
    glPushMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(0.0f, 15.0f, 0.0f);
    glutSolidTorus(2.0, 0.0, 50, 80);
    glPopMatrix();
}

static void pickRingColor()
{
    for (int i = 0; i < 3; ++i)
        scene.ringColor[i] = ringChannel(std::rand());
}

// The ring around the ball: thirteen spheres 50 degrees apart, each turning
// about its own axis by three times the spin. Odd spheres carry the colour
// channels rotated by one.
static void drawRing()
{
    const float* c = scene.ringColor;
    float scale = scene.zoom / 2;
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(35.0f, 0.0f, 5.0f);
    glPushMatrix();
    glTranslatef(-35.0f, 0.0f, -20.0f);
    pickRingColor();
    glScalef(scale, scale, scale);
    for (int i = 1; i <= RING_SPHERES; ++i) {
        if (i % 2 == 0)
            glColor3f(c[0], c[1], c[2]);
        else
            glColor3f(c[1], c[2], c[0]);
        glRotatef(50.0f, 0.0f, 0.0f, 1.0f);
        glPushMatrix();
        glTranslatef(0.0f, 15.0f, 0.0f);
        glRotatef(3 * scene.spin, 0.0f, 0.0f, 1.0f);
        glutSolidSphere(3.0, 10, 10);
        glPopMatrix();
    }
    glPopMatrix();
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    setViewFrame();
    drawFigures();
    setWallStyle();
    drawStage();
    drawBall();
    drawRing();
    glFlush();
    glutSwapBuffers();
}
