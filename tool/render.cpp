// What the viewer draws. The model is expanded once per change of the
// shading, material, colour or texture settings into vertex arrays of its
// distinct corners and three indices per triangle, sorted into one batch
// per material, and those arrays are recorded into a display list; every
// frame replays the list, so drawing costs the same however the model is
// built.
#include "render.h"

#include "args.h"
#include "files.h"
#include "image.h"
#include "output.h"

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

constexpr float FIELD_OF_VIEW = 30;  // degrees, vertical (or horizontal when narrower)
constexpr float PI = 3.14159265358979f;
// The size of a point of the model on screen.
constexpr float POINT_PIXELS = 3;

static unsigned uploadTexture(const Picture& picture)
{
    unsigned name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, picture.width, picture.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 picture.rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

static void loadTextures(Scene& scene, const std::string& path)
{
    KelModel* model = scene.model;
    scene.textures.assign(model->materialcount, 0);
    for (uint32_t i = 0; i < model->materialcount; ++i) {
        const char* texture = model->materials[i].texture;
        if (!texture || !*texture)
            continue;
        // An image the model holds itself (a GLB's) comes before files.
        const KelImage* own = nullptr;
        for (uint32_t k = 0; k < model->imagecount && !own; ++k)
            if (model->images[k].name && std::strcmp(model->images[k].name, texture) == 0)
                own = &model->images[k];
        if (own) {
            Picture picture;
            std::string error;
            if (readPictureBytes(own->data, own->size, &picture, &error))
                scene.textures[i] = uploadTexture(picture);
            else
                sayWarning(path, std::string("texture ") + texture + ": " + error);
            continue;
        }
        std::string file = findTexture(folderOf(path), texture);
        Picture picture;
        std::string error = "No such file or directory";
        if (!file.empty() && readPicture(file, &picture, &error))
            scene.textures[i] = uploadTexture(picture);
        else
            sayWarning(path, std::string("texture ") + (file.empty() ? folderOf(path) + texture : file) + ": " + error);
    }
}

void sceneInit(Scene& scene, KelModel* model, const std::string& path)
{
    scene.model = model;
    scene.path = path;
    scene.hasReadNormals = model->normals != nullptr;
    if (model->vertexcount > 0)
        kelCenterAndFit(model);
    kelFacetNormals(model);
    float radius = 0;
    for (uint32_t i = 1; i <= model->vertexcount; ++i) {
        const float* v = &model->vertices[3 * i];
        radius = std::max(radius, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    scene.radius = radius > 0 ? radius : 1;
    loadTextures(scene, path);
}

// Makes sure the model's normals are those the settings ask for: read ones
// unless an angle was chosen, generated ones at that angle otherwise.
static void prepareNormals(Scene& scene, const ViewSettings& settings)
{
    bool generate = !scene.hasReadNormals || settings.angleChosen;
    if (!settings.smooth || !generate || scene.normalsAngle == settings.angle)
        return;
    if (scene.model->trianglecount == 0)
        return;
    smoothNormals(scene.model, settings.angle, scene.path);
    scene.normalsAngle = settings.angle;
}

// A unit normal, or +z where it is not a number (a triangle of no area).
static void putNormal(std::vector<float>& out, const float* n)
{
    if (std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]))
        out.insert(out.end(), n, n + 3);
    else
        out.insert(out.end(), {0.0f, 0.0f, 1.0f});
}

struct Arrays {
    std::vector<float> positions, normals, texcoords, colors;  // one entry per distinct corner
    std::vector<uint32_t> indices;                             // three per triangle, batch by batch
    std::vector<Batch> batches;                                // runs of indices
};

// What makes two corners the same: vertex, normal (read, or the facet's)
// and texture coordinate.
struct CornerKey {
    uint32_t vertex;
    uint32_t texcoord;
    uint64_t normal;  // a normal index, or FACET_NORMAL | facet index
    bool operator==(const CornerKey& other) const
    {
        return vertex == other.vertex && texcoord == other.texcoord && normal == other.normal;
    }
};
constexpr uint64_t FACET_NORMAL = uint64_t(1) << 32;

struct CornerHash {
    size_t operator()(const CornerKey& key) const
    {
        uint64_t h = key.vertex * 0x9e3779b97f4a7c15ull;
        h ^= (key.normal + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
        h ^= (key.texcoord + 0x165667b19e3779f9ull) * 0x27d4eb2f165667c5ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

static void buildArrays(const Scene& scene, const ViewSettings& settings, Arrays& arrays)
{
    const KelModel* model = scene.model;
    bool smooth = settings.smooth && model->normals;
    bool texture = settings.textures && model->texcoords;
    bool colors = settings.colors && model->colors;
    uint32_t materialcount = std::max<uint32_t>(model->materialcount, 1);

    // Triangles in order of their material, each material's in file order.
    std::vector<uint32_t> order(model->trianglecount);
    for (uint32_t i = 0; i < model->trianglecount; ++i)
        order[i] = i;
    auto materialOf = [&](uint32_t t) {
        uint32_t m = model->triangles[t].material;
        return settings.materials && m < materialcount ? m : 0;
    };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return materialOf(a) < materialOf(b); });

    size_t corners = static_cast<size_t>(model->trianglecount) * 3;
    arrays.indices.reserve(corners);
    std::unordered_map<CornerKey, uint32_t, CornerHash> known;
    known.reserve(std::min<size_t>(corners, static_cast<size_t>(model->vertexcount) * 2 + 16));
    for (size_t k = 0; k < order.size(); ++k) {
        const KelTriangle& triangle = model->triangles[order[k]];
        uint32_t material = materialOf(order[k]);
        if (arrays.batches.empty() || arrays.batches.back().material != material)
            arrays.batches.push_back({material, k * 3, 0});
        arrays.batches.back().count += 3;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = triangle.vertexidx[c];
            uint32_t n = triangle.normalidx[c];
            CornerKey key{v, texture ? triangle.texcoordidx[c] : 0,
                          smooth && n != 0 ? n : FACET_NORMAL | triangle.facetidx};
            auto [entry, added] = known.try_emplace(key, static_cast<uint32_t>(known.size()));
            arrays.indices.push_back(entry->second);
            if (!added)
                continue;
            arrays.positions.insert(arrays.positions.end(), &model->vertices[3 * v], &model->vertices[3 * v] + 3);
            if (smooth && n != 0)
                putNormal(arrays.normals, &model->normals[3 * n]);
            else
                putNormal(arrays.normals, &model->facetnorms[3 * triangle.facetidx]);
            if (texture) {
                uint32_t t = triangle.texcoordidx[c];
                arrays.texcoords.push_back(t ? model->texcoords[2 * t] : 0.0f);
                arrays.texcoords.push_back(t ? model->texcoords[2 * t + 1] : 0.0f);
            }
            if (colors)
                arrays.colors.insert(arrays.colors.end(), &model->colors[3 * v], &model->colors[3 * v] + 3);
        }
    }
}

static void setMaterial(const KelModel* model, uint32_t index, bool materials)
{
    static const KelMaterial plain = [] {
        KelMaterial m{};
        const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, ambient[4] = {0.2f, 0.2f, 0.2f, 1};
        std::copy(diffuse, diffuse + 4, m.diffuse);
        std::copy(ambient, ambient + 4, m.ambient);
        m.specular[3] = m.emissive[3] = 1;
        m.shininess = 65;
        return m;
    }();
    const KelMaterial& m = materials && model->materials && index < model->materialcount ? model->materials[index]
                                                                                         : plain;
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(m.shininess, 0.0f, 128.0f));
}

// Lines as strips and points as dots, unlit, in their material's diffuse
// colour or the vertices' colours; a model of bare vertices (a point cloud)
// shows every vertex as a dot.
static void drawLinesAndPoints(const KelModel* model, const ViewSettings& settings)
{
    const bool bare = model->trianglecount == 0 && model->linecount == 0 && model->pointcount == 0;
    if (model->linecount == 0 && model->pointcount == 0 && !bare)
        return;
    glDisable(GL_LIGHTING);
    glPointSize(POINT_PIXELS);
    const bool colors = settings.colors && model->colors;
    auto color = [&](uint32_t material, uint32_t vertex) {
        if (colors)
            glColor3fv(&model->colors[3 * vertex]);
        else if (settings.materials && model->materials && material < model->materialcount)
            glColor3fv(model->materials[material].diffuse);
        else
            glColor3f(0.9f, 0.9f, 0.9f);
    };
    for (int kind = 0; kind < 2; kind++) {
        const KelElement* elements = kind == 0 ? model->lines : model->pointsets;
        const uint32_t count = kind == 0 ? model->linecount : model->pointsetcount;
        const uint32_t* vertices = kind == 0 ? model->linevertexidx : model->pointvertexidx;
        for (uint32_t i = 0; i < count; i++) {
            glBegin(kind == 0 ? GL_LINE_STRIP : GL_POINTS);
            for (uint32_t k = elements[i].first; k < elements[i].first + elements[i].count; k++) {
                color(elements[i].material, vertices[k]);
                glVertex3fv(&model->vertices[3 * vertices[k]]);
            }
            glEnd();
        }
    }
    if (bare) {
        glBegin(GL_POINTS);
        for (uint32_t v = 1; v <= model->vertexcount; v++) {
            color(0, v);
            glVertex3fv(&model->vertices[3 * v]);
        }
        glEnd();
    }
    glEnable(GL_LIGHTING);
}

static void recordList(Scene& scene, const ViewSettings& settings)
{
    Arrays arrays;
    buildArrays(scene, settings, arrays);
    bool texture = !arrays.texcoords.empty();
    bool colors = !arrays.colors.empty();

    if (!scene.list)
        scene.list = glGenLists(1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, arrays.positions.data());
    glNormalPointer(GL_FLOAT, 0, arrays.normals.data());
    if (texture) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, arrays.texcoords.data());
    }
    if (colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, arrays.colors.data());
    }
    glNewList(scene.list, GL_COMPILE);
    if (colors) {
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
    } else {
        glDisable(GL_COLOR_MATERIAL);
    }
    for (const Batch& batch : arrays.batches) {
        setMaterial(scene.model, batch.material, settings.materials);
        unsigned name = texture && batch.material < scene.textures.size() ? scene.textures[batch.material] : 0;
        if (name) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, name);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.count), GL_UNSIGNED_INT, &arrays.indices[batch.first]);
    }
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    drawLinesAndPoints(scene.model, settings);
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);

    scene.listSmooth = settings.smooth;
    scene.listMaterials = settings.materials;
    scene.listColors = settings.colors;
    scene.listTextures = settings.textures;
    scene.listNormalsAngle = scene.normalsAngle;
}

static double cameraDistance(const Scene& scene, const ViewSettings& settings)
{
    // The sphere fills FRAMED_SHARE of the field of view.
    double half = std::atan(std::tan(FIELD_OF_VIEW * PI / 360.0) * FRAMED_SHARE);
    return scene.radius / std::sin(half) / settings.zoom;
}

// Turns the model's up axis to the image's up (+y).
static void turnUpAxis(int up)
{
    switch (up) {
    case 0: glRotatef(90, 0, 0, 1); break;   // +x up
    case 2: glRotatef(-90, 1, 0, 0); break;  // +z up
    case 3: glRotatef(-90, 0, 0, 1); break;  // -x up
    case 4: glRotatef(180, 1, 0, 0); break;  // -y up
    case 5: glRotatef(90, 1, 0, 0); break;   // -z up
    default: break;
    }
}

// A headlight from the eye, for every face turned towards the viewer, and a
// weaker light from above left, so that faces at the same angle to the eye
// still differ; the ambient keeps faces turned away from both readable.
static void setLights()
{
    const float head[4] = {0, 0, 1, 0};
    const float headColor[4] = {0.8f, 0.8f, 0.8f, 1};
    const float fill[4] = {-0.6f, 0.6f, 0.8f, 0};
    const float fillColor[4] = {0.4f, 0.4f, 0.4f, 1};
    const float specular[4] = {0.3f, 0.3f, 0.3f, 1};
    const float none[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, head);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, headColor);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT1, GL_POSITION, fill);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, fillColor);
    glLightfv(GL_LIGHT1, GL_SPECULAR, none);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    // Low, since many files give Ka 1 1 1.
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Open meshes show their inside: both sides are lit.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
}

static void setCamera(const Scene& scene, const ViewSettings& settings, int width, int height)
{
    double aspect = height > 0 ? static_cast<double>(width) / height : 1.0;
    double half = FIELD_OF_VIEW * PI / 360.0;
    // Fit the bounding sphere within the narrower of the two directions.
    double fovy = aspect >= 1 ? FIELD_OF_VIEW : 2 * std::atan(std::tan(half) / aspect) * 180 / PI;
    double distance = cameraDistance(scene, settings);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    double near = std::max(distance - 2 * scene.radius, distance * 0.01);
    double top = near * std::tan(fovy * PI / 360.0);
    glFrustum(-top * aspect, top * aspect, -top, top, near, distance + 2 * scene.radius);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The lights are fixed to the eye.
    setLights();
    glTranslated(settings.pan[0], settings.pan[1], -distance);
    glRotatef(settings.turn[0], 1, 0, 0);
    glRotatef(settings.turn[1], 0, 1, 0);
    turnUpAxis(settings.up);
}

void sceneDraw(Scene& scene, const ViewSettings& settings, int width, int height)
{
    prepareNormals(scene, settings);
    bool stale = !scene.list || scene.listSmooth != settings.smooth || scene.listMaterials != settings.materials ||
                 scene.listColors != settings.colors || scene.listTextures != settings.textures ||
                 scene.listNormalsAngle != scene.normalsAngle;
    if (stale)
        recordList(scene, settings);

    glViewport(0, 0, width, height);
    glClearColor(settings.background[0], settings.background[1], settings.background[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_NORMALIZE);
    glEnable(GL_MULTISAMPLE);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, settings.wireframe ? GL_LINE : GL_FILL);
    setCamera(scene, settings, width, height);
    glCallList(scene.list);
}

void sceneRelease(Scene& scene)
{
    if (scene.list)
        glDeleteLists(scene.list, 1);
    for (unsigned name : scene.textures)
        if (name)
            glDeleteTextures(1, &name);
    scene.list = 0;
    scene.textures.clear();
}

float pixelSize(const Scene& scene, const ViewSettings& settings, int height)
{
    double half = FIELD_OF_VIEW * PI / 360.0;
    return static_cast<float>(2 * cameraDistance(scene, settings) * std::tan(half) / std::max(height, 1));
}
