// Process, command and scratch-folder helpers of the display tests.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts programs with posix_spawnp, polls them with waitpid and signals them as a group, and also
// runs shell commands through popen. A Started value carries the state between calls: startProgram
// sets its pid, waitExit records the exit, and stopProgram uses both. The scratch folder is
// removed by a shell command, so its path is quoted first. Deadlines are built on the steady clock
// read by nowSeconds.
extern char** environ;

Started startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& outFile, const std::string& errFile)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.push_back(*e);
    for (const std::string& e : extraEnv)
        envStrings.push_back(e);
    // The pointers are taken only once envStrings is complete, because a later push_back could
    // reallocate it and leave them dangling.
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child lead a new group whose id equals its pid, which is what lets
    // stopProgram signal -pid.
    posix_spawnattr_setpgroup(&attr, 0);

    Started program;
    pid_t pid;
    // On failure pid keeps its default of -1, which waitExit and stopProgram treat as nothing to
    // do.
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data()) == 0)
        program.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return program;
}

bool waitExit(Started& program, double seconds)
{
    if (program.pid <= 0 || program.exited)
        return true;
    double deadline = nowSeconds() + seconds;
    for (;;) {
        int status;
        pid_t r = waitpid(program.pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended.
        if (r == program.pid || (r < 0 && errno == ECHILD)) {
            program.exited = true;
            program.status = status;
            return true;
        }
        // Checked after waitpid, so even a wait of 0 seconds polls once.
        if (nowSeconds() > deadline)
            return false;
        sleepSeconds(0.02);
    }
}

void stopProgram(Started& program)
{
    if (program.pid <= 0)
        return;
    // The group is the one the program was started in: it holds the
    // program and whatever it started, and nothing else.
    if (!program.exited) {
        kill(-program.pid, SIGTERM);
        if (!waitExit(program, 5.0)) {
            kill(-program.pid, SIGKILL);
            waitExit(program, 5.0);
        }
    }
    // A wrapper may have ended before the program it ran.
    kill(-program.pid, SIGKILL);
}

std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    // A command ended by a signal has no exit code and gives -1, as does a failed popen.
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        // A single quote cannot appear inside single quotes, so the string is closed, an escaped
        // quote added, and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmaris-test.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        path = buffer.data();
}

ScratchDir::~ScratchDir()
{
    // The path is empty when mkdtemp failed, and then there is nothing to remove.
    if (!path.empty())
        runCommand("rm -rf " + shellQuote(path));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long fileSize(const std::string& path)
{
    struct stat st;
    // A file that does not exist yet gives -1, below any real size, so callers can poll while it
    // grows.
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
