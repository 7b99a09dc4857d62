// The entry point: the window, the callbacks, the one-time render set-up
// (lights, material, colour tracking, enables) and the reshape callback.
#include <GL/glut.h>

#include "frame.h"
#include "input.h"
#include "state.h"

static const char* const WINDOW_TITLE = "      Velmaris     ";
constexpr int WINDOW_WIDTH = 500;
constexpr int WINDOW_HEIGHT = 700;

// Light 0 is a white directional light fixed relative to the viewer, since
// it is placed while the model-view matrix is still the identity.
static void setupLights()
{
    static const GLfloat ambient[] = {1.0f, 1.0f, 1.0f, 1.0f};
    static const GLfloat position[] = {5.0f, 5.0f, 5.0f, 0.0f};
    static const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    static const GLfloat spotDirection[] = {-1.0f, -1.0f, -1.0f};
    static const GLfloat shininess[] = {40.0f};

    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spotDirection);
    glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 30.0f);
    glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 100.0f);
    glMaterialfv(GL_FRONT, GL_SPECULAR, white);
    glMaterialfv(GL_FRONT, GL_SHININESS, shininess);
}

// The fixed render state every frame relies on. Light 1 keeps OpenGL's
// defaults; no texture image is ever defined.
static void initScene()
{
    scene.quadric = gluNewQuadric();
    setWallStyle();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    setupLights();
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_CULL_FACE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
}

// Every resize sets a grey background and the same +/-20 view cube,
// whatever the window's shape.
static void reshape(int width, int height)
{
    glClearColor(0.75f, 0.75f, 0.75f, 0.0f);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-VIEW_HALF_EXTENT, VIEW_HALF_EXTENT, -VIEW_HALF_EXTENT, VIEW_HALF_EXTENT, -VIEW_HALF_EXTENT,
            VIEW_HALF_EXTENT);
    glMatrixMode(GL_MODELVIEW);
}

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutInitWindowPosition(0, 0);
    glutCreateWindow(WINDOW_TITLE);

    glutReshapeFunc(reshape);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutIdleFunc(idle);

    initScene();
    glutMainLoop();
    return 0;
}
