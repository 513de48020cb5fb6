// Console text: every line the tool prints goes through console_print, and
// every formatted text through console_format.  Both check, at each call, that
// the wide format string and the arguments agree, because the compiler checks
// no wide format string.  The rules are the ones that keep the output identical
// on Windows (16-bit wchar_t, 32-bit long) and POSIX (32-bit wchar_t, 64-bit
// long): texts as %ls, characters as %lc, %l conversions given a long or
// unsigned long that holds a 32-bit value, %ll conversions given a long long
// or unsigned long long.  A mismatch is a programming error: it is reported on
// standard error and the process aborts, so every test that reaches the line
// catches it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <type_traits>

// What a format argument is, as the checker sees it.
enum ConsoleArgKind {
    CONSOLE_ARG_INT,        // int or narrower, after promotion
    CONSOLE_ARG_UINT,       // unsigned int or narrower unsigned
    CONSOLE_ARG_LONG,
    CONSOLE_ARG_ULONG,
    CONSOLE_ARG_LLONG,
    CONSOLE_ARG_ULLONG,
    CONSOLE_ARG_DOUBLE,
    CONSOLE_ARG_WTEXT,      // const wchar_t*
    CONSOLE_ARG_OTHER,
};

struct ConsoleArg {
    ConsoleArgKind kind;
    long long      value;   // integer arguments, for the 32-bit range check
};

template <typename T>
ConsoleArg console_describe(T value) {
    typedef typename std::decay<T>::type D;
    ConsoleArg arg = {CONSOLE_ARG_OTHER, 0};
    if (std::is_same<D, wchar_t*>::value || std::is_same<D, const wchar_t*>::value) {
        arg.kind = CONSOLE_ARG_WTEXT;
    } else if (std::is_floating_point<D>::value) {
        arg.kind = CONSOLE_ARG_DOUBLE;
    } else if (std::is_integral<D>::value || std::is_enum<D>::value) {
        if (std::is_same<D, long>::value) arg.kind = CONSOLE_ARG_LONG;
        else if (std::is_same<D, unsigned long>::value) arg.kind = CONSOLE_ARG_ULONG;
        else if (std::is_same<D, long long>::value) arg.kind = CONSOLE_ARG_LLONG;
        else if (std::is_same<D, unsigned long long>::value) arg.kind = CONSOLE_ARG_ULLONG;
        else if (sizeof(D) < sizeof(int) || std::is_signed<D>::value) arg.kind = CONSOLE_ARG_INT;
        else if (sizeof(D) == sizeof(int)) arg.kind = CONSOLE_ARG_UINT;
        if constexpr (std::is_integral<D>::value || std::is_enum<D>::value) {
            arg.value = (long long)value;
        }
    }
    return arg;
}

// 0 when the format and the arguments agree; otherwise -1 and a description
// of the first disagreement in pWhy (a static text).
int console_check_format(const wchar_t* pFormat, const ConsoleArg* pArgs, size_t nArgs,
                         const char** pWhy);

// Reports a disagreement on standard error and aborts.
[[noreturn]] void console_format_mismatch(const wchar_t* pFormat, const char* pWhy);

template <typename... A>
void console_require_format(const wchar_t* pFormat, A... args) {
    const ConsoleArg described[sizeof...(A) + 1] = {console_describe(args)..., {CONSOLE_ARG_OTHER, 0}};
    const char* pWhy = nullptr;
    if (console_check_format(pFormat, described, sizeof...(A), &pWhy) != 0) {
        console_format_mismatch(pFormat, pWhy);
    }
}

// While a capture is on, console_print keeps its texts instead of printing
// them: a tool whose standard output must carry one machine-readable
// document collects its lines this way and puts them into the document.
// A single text is kept up to CONSOLE_CAPTURE_TEXT_CHARS - 1 characters.
#define CONSOLE_CAPTURE_TEXT_CHARS 2048
void console_capture_begin(void);
int  console_capturing(void);
void console_capture_append(const wchar_t* pText);
// Everything kept since the capture began; valid until the capture ends.
const wchar_t* console_capture_text(void);
void console_capture_end(void);

// wprintf on standard output, with the format checked.
template <typename... A>
int console_print(const wchar_t* pFormat, A... args) {
    console_require_format(pFormat, args...);
    if (console_capturing()) {
        wchar_t text[CONSOLE_CAPTURE_TEXT_CHARS];
        wmemset(text, L'\0', CONSOLE_CAPTURE_TEXT_CHARS);
        int n = swprintf(text, CONSOLE_CAPTURE_TEXT_CHARS, pFormat, args...);
        text[CONSOLE_CAPTURE_TEXT_CHARS - 1] = L'\0';
        console_capture_append(text);
        return n;
    }
    return wprintf(pFormat, args...);
}

// swprintf into a buffer of nChars wide characters, with the format checked.
// A text that does not fit is cut at nChars - 1 characters and still
// terminated; returns the length written, or -1 when the text was cut.
template <typename... A>
int console_format(wchar_t* pBuffer, size_t nChars, const wchar_t* pFormat, A... args) {
    console_require_format(pFormat, args...);
    if (nChars == 0) return -1;
    // On a cut the C library may leave the buffer unterminated; cleared
    // first, the buffer then always holds the text up to the cut.
    wmemset(pBuffer, L'\0', nChars);
    int n = swprintf(pBuffer, nChars, pFormat, args...);
    if (n < 0) {
        pBuffer[nChars - 1] = L'\0';
    }
    return n;
}
