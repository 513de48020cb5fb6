// The POSIX entry point: fills closed standard descriptors, takes the
// locale from the environment, turns each narrow argument into wide text
// and runs wmain.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "console/console.h"
#include "session/std_streams.h"
#include "session/entry.h"

// Without a locale of its own the process would run in "C", where only
// ASCII arguments and paths convert; UTF-8 keeps the others intact.
#define FALLBACK_CTYPE "C.UTF-8"

// Only the character encoding follows the environment: numbers are read and
// shown in "C" as on Windows, whatever decimal separator the user's locale has.
static void set_locale_from_environment(void)
{
    const char* pCtype = setlocale(LC_CTYPE, "");
    if (!pCtype || strcmp(pCtype, "C") == 0 || strcmp(pCtype, "POSIX") == 0)
        setlocale(LC_CTYPE, FALLBACK_CTYPE);
}

static void free_wide_args(wchar_t** pWide, int count)
{
    for (int i = 0; i < count; i++)
        free(pWide[i]);
    free(pWide);
}

int main(int argc, char** argv)
{
    // Nothing to print a failure on: the exit status says it.
    if (std_streams_guard() != 0)
        return -1;
    set_locale_from_environment();

    wchar_t** pWide = (wchar_t**)calloc((size_t)argc + 1, sizeof(wchar_t*));
    if (!pWide) {
        console_print(L"*** Out of memory for the command line\n");
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        size_t length = mbstowcs(nullptr, argv[i], 0);
        if (length == (size_t)-1) {
            console_print(L"*** Argument %d is not valid text in the current locale\n", i);
            free_wide_args(pWide, i);
            return -1;
        }
        pWide[i] = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
        if (!pWide[i]) {
            console_print(L"*** Out of memory for the command line\n");
            free_wide_args(pWide, i);
            return -1;
        }
        mbstowcs(pWide[i], argv[i], length + 1);
    }

    int result = wmain(argc, pWide);
    free_wide_args(pWide, argc);
    return result;
}
