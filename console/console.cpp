// The capture of console texts, and the two reports of the console format
// check: the refusal that stops a build, and the run-time report of a long
// value wider than 32 bits.
#include "console/console.h"

#include <stdlib.h>

#include <string>

// The texts kept while a capture is on; none when it is off.
static std::wstring* pCaptured = nullptr;

void console_capture_begin(void)
{
    if (!pCaptured)
        pCaptured = new std::wstring();
}

int console_capturing(void)
{
    return pCaptured != nullptr;
}

void console_capture_append(const wchar_t* pText)
{
    if (pCaptured)
        pCaptured->append(pText);
}

const wchar_t* console_capture_text(void)
{
    return pCaptured ? pCaptured->c_str() : L"";
}

void console_capture_end(void)
{
    delete pCaptured;
    pCaptured = nullptr;
}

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
