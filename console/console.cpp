// The format checker behind console_print and console_format.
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

// Reads one conversion after its '%' and returns the number of arguments
// it takes, or -1 with pWhy set.  Flags, width and precision are digits and
// "-+ #0."; a '*' width takes an int argument of its own.
static int check_conversion(const wchar_t** ppAt, const ConsoleArg* pArg, size_t nLeft,
                            const char** pWhy) {
    const wchar_t* p = *ppAt;
    int taken = 0;
    while (*p && wcschr(L"-+ #0123456789.", *p)) p++;
    if (*p == L'*') {
        if (nLeft == 0) { *pWhy = "fewer arguments than conversions"; return -1; }
        if (pArg->kind != CONSOLE_ARG_INT) { *pWhy = "'*' width given something other than int"; return -1; }
        pArg++;
        nLeft--;
        taken = 1;
        p++;
        while (*p && wcschr(L"0123456789.", *p)) p++;
    }
    bool haveArg = nLeft > 0;

    int longs = 0;
    while (*p == L'l') { longs++; p++; }
    if (*p == L'h' || *p == L'z' || *p == L'j' || *p == L't' || *p == L'L' || *p == L'I') {
        *pWhy = "a length modifier other than l or ll";
        return -1;
    }
    wchar_t conv = *p;
    if (conv == L'\0') { *pWhy = "a conversion cut off at the end"; return -1; }
    *ppAt = p + 1;
    if (conv == L'%') return longs == 0 && taken == 0 ? 0 : (*pWhy = "a modified %%", -1);
    if (!haveArg) { *pWhy = "fewer arguments than conversions"; return -1; }

    ConsoleArgKind kind = pArg->kind;
    switch (conv) {
    case L's':
        if (longs != 1) { *pWhy = "text without l: use %ls"; return -1; }
        if (kind != CONSOLE_ARG_WTEXT) { *pWhy = "%ls given something other than wide text"; return -1; }
        return taken + 1;
    case L'c':
        if (longs != 1) { *pWhy = "character without l: use %lc"; return -1; }
        if (kind != CONSOLE_ARG_INT && kind != CONSOLE_ARG_UINT) { *pWhy = "%lc given a non-character"; return -1; }
        return taken + 1;
    case L'f': case L'e': case L'g':
        if (longs > 1 || kind != CONSOLE_ARG_DOUBLE) { *pWhy = "%f given a non-double"; return -1; }
        return taken + 1;
    case L'd': case L'i': case L'u': case L'x': case L'X': {
        bool isSigned = (conv == L'd' || conv == L'i');
        if (longs == 0) {
            if (kind != CONSOLE_ARG_INT && kind != CONSOLE_ARG_UINT) { *pWhy = "an int conversion given a wider value"; return -1; }
        } else if (longs == 1) {
            // A %l conversion shows a 32-bit value, as on Windows where long is 32 bits.
            if (kind != (isSigned ? CONSOLE_ARG_LONG : CONSOLE_ARG_ULONG)) {
                *pWhy = isSigned ? "%ld given something other than long" : "%lu/%lx given something other than unsigned long";
                return -1;
            }
            long long v = pArg->value;
            if (isSigned ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > (long long)UINT32_MAX)) {
                *pWhy = "a %l conversion given a value that does not fit 32 bits";
                return -1;
            }
        } else {
            if (kind != (isSigned ? CONSOLE_ARG_LLONG : CONSOLE_ARG_ULLONG)) {
                *pWhy = isSigned ? "%lld given something other than long long" : "%llu/%llx given something other than unsigned long long";
                return -1;
            }
        }
        return taken + 1;
    }
    default:
        *pWhy = "an unsupported conversion";
        return -1;
    }
}

int console_check_format(const wchar_t* pFormat, const ConsoleArg* pArgs, size_t nArgs,
                         const char** pWhy) {
    size_t used = 0;
    for (const wchar_t* p = pFormat; *p;) {
        if (*p++ != L'%') continue;
        int taken = check_conversion(&p, &pArgs[used], nArgs - used, pWhy);
        if (taken < 0) return -1;
        used += (size_t)taken;
    }
    if (used != nArgs) { *pWhy = "more arguments than conversions"; return -1; }
    return 0;
}

void console_format_mismatch(const wchar_t* pFormat, const char* pWhy) {
    // Narrow output on stderr only; standard output stays wide.
    fprintf(stderr, "console: format string and arguments disagree (%s): \"%ls\"\n", pWhy, pFormat);
    abort();
}
