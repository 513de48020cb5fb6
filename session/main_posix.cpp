// The POSIX entry point: fills closed standard descriptors, takes the
// locale from the environment, turns each narrow argument into wide text
// without loss and runs wmain.
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "console/console.h"
#include "console/os_text.h"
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
    // Under a file-size limit a write past it fails with an error that the
    // run reports, instead of killing the process in the middle of its work.
    signal(SIGXFSZ, SIG_IGN);

    wchar_t** pWide = (wchar_t**)calloc((size_t)argc + 1, sizeof(wchar_t*));
    if (!pWide) {
        console_print(L"*** Out of memory for the command line\n");
        return -1;
    }
    // A byte that is not valid text in the locale is kept as its escape,
    // so that every word, a file name above all, means what was typed.
    for (int i = 0; i < argc; i++) {
        pWide[i] = os_text_decode(argv[i]);
        if (!pWide[i]) {
            console_print(L"*** Out of memory for the command line\n");
            free_wide_args(pWide, i);
            return -1;
        }
    }

    int result = wmain(argc, pWide);
    free_wide_args(pWide, argc);
    return result;
}
