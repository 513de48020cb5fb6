// The two reports of the console format check: the refusal that stops a
// build, and the run-time report of a long value wider than 32 bits.
#include "console/console.h"

#include <stdlib.h>

// During compilation the call itself is the refusal.  The checker is not
// run when the program runs; if it were, this would hand the reason back.
const char* console_format_refused(const char* pWhy)
{
    return pWhy;
}

void console_value_mismatch(const wchar_t* pFormat, const char* pWhy)
{
    // Narrow output on stderr only; standard output stays wide.
    fprintf(stderr, "console: format string and arguments disagree (%s): \"%ls\"\n", pWhy, pFormat);
    abort();
}
