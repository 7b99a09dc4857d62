// Hand-built models for the output tests. Everything is allocated with the
// malloc family, as the reader would, so kelDestroy releases it.
#pragma once

#include "kel.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

// An empty model: no groups, no materials, a vertex array of element 0 only.
KelModel* fixtureEmptyModel();

// Replace the model's arrays; the lists hold the elements from 1 on.
void fixtureSetVertices(KelModel* model, std::initializer_list<float> xyz);
void fixtureSetNormals(KelModel* model, std::initializer_list<float> xyz);
void fixtureSetTexcoords(KelModel* model, std::initializer_list<float> uv);
void fixtureSetFacetNormals(KelModel* model, std::initializer_list<float> xyz);

// Appends a triangle; returns its 0-based index.
uint32_t fixtureAddTriangle(KelModel* model, KelTriangle triangle);

// Adds a material with the given colours (alpha 1) and shininess.
void fixtureAddMaterial(KelModel* model, const char* name, std::initializer_list<float> ambient,
                        std::initializer_list<float> diffuse, std::initializer_list<float> specular, float shininess);

// Adds a group at the head of the list with these triangles and material.
KelGroup* fixtureAddGroup(KelModel* model, const char* name, std::initializer_list<uint32_t> triangles,
                          uint32_t material);

// The sample model of the output tests: five vertices, normals, texture
// coordinates and facet normals, three materials and three groups, listed
// from the head "top" (material 1, triangles 0 and 1), "side" (material 2,
// triangle 2), "default" (material 0, no triangles); mtllib "sample.mtl".
//   vertices   1 (-0.5,-0.5,0)  2 (0.5,-0.5,0)  3 (0.5,0.5,0)  4 (-0.5,0.5,0)  5 (0,0,0.75)
//   normals    1 (0,0,1)  2 (0,1,0)  3 (1,0,0)  4 (-0.6,0,0.8)
//   texcoords  1 (0,0)  2 (1,0)  3 (1,1)  4 (0,1)  5 (0.5,0.25)
//   facets     1 (0,0,1)  2 (0,0,-1)  3 (0.6,0.8,0)
//   triangles  0: v 1 2 3, n 4 1 2, t 5 3 1, facet 1
//              1: v 1 3 4, n 3 4 2, t 2 5 3, facet 2
//              2: v 2 5 3, n 1 2 4, t 4 1 2, facet 3
//   materials  0 "default"; 1 "red": Ka .25 0 0, Kd 1 0 0, Ks .5 .5 .5, shininess 128;
//              2 "blue": Ka 0 0 .125, Kd 0 .25 .75, Ks 0 0 0, shininess 0
// Each kind of index differs from the others at every corner, so following
// the wrong one shows.
KelModel* fixtureSampleModel();

// Releases every group of the model, leaving it with none.
void fixtureRemoveGroups(KelModel* model);

// Releases the model's materials, leaving it with none.
void fixtureRemoveMaterials(KelModel* model);

struct KelModelDeleter {
    void operator()(KelModel* model) const { kelDestroy(model); }
};
using ModelPtr = std::unique_ptr<KelModel, KelModelDeleter>;

// A fresh scratch directory under the system temp directory, removed with
// its contents when the object goes away.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The whole content of a file; empty when it cannot be read.
std::string fixtureReadFile(const std::string& path);
void fixtureWriteFile(const std::string& path, const std::string& content);
bool fixtureFileExists(const std::string& path);

// What a shell command prints on its standard output.
std::string fixtureRunCommand(const std::string& command);

// The names in a folder, "." and ".." left out.
std::set<std::string> fixtureListDir(const std::string& path);

// What a program run in a child process (fork, no exec) printed, and how it
// ended: its exit status, or 128 + the signal that ended it. The child's
// leak check is off, since exit(1) leaves its model allocated.
struct ChildRun {
    int status;
    std::string out, err;
};
ChildRun fixtureRunInChild(const std::function<void()>& body);
