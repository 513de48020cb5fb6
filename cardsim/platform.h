// The few things of the simulated card that differ between POSIX and
// Windows: the separator of path lists, a walk over the environment,
// mapping a file into memory, an interruption request and the immediate end
// of the process.
// Everything else in cardsim/ is portable C-style C++ with stdio.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#define CARDSIM_PATH_LIST_SEPARATOR ';'
#else
#define CARDSIM_PATH_LIST_SEPARATOR ':'
#endif

// Cold paths of the bridge and its observers, and the hot calls into the
// device, stay out of line so that the accessors on the hot path remain
// small leaf functions.
#if defined(__GNUC__)
#define CARDSIM_COLD __attribute__((noinline, cold))
#define CARDSIM_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define CARDSIM_COLD __declspec(noinline)
#define CARDSIM_NOINLINE __declspec(noinline)
#else
#define CARDSIM_COLD
#define CARDSIM_NOINLINE
#endif

// Calls visit(name, length) for the name of every environment variable
// (the text before '='), stopping at the first call that returns non-zero,
// whose result it returns.
int platform_visit_environment(int (*visit)(const char* name, unsigned long length, void* context),
                               void* context);

// A whole file mapped into memory for reading and writing; stores into it
// reach the file even if the process is killed.
typedef struct PlatformMapping {
    void* address;   // null when nothing is mapped
    uint64_t size;
    intptr_t file;   // the platform's handles
    intptr_t map;
} PlatformMapping;

// Maps the existing file `path`; false with errno set (a file of size 0
// cannot be mapped and gives EINVAL).
bool platform_map_file(const char* path, PlatformMapping* pMapping);
void platform_unmap_file(PlatformMapping* pMapping);

// Sends the process an interruption request, as a user would: SIGINT on
// POSIX, a Ctrl-C to its console on Windows.
void platform_request_interruption(void);

// Ends the process at once with `status`, as a power cut of the host would:
// no exit handlers, no flushing of buffered output, no closing of files.
[[noreturn]] void platform_end_process_now(int status);
