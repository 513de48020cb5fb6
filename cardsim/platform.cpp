// Platform-specific part of the simulated card: the environment walk.
// POSIX keeps the environment in `environ`, the Windows C runtime in
// `_environ`; both are arrays of "NAME=value" texts ending in a null.
#include "cardsim/platform.h"

#include <string.h>

#ifdef _WIN32
#include <stdlib.h>
#define CARDSIM_ENVIRON _environ
#else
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
