// The few things of the simulated card that differ between POSIX and
// Windows: the separator of path lists and a walk over the environment.
// Everything else in cardsim/ is portable C-style C++ with stdio.
#pragma once

#ifdef _WIN32
#define CARDSIM_PATH_LIST_SEPARATOR ';'
#else
#define CARDSIM_PATH_LIST_SEPARATOR ':'
#endif

// Cold paths of the register model, and the hot calls into the device,
// stay out of line so that the accessors on the hot path remain small leaf
// functions.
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
