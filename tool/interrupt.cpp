// The command's signal handling: a flag within cancellable stretches, an
// immediate exit (after removing a noted temporary file) outside them.
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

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
