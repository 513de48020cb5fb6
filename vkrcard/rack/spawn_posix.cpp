// Child processes on POSIX: posix_spawn with the child's standard output
// and standard error on pipes, waitpid for its end, and the parent's own
// handling of SIGINT, SIGTERM and SIGHUP while its children run.
#include "vkrcard/rack/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/interrupt.h"

extern char** environ;  // POSIX: declared by no standard C header

struct SpawnChild {
    pid_t pid;
    int fds[3];        // [1]: the read end of its standard output, [2]: of its standard error
};

std::wstring spawn_own_path(void)
{
    char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
        return L"vkrcard";
    path[length] = '\0';
    std::wstring wide(length + 1, L'\0');
    size_t converted = mbstowcs(&wide[0], path, wide.size());
    if (converted == (size_t)-1)
        return L"vkrcard";
    wide.resize(converted);
    return wide;
}

// The word in the locale's multibyte form, as the entry point read it.
static bool narrow_word(const std::wstring& word, std::string* pOut)
{
    size_t length = wcstombs(nullptr, word.c_str(), 0);
    if (length == (size_t)-1)
        return false;
    pOut->assign(length + 1, '\0');
    wcstombs(&(*pOut)[0], word.c_str(), length + 1);
    pOut->resize(length);
    return true;
}

static std::wstring reason_of(int error)
{
    std::string text = strerror(error);
    return std::wstring(text.begin(), text.end());
}

SpawnChild* spawn_start(const std::vector<std::wstring>& words, std::wstring* pWhy)
{
    std::vector<std::string> narrow(words.size());
    for (size_t i = 0; i < words.size(); i++) {
        if (!narrow_word(words[i], &narrow[i])) {
            *pWhy = L"an argument is not valid text in the current locale";
            return nullptr;
        }
    }
    std::vector<char*> argv;
    for (std::string& word : narrow)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // Close-on-exec, so that no other child holds a write end and every
    // pipe ends when its own child does.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *pWhy = reason_of(errno);
        return nullptr;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *pWhy = reason_of(errno);
        close(out[0]);
        close(out[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with the requests blocked, and takes them once its
    // handlers are in place (interrupt_take_handed_on): a Ctrl-C or a group
    // signal that comes while it starts waits for it instead of ending it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t requests;
    sigemptyset(&requests);
    for (int number : {SIGINT, SIGTERM, SIGHUP, interrupt_hand_on_signal()})
        sigaddset(&requests, number);
    posix_spawnattr_setsigmask(&attributes, &requests);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (error != 0) {
        *pWhy = reason_of(error);
        close(out[0]);
        close(err[0]);
        return nullptr;
    }
    SpawnChild* pChild = new SpawnChild;
    pChild->pid = pid;
    pChild->fds[0] = -1;
    pChild->fds[1] = out[0];
    pChild->fds[2] = err[0];
    return pChild;
}

size_t spawn_read(SpawnChild* pChild, int32_t stream, char* pBytes, size_t size)
{
    for (;;) {
        ssize_t got = read(pChild->fds[stream], pBytes, size);
        if (got >= 0)
            return (size_t)got;
        if (errno != EINTR)
            return 0;
    }
}

void spawn_wait(SpawnChild* pChild)
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    while (waitid(P_PID, (id_t)pChild->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

void spawn_collect(SpawnChild* pChild, SpawnEnd* pEnd)
{
    int status = 0;
    while (waitpid(pChild->pid, &status, 0) < 0 && errno == EINTR) {
    }
    pEnd->signaled = WIFSIGNALED(status) ? 1 : 0;
    pEnd->code = WIFSIGNALED(status) ? (uint32_t)WTERMSIG(status) : (uint32_t)WEXITSTATUS(status);
}

void spawn_free(SpawnChild* pChild)
{
    close(pChild->fds[1]);
    close(pChild->fds[2]);
    delete pChild;
}

// ---- Interruption ------------------------------------------------------------

static volatile sig_atomic_t g_requests = 0;
static volatile sig_atomic_t g_toHandOn = 0;

// A signal from the terminal (Ctrl-C, a hang-up) reaches the whole
// foreground process group, the children too; one sent to the parent alone
// is handed on.  The parent itself never ends of it: it waits for its
// children and reports each.
static void on_parent_signal(int number, siginfo_t* pInfo, void* pContext)
{
    (void)number;
    (void)pContext;
    g_requests = g_requests + 1;
    if (pInfo == nullptr || pInfo->si_code != SI_KERNEL)
        g_toHandOn = g_toHandOn + 1;
}

void spawn_parent_signals_install(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_parent_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    // A signal left ignored (nohup) stays so, as in a single run; the
    // children inherit that.
    interrupt_set_request_action(&action);
}

uint32_t spawn_requests(void)
{
    return (uint32_t)g_requests;
}

uint32_t spawn_requests_to_hand_on(void)
{
    return (uint32_t)g_toHandOn;
}

void spawn_interrupt(SpawnChild* pChild)
{
    kill(pChild->pid, interrupt_hand_on_signal());
}

double spawn_own_cpu_seconds(void)
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec / 1e6;
}

void spawn_write_stderr(const char* pBytes, size_t size)
{
    while (size > 0) {
        ssize_t put = write(STDERR_FILENO, pBytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        pBytes += put;
        size -= (size_t)put;
    }
}
