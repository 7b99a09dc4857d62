// The kel command: looks at, inspects and converts Wavefront OBJ models.
// Picks the command and answers --help and --version.
#include "args.h"
#include "commands.h"
#include "interrupt.h"
#include "output.h"

#include <cstdio>
#include <cstring>

static const char* const HELP = "Usage: kel COMMAND [OPTION]... [ARGUMENT]...\n"
                                "Look at, inspect and convert Wavefront OBJ models (with their MTL materials).\n"
                                "\n"
                                "Commands:\n"
                                "  info FILE...            counts, bounds, groups, materials, warnings of models\n"
                                "  convert IN OUT [STEP]...  read a model, edit it in steps, write it as OBJ,\n"
                                "                          or as glTF 2.0 when OUT ends in .glb or .gltf\n"
                                "  view FILE...            show a model in a window, or render models to images\n"
                                "\n"
                                "  -h, --help     display this help and exit\n"
                                "      --version  output version information and exit\n"
                                "\n"
                                "Run 'kel COMMAND --help' for the options of a command.\n"
                                "Files named '-' are standard input or output where a stream fits.\n"
                                "Exit status: 0 on success, 1 when a file cannot be read or written,\n"
                                "2 for a command line that is not understood, 130 or 143 after SIGINT or\n"
                                "SIGTERM (an output being written is then left as it was).\n";

int main(int argc, char** argv)
{
    installSignalHandlers();
    checkStandardOutputAtExit();
    if (argc < 2)
        usageError(nullptr, "missing command");
    const char* command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h")) {
        std::fputs(HELP, stdout);
        return 0;
    }
    // What the library's glTF reader was built with.
    static const char GLTF_IN[] =
#if !defined(KEL_TOOL_GLTF)
        "not built in (the library was built without simdjson)";
#else
        "built in; compressed geometry: "
#if defined(KEL_TOOL_MESHOPT)
        "EXT_meshopt_compression, KHR_meshopt_compression"
#else
        "no EXT_meshopt_compression (meshoptimizer not built in)"
#endif
#if defined(KEL_TOOL_DRACO)
        ", KHR_draco_mesh_compression";
#else
        ", no KHR_draco_mesh_compression (Draco not built in)";
#endif
#endif
    if (!std::strcmp(command, "--version")) {
        std::printf("kel %s\n", KEL_TOOL_VERSION);
        std::printf("glTF in: %s\n", GLTF_IN);
        return 0;
    }
    if (!std::strcmp(command, "info"))
        return runInfo(argc - 2, argv + 2);
    if (!std::strcmp(command, "convert"))
        return runConvert(argc - 2, argv + 2);
    if (!std::strcmp(command, "view"))
        return runView(argc - 2, argv + 2);
    if (isOption(command))
        usageError(nullptr, std::string("unrecognized option '") + command + "'");
    usageError(nullptr, std::string("unknown command '") + command + "'");
}
