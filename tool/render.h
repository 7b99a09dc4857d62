// What the viewer draws, shared by the window and the offscreen screenshot:
// the model centred and fitted, expanded into vertex arrays batched by
// material and recorded into one display list, then lit (a headlight and a
// fill light, both sides of every face) and drawn through a camera that
// orbits, zooms and pans, its bounding sphere framed with a margin. Needs a
// current OpenGL context.
#pragma once

#include <kel.h>

#include <string>
#include <vector>

// The default view: from the front right, above; a cube shows three faces.
constexpr float DEFAULT_AZIMUTH = 35;
constexpr float DEFAULT_ELEVATION = 25;
// The bounding sphere's diameter as a share of the image's narrower side.
constexpr float FRAMED_SHARE = 0.85f;

// How the model is shown; the window's keys and the command's options set it.
struct ViewSettings {
    bool wireframe = false;
    bool smooth = true;                                     // smooth shading where the model has (or gets) normals
    bool materials = true;                                  // each triangle's material
    bool colors = true;                                     // the vertices' colours, where the model has them
    bool textures = true;                                   // map_Kd images, where the model has coordinates
    float angle = 90;                                       // smoothing angle of generated normals, in degrees
    bool angleChosen = false;                               // the angle was set: generate normals even over read ones
    float turn[2] = {DEFAULT_ELEVATION, -DEFAULT_AZIMUTH};  // degrees about x, then about y
    int up = 1;  // the model's axis drawn upwards: 0 x, 1 y, 2 z; +3 for the negative one
    float background[3] = {0.2f, 0.2f, 0.25f};
    float zoom = 1;         // 1: the model fits the image
    float pan[2] = {0, 0};  // in model units, along the image's x and y
};

constexpr float SMOOTHING_ANGLE_STEP = 15;

// One run of triangles in the arrays with the same material.
struct Batch {
    uint32_t material;
    size_t first;  // first corner
    size_t count;  // corners
};

struct Scene {
    KelModel* model = nullptr;
    std::string path;                // the model's file, for messages
    std::vector<unsigned> textures;  // per material; 0 when it has none (or it failed)
    float radius = 1;                // of the bounding sphere about the origin
    unsigned list = 0;               // the recorded display list, 0 before the first draw
    // What the list was recorded for.
    bool listSmooth = false, listMaterials = false, listColors = false, listTextures = false;
    float listNormalsAngle = -1;
    float normalsAngle = -1;  // the angle of the generated normals; -1 for read ones
    bool hasReadNormals = false;
};

// Prepares model (which the scene edits: fitted, facet normals) and loads
// its textures from the folder of path. Warnings about textures go to
// standard error.
void sceneInit(Scene& scene, KelModel* model, const std::string& path);
// Clears and draws one frame into a viewport of width x height.
void sceneDraw(Scene& scene, const ViewSettings& settings, int width, int height);
// Releases the list and textures (the model stays the caller's).
void sceneRelease(Scene& scene);

// The size of one pixel, in model units, at the depth of the model's
// centre in a viewport height pixels high.
float pixelSize(const Scene& scene, const ViewSettings& settings, int height);
