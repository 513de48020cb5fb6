// Interruption requests as a flag: signal handlers on POSIX, a console
// control handler on Windows.
#include "session/interrupt.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <signal.h>
#include <unistd.h>
#endif

// The prepared words: two slots, so that a new text is written into the one
// the handler does not read, and then made the one it reads.
//   g_wordsSlot  -1: none, the second request ends as the signal does;
//                 2: the second request is ignored; 0 or 1: that slot.
static char g_words[2][INTERRUPT_WORDS_BYTES];
static size_t g_wordsLength[2];
static volatile int g_wordsSlot = -1;
static int g_wordsStatus = 0;

#define WORDS_NONE -1
#define WORDS_IGNORE 2

void interrupt_set_second_words(const char* pBytes, size_t length, int status)
{
    if (pBytes == nullptr) {
        g_wordsSlot = WORDS_IGNORE;
        return;
    }
    const int slot = g_wordsSlot == 0 ? 1 : 0;
    if (length > INTERRUPT_WORDS_BYTES)
        length = INTERRUPT_WORDS_BYTES;
    memcpy(g_words[slot], pBytes, length);
    g_wordsLength[slot] = length;
    g_wordsStatus = status;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    g_wordsSlot = slot;
}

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

// The second request ends the process here and now: with the prepared
// words and their status, or with the status the system's own handler
// gives, which is never that of a passed run (wine's handler would exit
// with 0).
static void end_at_once(void)
{
    const int slot = g_wordsSlot;
    if (slot == WORDS_IGNORE)
        return;
    if (slot == WORDS_NONE)
        TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT_STATUS);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), g_words[slot], (DWORD)g_wordsLength[slot], &written, nullptr);
    TerminateProcess(GetCurrentProcess(), (UINT)g_wordsStatus);
}

static BOOL WINAPI on_console_event(DWORD event)
{
    if (InterlockedExchange(&g_requested, 1) != 0) {
        if (InterlockedCompareExchange(&g_holding, 0, 0) != 0) {
            InterlockedExchange(&g_secondWhileHeld, 1);
            return TRUE;
        }
        end_at_once();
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
        end_at_once();
}

#else

static volatile sig_atomic_t g_requested = 0;

// The signals that are requests.
static const int REQUESTS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal mask from before interrupt_hold.
static sigset_t g_maskBeforeHold;

// The prepared words, whole, however the writes go.
static void write_words(const char* pBytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, pBytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        pBytes += n;
        length -= (size_t)n;
    }
}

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
        // The second request: the prepared words and their status, or the
        // death of the signal (of SIGINT for a handed-on one, which the
        // parent hands on as a Ctrl-C), at once.
        const int slot = g_wordsSlot;
        if (slot == WORDS_IGNORE)
            return;
        if (slot == WORDS_NONE) {
            const int dying = handedOn ? SIGINT : number;
            signal(dying, SIG_DFL);
            raise(dying);
            return;
        }
        const int saved = errno;
        write_words(g_words[slot], g_wordsLength[slot]);
        errno = saved;
        _exit(g_wordsStatus);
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
