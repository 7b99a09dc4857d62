/* A C program against the library: kel.h compiles as C, and a model read,
 * looked up in and destroyed from C behaves as it does from C++. Takes the
 * path of an OBJ file with two groups; exits 0 when all checks hold. */
#include "kel.h"

#include <stdio.h>
#include <string.h>

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                     \
        }                                                                 \
    } while (0)

int main(int argc, char** argv)
{
    KelModel* model;
    KelGroup* sides;
    CHECK(argc == 2);
    model = kelReadOBJ(argv[1]);
    CHECK(model != NULL);
    CHECK(model->vertexcount == 8 && model->trianglecount == 12);
    CHECK(model->normals != NULL && model->texcoords != NULL);
    sides = kelFindGroup(model, " sides");
    CHECK(sides != NULL && sides->trianglecount == 8);
    CHECK(kelAddGroup(model, "extra") == model->groups);
    CHECK(model->groupcount == 4);
    CHECK(kelFindMaterial(model, "blue") == 2);
    CHECK(strcmp(model->materials[sides->material].name, "blue") == 0);
    CHECK(sizeof(KelTriangle) == 11 * sizeof(uint32_t));
    kelDestroy(model);
    puts("kel from C: all checks passed");
    return 0;
}
