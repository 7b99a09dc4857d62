// kelCheckMode: the mode checks of the renderer and the writer, as one table
// of conditions; the caller supplies the wording of the warnings and where
// they go.
#include "modes.h"

#include "messages.h"

namespace kelcore {

namespace {

// Every flag kel.h defines; other bits carry no meaning.
constexpr uint32_t KNOWN_FLAGS = KEL_FLAT | KEL_SMOOTH | KEL_TEXTURE | KEL_COLOR | KEL_MATERIAL | KEL_WIREFRAME |
                                 KEL_FACE_MATERIALS | KEL_VERTEX_COLORS | KEL_LINES_POINTS | KEL_POLYGONS;

// One check: when `fails` holds for the mode so far, `cleared` is removed.
// Data counts as present when its array pointer is not null.
struct ModeCheck {
    uint32_t cleared;
    bool (*fails)(const KelModel* model, uint32_t mode);
};

constexpr ModeCheck CHECKS[kelmsg::modeCheckCount] = {
    {KEL_FLAT, [](const KelModel* m, uint32_t mode) { return (mode & KEL_FLAT) && !m->facetnorms; }},
    {KEL_SMOOTH, [](const KelModel* m, uint32_t mode) { return (mode & KEL_SMOOTH) && !m->normals; }},
    {KEL_TEXTURE, [](const KelModel* m, uint32_t mode) { return (mode & KEL_TEXTURE) && !m->texcoords; }},
    {KEL_FLAT, [](const KelModel*, uint32_t mode) { return (mode & KEL_FLAT) && (mode & KEL_SMOOTH); }},
    {KEL_COLOR, [](const KelModel* m, uint32_t mode) { return (mode & KEL_COLOR) && !m->materials; }},
    {KEL_MATERIAL, [](const KelModel* m, uint32_t mode) { return (mode & KEL_MATERIAL) && !m->materials; }},
    {KEL_COLOR, [](const KelModel*, uint32_t mode) { return (mode & KEL_COLOR) && (mode & KEL_MATERIAL); }},
    {KEL_FACE_MATERIALS, [](const KelModel* m, uint32_t mode) { return (mode & KEL_FACE_MATERIALS) && !m->materials; }},
    {KEL_VERTEX_COLORS, [](const KelModel* m, uint32_t mode) { return (mode & KEL_VERTEX_COLORS) && !m->colors; }},
};

}  // namespace

void kelReportLine(const KelReport& report, KelSeverity severity, const char* text)
{
    if (report.callback)
        report.callback(report.user, severity, text);
    else
        std::fputs(text, report.stream);
}

uint32_t kelCheckMode(const KelModel* model, uint32_t mode, const char* const* warnings, const KelReport& report)
{
    mode &= KNOWN_FLAGS;
    for (int i = 0; i < kelmsg::modeCheckCount; i++) {
        if (CHECKS[i].fails(model, mode)) {
            kelReportLine(report, KEL_SEVERITY_WARNING, warnings[i]);
            mode &= ~CHECKS[i].cleared;
        }
    }
    return mode;
}

}  // namespace kelcore
