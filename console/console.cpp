// The capture of console texts, the wide path to a Windows console, and the
// two reports of the console format check: the refusal that stops a build,
// and the run-time report of a long value wider than 32 bits.
#include "console/console.h"

#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32

// Standard output stays what it was when the tool started, so it is asked
// once.
int console_is_console(void)
{
    static int known = -1;
    if (known < 0) {
        DWORD mode = 0;
        known = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
    }
    return known;
}

// Pieces of at most this many characters: older consoles refuse one write
// of much more.
#define CONSOLE_WRITE_CHARS 8192

int console_write_console(const wchar_t* pText, size_t nChars)
{
    // Anything the C runtime still holds goes first, so the order stays.
    fflush(stdout);
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (done < nChars) {
        size_t piece = nChars - done;
        if (piece > CONSOLE_WRITE_CHARS) {
            piece = CONSOLE_WRITE_CHARS;
            // A surrogate pair stays in one piece.
            if (pText[done + piece - 1] >= 0xD800 && pText[done + piece - 1] <= 0xDBFF) piece--;
        }
        DWORD written = 0;
        if (!WriteConsoleW(handle, pText + done, (DWORD)piece, &written, nullptr) || written == 0) return -1;
        done += written;
    }
    return (int)nChars;
}

#else

int console_is_console(void)
{
    return 0;
}

int console_write_console(const wchar_t* pText, size_t nChars)
{
    (void)pText;
    (void)nChars;
    return -1;
}

#endif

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
