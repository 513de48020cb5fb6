// Console text: every line the tool prints goes through console_print, and
// every formatted text through console_format.  The wide format string is
// checked against the argument types when the call is compiled, because the
// compiler's own format warnings do not cover wide format strings: a
// mismatch is a build error, never a failure in the middle of a run.  The
// rules are the ones that keep the output identical on Windows (16-bit
// wchar_t, 32-bit long) and POSIX (32-bit wchar_t, 64-bit long): texts as
// %ls, characters as %lc, %l conversions given a long or unsigned long that
// holds a 32-bit value, %ll conversions given a long long or unsigned long
// long, a '*' width given an int.
//
// Whether a long holds a 32-bit value is known only when the line runs.  On
// Windows it always does; where long is wider (the POSIX builds, which run
// against the simulated card) a wider value is reported on standard error
// and the process aborts, so the test that reaches the line catches it.
//
// A function that passes its own format and arguments on takes the format
// as ConsoleFormat<A...>, which is checked where that function is called:
//
//   template <typename... A>
//   void show_message(ConsoleFormat<A...> format, A... args);
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <type_traits>

// What a format argument is, as the checker sees it.
enum ConsoleArgKind {
    CONSOLE_ARG_INT,        // int or narrower, after promotion
    CONSOLE_ARG_UINT,       // unsigned int
    CONSOLE_ARG_LONG,
    CONSOLE_ARG_ULONG,
    CONSOLE_ARG_LLONG,
    CONSOLE_ARG_ULLONG,
    CONSOLE_ARG_DOUBLE,
    CONSOLE_ARG_WTEXT,      // wchar_t* or const wchar_t*
    CONSOLE_ARG_OTHER,
};

template <typename T>
constexpr ConsoleArgKind console_arg_kind()
{
    if constexpr (std::is_enum_v<T>) {
        return console_arg_kind<std::underlying_type_t<T>>();
    } else if constexpr (std::is_same_v<T, wchar_t*> || std::is_same_v<T, const wchar_t*>) {
        return CONSOLE_ARG_WTEXT;
    } else if constexpr (std::is_floating_point_v<T>) {
        return CONSOLE_ARG_DOUBLE;
    } else if constexpr (std::is_same_v<T, long>) {
        return CONSOLE_ARG_LONG;
    } else if constexpr (std::is_same_v<T, unsigned long>) {
        return CONSOLE_ARG_ULONG;
    } else if constexpr (std::is_same_v<T, long long>) {
        return CONSOLE_ARG_LLONG;
    } else if constexpr (std::is_same_v<T, unsigned long long>) {
        return CONSOLE_ARG_ULLONG;
    } else if constexpr (std::is_integral_v<T>) {
        return sizeof(T) < sizeof(int) || std::is_signed_v<T> ? CONSOLE_ARG_INT : CONSOLE_ARG_UINT;
    } else {
        return CONSOLE_ARG_OTHER;
    }
}

// Deliberately not constexpr.  The checker calls it where a format and its
// arguments disagree; during compilation that call is what stops the build,
// and the compiler's message shows the line of the checker with the reason.
const char* console_format_refused(const char* pWhy);

constexpr bool console_is_one_of(wchar_t c, const wchar_t* pSet)
{
    for (; *pSet; pSet++) {
        if (*pSet == c) return true;
    }
    return false;
}

// Reads one conversion after its '%', advancing *ppAt past it, and sets
// *pTaken to the number of arguments it takes.  Flags, width and precision
// are digits and "-+ #0."; a '*' width takes an int argument of its own.
// Returns nullptr, or the reason the conversion is refused.
constexpr const char* console_check_conversion(const wchar_t** ppAt, const ConsoleArgKind* pKind,
                                               size_t nLeft, size_t* pTaken)
{
    const wchar_t* p = *ppAt;
    size_t taken = 0;
    while (*p && console_is_one_of(*p, L"-+ #0123456789.")) p++;
    if (*p == L'*') {
        if (nLeft == 0) return console_format_refused("fewer arguments than conversions");
        if (*pKind != CONSOLE_ARG_INT) {
            return console_format_refused("'*' width given something other than int");
        }
        pKind++;
        nLeft--;
        taken = 1;
        p++;
        while (*p && console_is_one_of(*p, L"0123456789.")) p++;
    }

    int longs = 0;
    while (*p == L'l') {
        longs++;
        p++;
    }
    if (longs > 2 || console_is_one_of(*p, L"hzjtLI")) {
        return console_format_refused("a length modifier other than l or ll");
    }
    wchar_t conv = *p;
    if (conv == L'\0') return console_format_refused("a conversion cut off at the end");
    *ppAt = p + 1;
    if (conv == L'%') {
        if (longs != 0 || taken != 0) return console_format_refused("a modified %%");
        *pTaken = 0;
        return nullptr;
    }
    if (nLeft == 0) return console_format_refused("fewer arguments than conversions");

    ConsoleArgKind kind = *pKind;
    switch (conv) {
    case L's':
        if (longs != 1) return console_format_refused("text without l: use %ls");
        if (kind != CONSOLE_ARG_WTEXT) {
            return console_format_refused("%ls given something other than wide text");
        }
        break;
    case L'c':
        if (longs != 1) return console_format_refused("character without l: use %lc");
        if (kind != CONSOLE_ARG_INT && kind != CONSOLE_ARG_UINT) {
            return console_format_refused("%lc given a non-character");
        }
        break;
    case L'f':
    case L'e':
    case L'g':
        if (longs > 1 || kind != CONSOLE_ARG_DOUBLE) return console_format_refused("%f given a non-double");
        break;
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X': {
        bool isSigned = conv == L'd' || conv == L'i';
        if (longs == 0) {
            if (kind != CONSOLE_ARG_INT && kind != CONSOLE_ARG_UINT) {
                return console_format_refused("an int conversion given a wider value");
            }
        } else if (longs == 1) {
            // A %l conversion shows a 32-bit value, as on Windows where long
            // is 32 bits; the value itself is checked when the line runs.
            if (isSigned && kind != CONSOLE_ARG_LONG) {
                return console_format_refused("%ld given something other than long");
            }
            if (!isSigned && kind != CONSOLE_ARG_ULONG) {
                return console_format_refused("%lu/%lx given something other than unsigned long");
            }
        } else {
            if (isSigned && kind != CONSOLE_ARG_LLONG) {
                return console_format_refused("%lld given something other than long long");
            }
            if (!isSigned && kind != CONSOLE_ARG_ULLONG) {
                return console_format_refused("%llu/%llx given something other than unsigned long long");
            }
        }
        break;
    }
    default:
        return console_format_refused("an unsupported conversion");
    }
    *pTaken = taken + 1;
    return nullptr;
}

// nullptr when the format and the arguments agree; otherwise the first
// disagreement.
constexpr const char* console_check_format(const wchar_t* pFormat, const ConsoleArgKind* pKinds, size_t nArgs)
{
    size_t used = 0;
    for (const wchar_t* p = pFormat; *p;) {
        if (*p++ != L'%') continue;
        size_t taken = 0;
        const char* pWhy = console_check_conversion(&p, pKinds + used, nArgs - used, &taken);
        if (pWhy != nullptr) return pWhy;
        used += taken;
    }
    if (used != nArgs) return console_format_refused("more arguments than conversions");
    return nullptr;
}

// A wide format string checked against the argument types A, at compile
// time: only a constant format converts to it.
template <typename... A>
struct ConsoleFormatOf {
    const wchar_t* pText;

    consteval ConsoleFormatOf(const wchar_t* pFormat) : pText(pFormat)
    {
        // One slot more, so that a call without arguments has an array too.
        const ConsoleArgKind kinds[sizeof...(A) + 1] = {console_arg_kind<A>()..., CONSOLE_ARG_OTHER};
        console_check_format(pFormat, kinds, sizeof...(A));
    }
};

// The format parameter of a call with arguments A; it takes no part in
// deducing A, which come from the arguments alone.
template <typename... A>
using ConsoleFormat = ConsoleFormatOf<std::type_identity_t<A>...>;

// Reports a long argument whose value does not fit 32 bits and aborts.
[[noreturn]] void console_value_mismatch(const wchar_t* pFormat, const char* pWhy);

// The part of the check that needs the values: a long or unsigned long
// argument (the checked format reads it with a %l conversion) must hold a
// 32-bit value.  Nothing to check where long is 32 bits.
template <typename T>
void console_check_value(const wchar_t* pFormat, T value)
{
    if constexpr (sizeof(long) > 4 && std::is_same_v<T, long>) {
        if (value < INT32_MIN || value > INT32_MAX) {
            console_value_mismatch(pFormat, "a %ld conversion given a value that does not fit 32 bits");
        }
    } else if constexpr (sizeof(long) > 4 && std::is_same_v<T, unsigned long>) {
        if (value > UINT32_MAX) {
            console_value_mismatch(pFormat, "a %lu/%lx conversion given a value that does not fit 32 bits");
        }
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

// 1 when standard output is a Windows console.  There the text is formatted
// here and handed to the console whole as wide characters (WriteConsoleW):
// the C runtime's own path to a console in its UTF-8 text mode can drop the
// formatted numbers of a line.  Always 0 on POSIX.  Through a pipe or into
// a file the C runtime writes the text, as UTF-8.
int console_is_console(void);

// Writes nChars wide characters to the console; returns nChars, or -1 when
// the console refused them.
int console_write_console(const wchar_t* pText, size_t nChars);

// The longest text console_text_copy makes, in wide characters.
#define CONSOLE_TEXT_MAX_CHARS ((size_t)1 << 22)

// The whole formatted text as a new heap text (release with free), its
// length in *pLength; nullptr when no memory is left or the text would be
// longer than CONSOLE_TEXT_MAX_CHARS.  The format is checked by the caller.
template <typename... A>
wchar_t* console_text_copy(size_t* pLength, const wchar_t* pFormat, A... args)
{
    for (size_t chars = 256; chars <= CONSOLE_TEXT_MAX_CHARS + 1;) {
        wchar_t* pText = (wchar_t*)malloc(chars * sizeof(wchar_t));
        if (!pText) return nullptr;
        int n = swprintf(pText, chars, pFormat, args...);
        if (n >= 0 && (size_t)n < chars) {
            *pLength = (size_t)n;
            return pText;
        }
        free(pText);
        // A C library that tells the length needed is taken at its word;
        // one that only says the text did not fit gets twice the room.
        chars = n >= 0 ? (size_t)n + 1 : chars * 2;
    }
    return nullptr;
}

// wprintf on standard output, or the text written to the console when
// standard output is one, or into the capture while one is on.
template <typename... A>
int console_print(ConsoleFormat<A...> format, A... args)
{
    (console_check_value(format.pText, args), ...);
    if (console_capturing()) {
        wchar_t text[CONSOLE_CAPTURE_TEXT_CHARS];
        wmemset(text, L'\0', CONSOLE_CAPTURE_TEXT_CHARS);
        int n = swprintf(text, CONSOLE_CAPTURE_TEXT_CHARS, format.pText, args...);
        text[CONSOLE_CAPTURE_TEXT_CHARS - 1] = L'\0';
        console_capture_append(text);
        return n;
    }
    if (console_is_console()) {
        size_t length = 0;
        wchar_t* pText = console_text_copy(&length, format.pText, args...);
        if (!pText) return -1;
        int n = console_write_console(pText, length);
        free(pText);
        return n;
    }
    return wprintf(format.pText, args...);
}

// swprintf into a buffer of nChars wide characters.  A text that does not
// fit is cut at nChars - 1 characters and still terminated; returns the
// length written, or -1 when the text was cut.
template <typename... A>
int console_format(wchar_t* pBuffer, size_t nChars, ConsoleFormat<A...> format, A... args)
{
    (console_check_value(format.pText, args), ...);
    if (nChars == 0) return -1;
    // On a cut the C library may leave the buffer unterminated; cleared
    // first, the buffer then always holds the text up to the cut.
    wmemset(pBuffer, L'\0', nChars);
    int n = swprintf(pBuffer, nChars, format.pText, args...);
    if (n < 0) {
        pBuffer[nChars - 1] = L'\0';
    }
    return n;
}
