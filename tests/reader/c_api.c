/* A C program against the library: kel.h compiles as C, and a model read,
 * looked up in and destroyed from C behaves as it does from C++, loaded
 * with options and both callbacks too. Takes the path of an OBJ file with
 * two groups; exits 0 when all checks hold. */
#include "kel.h"

#include <stdio.h>
#include <string.h>

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

/* What the callbacks saw. */
typedef struct Seen {
    int warnings, errors;
    char last[256];
    uint64_t calls, done, total;
    int fell;          /* done was ever below the call before */
    uint64_t cancelAt; /* the call that returns non-zero; 0: none */
} Seen;

static void onMessage(void* user, KelSeverity severity, const char* text)
{
    Seen* seen = (Seen*)user;
    if (severity == KEL_SEVERITY_WARNING)
        seen->warnings++;
    else
        seen->errors++;
    strncpy(seen->last, text, sizeof seen->last - 1);
}

static int onProgress(void* user, uint64_t done, uint64_t total)
{
    Seen* seen = (Seen*)user;
    if (seen->calls > 0 && done < seen->done)
        seen->fell = 1;
    seen->calls++;
    seen->done = done;
    seen->total = total;
    return seen->calls == seen->cancelAt;
}

/* kelLoadOBJ and kelLoadOBJMemory with options and both callbacks. */
static int loadWithCallbacks(const char* path)
{
    static const char text[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n";
    KelLoadOptions options;
    Seen seen;
    KelModel* model = NULL;
    const KelModel* readOnly;
    float size[3];

    memset(&options, 0, sizeof options);
    memset(&seen, 0, sizeof seen);
    options.threads = 2;
    options.message = onMessage;
    options.progress = onProgress;
    options.user = &seen;
    CHECK(kelLoadOBJ(path, &options, &model) == KEL_OK);
    CHECK(model != NULL && model->trianglecount == 12 && model->groupcount == 3);
    CHECK(seen.warnings == 0 && seen.errors == 0);
    CHECK(seen.calls >= 2 && !seen.fell && seen.total > 0 && seen.done == seen.total);
    readOnly = model; /* the operations that only read take a const model */
    kelMeasure(readOnly, size);
    CHECK(size[0] == 1.0f && size[1] == 1.0f && size[2] == 1.0f);
    kelDestroy(model);

    memset(&seen, 0, sizeof seen);
    CHECK(kelLoadOBJMemory(text, sizeof text - 1, NULL, &options, &model) == KEL_OK);
    CHECK(model->trianglecount == 1 && seen.warnings == 1 && seen.errors == 0);
    CHECK(strcmp(seen.last, "kelLoadOBJ() warning: (memory):5: face with an index out of range skipped.\n") == 0);
    CHECK(!seen.fell && seen.done == sizeof text - 1 && seen.total == sizeof text - 1);
    kelDestroy(model);

    memset(&seen, 0, sizeof seen);
    seen.cancelAt = 1;
    model = (KelModel*)&seen; /* any value: a failed load sets it to NULL */
    CHECK(kelLoadOBJ(path, &options, &model) == KEL_ERROR_CANCELLED);
    CHECK(model == NULL && seen.errors == 1 && seen.calls == 1);
    return 0;
}

int main(int argc, char** argv)
{
    KelModel* model;
    KelGroup* sides;
    CHECK(argc == 2);
    CHECK(loadWithCallbacks(argv[1]) == 0);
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
