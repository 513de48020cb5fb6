// Child processes on Windows: CreateProcessW with a command line quoted for
// the C runtime, the child's standard output and standard error on pipes,
// and the parent's console control handler while its children run.  The
// children share the parent's console, so a Ctrl-C there reaches each of
// them directly.
#include "vkrcard/rack/spawn.h"

#include <windows.h>

struct SpawnChild {
    HANDLE process;
    HANDLE pipes[3];   // [1]: the read end of its standard output, [2]: of its standard error
};

std::wstring spawn_own_path(void)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
        if (length == 0)
            return L"vkrcard.exe";
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

static std::wstring reason_of(DWORD error)
{
    wchar_t* pText = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, (wchar_t*)&pText, 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(pText, length) : L"error " + std::to_wstring(error);
    if (pText != nullptr)
        LocalFree(pText);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text;
}

// A pipe whose write end alone the child inherits.
static bool make_pipe(HANDLE* pRead, HANDLE* pWrite)
{
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, TRUE};
    if (!CreatePipe(pRead, pWrite, &attributes, 0))
        return false;
    SetHandleInformation(*pRead, HANDLE_FLAG_INHERIT, 0);
    return true;
}

SpawnChild* spawn_start(const std::vector<std::wstring>& words, std::wstring* pWhy)
{
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!make_pipe(&outRead, &outWrite)) {
        *pWhy = reason_of(GetLastError());
        return nullptr;
    }
    if (!make_pipe(&errRead, &errWrite)) {
        *pWhy = reason_of(GetLastError());
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return nullptr;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof(info));
    std::wstring line = spawn_command_line(words);
    // Children are started one after another from one thread, so no other
    // child inherits these write ends.
    BOOL started = CreateProcessW(words[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &info);
    DWORD error = GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        *pWhy = reason_of(error);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return nullptr;
    }
    CloseHandle(info.hThread);
    SpawnChild* pChild = new SpawnChild;
    pChild->process = info.hProcess;
    pChild->pipes[0] = nullptr;
    pChild->pipes[1] = outRead;
    pChild->pipes[2] = errRead;
    return pChild;
}

size_t spawn_read(SpawnChild* pChild, int32_t stream, char* pBytes, size_t size)
{
    DWORD got = 0;
    if (!ReadFile(pChild->pipes[stream], pBytes, (DWORD)size, &got, nullptr))
        return 0;  // a broken pipe is the end of the stream
    return got;
}

void spawn_wait(SpawnChild* pChild)
{
    WaitForSingleObject(pChild->process, INFINITE);
}

void spawn_collect(SpawnChild* pChild, SpawnEnd* pEnd)
{
    DWORD code = 0;
    GetExitCodeProcess(pChild->process, &code);
    pEnd->signaled = 0;
    pEnd->code = code;
}

void spawn_free(SpawnChild* pChild)
{
    CloseHandle(pChild->pipes[1]);
    CloseHandle(pChild->pipes[2]);
    CloseHandle(pChild->process);
    delete pChild;
}

// ---- Interruption ------------------------------------------------------------

static volatile LONG g_requests = 0;

// Every process of the console gets the console's events, the children
// too: the parent only counts them, and stays to report its children.  A
// closed console window ends the parent when this returns, after the
// system's grace; its children get the same event.
static BOOL WINAPI on_parent_event(DWORD event)
{
    (void)event;
    InterlockedIncrement(&g_requests);
    return TRUE;
}

void spawn_parent_signals_install(void)
{
    SetConsoleCtrlHandler(on_parent_event, TRUE);
}

uint32_t spawn_requests(void)
{
    return (uint32_t)InterlockedCompareExchange(&g_requests, 0, 0);
}

uint32_t spawn_requests_to_hand_on(void)
{
    return 0;
}

void spawn_interrupt(SpawnChild* pChild)
{
    (void)pChild;
}

double spawn_own_cpu_seconds(void)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0.0;
    // Both in units of 100 ns.
    const double k = (double)(((uint64_t)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime);
    const double u = (double)(((uint64_t)user.dwHighDateTime << 32) | user.dwLowDateTime);
    return (k + u) / 1e7;
}

void spawn_write_stderr(const char* pBytes, size_t size)
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle, pBytes, (DWORD)size, &put, nullptr) || put == 0)
            return;
        pBytes += put;
        size -= put;
    }
}
