// Platform-specific part of the simulated card: the environment walk,
// file mappings, an interruption request and the immediate end of the
// process.
// POSIX keeps the environment in `environ`, the Windows C runtime in
// `_environ`; both are arrays of "NAME=value" texts ending in a null.
#include "cardsim/platform.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#define CARDSIM_ENVIRON _environ
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;  // POSIX: declared by no standard C header
#define CARDSIM_ENVIRON environ
#endif

int platform_visit_environment(int (*visit)(const char* name, unsigned long length, void* context),
                               void* context)
{
    char** entries = CARDSIM_ENVIRON;
    if (!entries) return 0;
    for (; *entries; entries++) {
        const char* equals = strchr(*entries, '=');
        unsigned long length = equals ? (unsigned long)(equals - *entries) : (unsigned long)strlen(*entries);
        int result = visit(*entries, length, context);
        if (result) return result;
    }
    return 0;
}

#ifdef _WIN32

bool platform_map_file(const char* path, PlatformMapping* pMapping)
{
    memset(pMapping, 0, sizeof *pMapping);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A missing folder is a missing file, as the C runtime's fopen has it.
        DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) {
        CloseHandle(file);
        errno = EINVAL;
        return false;
    }
    HANDLE map = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    void* address = map ? MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!address) {
        if (map) CloseHandle(map);
        CloseHandle(file);
        errno = ENOMEM;
        return false;
    }
    pMapping->address = address;
    pMapping->size = (uint64_t)size.QuadPart;
    pMapping->file = (intptr_t)file;
    pMapping->map = (intptr_t)map;
    return true;
}

void platform_unmap_file(PlatformMapping* pMapping)
{
    if (!pMapping->address) return;
    UnmapViewOfFile(pMapping->address);
    CloseHandle((HANDLE)pMapping->map);
    CloseHandle((HANDLE)pMapping->file);
    memset(pMapping, 0, sizeof *pMapping);
}

#else

bool platform_map_file(const char* path, PlatformMapping* pMapping)
{
    memset(pMapping, 0, sizeof *pMapping);
    int file = open(path, O_RDWR);
    if (file < 0) return false;
    struct stat info;
    int failed = fstat(file, &info) != 0 ? errno : info.st_size == 0 ? EINVAL : 0;
    if (failed) {
        close(file);
        errno = failed;
        return false;
    }
    void* address = mmap(nullptr, (size_t)info.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    int error = errno;
    close(file);  // the mapping keeps the file
    if (address == MAP_FAILED) {
        errno = error;
        return false;
    }
    pMapping->address = address;
    pMapping->size = (uint64_t)info.st_size;
    return true;
}

void platform_unmap_file(PlatformMapping* pMapping)
{
    if (!pMapping->address) return;
    munmap(pMapping->address, (size_t)pMapping->size);
    memset(pMapping, 0, sizeof *pMapping);
}

#endif

void platform_request_interruption(void)
{
#ifdef _WIN32
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
#else
    raise(SIGINT);
#endif
}

void platform_end_process_now(int status)
{
#ifdef _WIN32
    // Unlike ExitProcess, this runs no DLL detach code, so the C runtime
    // flushes nothing.
    TerminateProcess(GetCurrentProcess(), (UINT)status);
    for (;;) {
    }
#else
    _exit(status);
#endif
}
