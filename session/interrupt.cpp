// Interruption requests as a flag: signal handlers on POSIX, a console
// control handler on Windows.
#include "session/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <string.h>
#endif

#ifdef _WIN32

static volatile LONG g_requested = 0;
// While requests are held, a second one is only noted, and ends the process
// at the release.
static volatile LONG g_holding = 0;
static volatile LONG g_secondWhileHeld = 0;

// How long the handler holds off the end of the process after the console
// window was closed; the system allows a few seconds at most anyway.
#define CLOSE_GRACE_MS 10000u

// The exit status of a console program ended by Ctrl-C.
#define CONTROL_C_EXIT_STATUS 0xC000013Au

static BOOL WINAPI on_console_event(DWORD event)
{
    if (InterlockedExchange(&g_requested, 1) != 0) {
        if (InterlockedCompareExchange(&g_holding, 0, 0) != 0) {
            InterlockedExchange(&g_secondWhileHeld, 1);
            return TRUE;
        }
        // The second request ends the process here and now, with the status
        // the system's own handler gives, which is never that of a passed
        // run (wine's handler would exit with 0).
        TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT_STATUS);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the run its time to
        // finish the sequence and close the card; it exits while we wait.
        Sleep(CLOSE_GRACE_MS);
    }
    return TRUE;
}

void interrupt_install(void)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int interrupt_requested(void)
{
    return InterlockedCompareExchange(&g_requested, 0, 0) != 0;
}

void interrupt_hold(void)
{
    InterlockedExchange(&g_holding, 1);
}

int interrupt_waiting(void)
{
    return interrupt_requested();
}

void interrupt_release(void)
{
    InterlockedExchange(&g_holding, 0);
    if (InterlockedCompareExchange(&g_secondWhileHeld, 0, 0) != 0)
        TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT_STATUS);
}

#else

static volatile sig_atomic_t g_requested = 0;

// The signals that are requests.
static const int REQUESTS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal mask from before interrupt_hold.
static sigset_t g_maskBeforeHold;

// Requests that reached the process itself, and those its parent handed
// on (interrupt_take_handed_on); the signal of the latter, or 0.
static volatile sig_atomic_t g_direct = 0;
static volatile sig_atomic_t g_handedOn = 0;
static int g_handOnSignal = 0;

// A request handed on by the parent is one the parent got.  When it reached
// the process directly as well (a signal to the whole process group, a
// Ctrl-C at the terminal), the handed-on copies are the same requests again:
// they count only while no request came directly.  So the user's second
// request is the second one from either way, never a copy of the first.
static void on_signal(int number, siginfo_t* pInfo, void* pContext)
{
    (void)pInfo;
    (void)pContext;
    const bool handedOn = g_handOnSignal != 0 && number == g_handOnSignal;
    if (handedOn)
        g_handedOn = g_handedOn + 1;
    else
        g_direct = g_direct + 1;
    const sig_atomic_t requests = g_direct > 0 ? g_direct : g_handedOn;
    if (requests > 1) {
        // The second request: die of the signal at once (of SIGINT for a
        // handed-on one, which the parent hands on as a Ctrl-C).
        const int dying = handedOn ? SIGINT : number;
        signal(dying, SIG_DFL);
        raise(dying);
        return;
    }
    g_requested = 1;
}

void interrupt_set_request_action(const struct sigaction* pAction)
{
    for (int number : REQUESTS) {
        // A signal the process was started to ignore stays ignored: under
        // nohup a closed terminal must not stop the run, nor a Ctrl-C at
        // the terminal a job that the shell started in the background.
        struct sigaction previous;
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(number, pAction, nullptr);
    }
}

static void request_action(struct sigaction* pAction)
{
    memset(pAction, 0, sizeof(*pAction));
    pAction->sa_sigaction = on_signal;
    sigemptyset(&pAction->sa_mask);
    // Restarted calls: a request never turns a console or file write into
    // a failed one.
    pAction->sa_flags = SA_RESTART | SA_SIGINFO;
}

void interrupt_install(void)
{
    struct sigaction action;
    request_action(&action);
    interrupt_set_request_action(&action);

    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int interrupt_requested(void)
{
    return g_requested != 0;
}

void interrupt_hold(void)
{
    sigset_t requests;
    sigemptyset(&requests);
    for (int number : REQUESTS)
        sigaddset(&requests, number);
    if (g_handOnSignal != 0)
        sigaddset(&requests, g_handOnSignal);
    sigprocmask(SIG_BLOCK, &requests, &g_maskBeforeHold);
}

int interrupt_waiting(void)
{
    if (g_requested)
        return 1;
    // A signal the process ignores is discarded, never kept waiting, so a
    // waiting one is always a request.
    sigset_t waiting;
    sigemptyset(&waiting);
    if (sigpending(&waiting) != 0)
        return 0;
    for (int number : REQUESTS)
        if (sigismember(&waiting, number) == 1)
            return 1;
    return g_handOnSignal != 0 && sigismember(&waiting, g_handOnSignal) == 1 ? 1 : 0;
}

void interrupt_release(void)
{
    sigprocmask(SIG_SETMASK, &g_maskBeforeHold, nullptr);
}

int interrupt_hand_on_signal(void)
{
    return SIGRTMIN;
}

void interrupt_take_handed_on(void)
{
    g_handOnSignal = interrupt_hand_on_signal();
    struct sigaction action;
    request_action(&action);
    sigaction(g_handOnSignal, &action, nullptr);
    // The parent starts its children with the requests blocked, so that
    // none ends a child before these handlers are in place; any that came
    // meanwhile arrives now.
    sigset_t requests;
    sigemptyset(&requests);
    for (int number : REQUESTS)
        sigaddset(&requests, number);
    sigaddset(&requests, g_handOnSignal);
    sigprocmask(SIG_UNBLOCK, &requests, nullptr);
}

#endif
