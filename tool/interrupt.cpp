// The command's signal handling: a flag within cancellable stretches, an
// immediate exit (after removing a noted temporary file) outside them, and
// a message and status 1 for SIGBUS during a mapped read.
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

static volatile sig_atomic_t caught = 0;
static volatile sig_atomic_t stretches = 0;
static volatile sig_atomic_t hasTemporary = 0;
static char temporary[PATH_MAX];

static void onSignal(int signal)
{
    caught = signal;
    if (stretches > 0)
        return;
    if (hasTemporary)
        unlink(temporary);
    _exit(128 + signal);
}

void installSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // A shell that started the command in the background with SIGINT
        // ignored keeps it ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

int caughtSignal()
{
    return caught;
}

CancellableStretch::CancellableStretch()
{
    stretches = stretches + 1;
}

CancellableStretch::~CancellableStretch()
{
    stretches = stretches - 1;
    if (stretches == 0 && caught)
        exitInterrupted();
}

void exitInterrupted()
{
    std::exit(128 + caught);
}

void noteTemporary(const char* path)
{
    SignalsHeld held;
    size_t length = std::strlen(path);
    if (length >= sizeof temporary)
        return;
    std::memcpy(temporary, path, length + 1);
    hasTemporary = 1;
}

void forgetTemporary()
{
    hasTemporary = 0;
}

static sigset_t heldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

SignalsHeld::SignalsHeld()
{
    sigset_t set = heldSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalsHeld::~SignalsHeld()
{
    sigset_t set = heldSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The message of the mapped read under way; the handler only writes it.
static const char* volatile busMessage = nullptr;
static volatile size_t busLength = 0;

// Set by the first thread whose read met a lost page: the others, which
// may meet theirs at the same time, wait for its exit.
static std::atomic<bool> busTaken{false};

static void onBusError(int)
{
    if (busTaken.exchange(true))
        for (;;)
            pause();
    const char* at = busMessage;
    size_t left = busLength;
    while (at && left > 0) {
        const ssize_t put = write(STDERR_FILENO, at, left);
        if (put <= 0)
            break;
        at += put;
        left -= size_t(put);
    }
    if (hasTemporary)
        unlink(temporary);
    _exit(1);
}

MappedRead::MappedRead(const std::string& message) : message_(message)
{
    busMessage = message_.c_str();
    busLength = message_.size();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onBusError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

MappedRead::~MappedRead()
{
    signal(SIGBUS, SIG_DFL);
    busMessage = nullptr;
    busLength = 0;
}
