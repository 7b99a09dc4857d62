// tinyobj_counts FILE: what tinyobjloader, an independent reader, finds in
// an OBJ file, as one JSON object: vertices, normals, texcoords, triangles
// (faces triangulated), lines (polylines), points, shapes (named runs of
// faces), materials (from the
// MTL file, without a built-in default), and per shape its name and
// triangle count. Exit status 1 when it cannot read the file.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tinyobj_counts FILE\n");
        return 2;
    }
    std::string path = argv[1];
    std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, path.c_str(), folder.c_str(), true)) {
        std::fprintf(stderr, "%s\n", errors.c_str());
        return 1;
    }
    size_t triangles = 0, lines = 0, points = 0;
    std::string list;
    for (const tinyobj::shape_t& shape : shapes) {
        size_t count = shape.mesh.num_face_vertices.size();
        triangles += count;
        lines += shape.lines.num_line_vertices.size();
        points += shape.points.indices.size();
        std::string name;
        for (char c : shape.name)
            name += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        list += (list.empty() ? "" : ",") + std::string("{\"name\":\"") + name +
                "\",\"triangles\":" + std::to_string(count) + "}";
    }
    std::printf("{\"vertices\":%zu,\"normals\":%zu,\"texcoords\":%zu,\"triangles\":%zu,\"materials\":%zu,"
                "\"lines\":%zu,\"points\":%zu,\"shapes\":[%s]}\n",
                attrib.vertices.size() / 3, attrib.normals.size() / 3, attrib.texcoords.size() / 2, triangles,
                materials.size(), lines, points, list.c_str());
    return 0;
}
