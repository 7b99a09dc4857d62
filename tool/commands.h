// The commands of kel. Each takes the arguments after its name and returns
// the exit status: 0, 1 when a file cannot be read or written, EXIT_USAGE
// (through usageError) for a command line it does not understand.
#pragma once

int runInfo(int argc, char** argv);
int runConvert(int argc, char** argv);
int runView(int argc, char** argv);
