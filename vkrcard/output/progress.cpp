// The progress line.
#include "vkrcard/output/progress.h"

#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "console/console.h"
#include "session/interrupt.h"
#include "vkrcard/rack/rack_progress.h"
#include "vkrcard/output/report.h"

// An estimate from less than this is mostly start-up noise.
#define PROGRESS_ESTIMATE_AFTER_S 1.0

int32_t stdout_is_terminal(void)
{
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
#else
    return isatty(STDOUT_FILENO) ? 1 : 0;
#endif
}

uint32_t stdout_terminal_columns(void)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) && info.srWindow.Right > info.srWindow.Left)
        return (uint32_t)(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
        return size.ws_col;
#endif
    return PROGRESS_DEFAULT_COLUMNS;
}

// A high surrogate followed by a low one is one character, in any width of
// wchar_t; the two are never parted.
static bool starts_surrogate_pair(const wchar_t* pText)
{
    return (uint32_t)pText[0] >= 0xD800u && (uint32_t)pText[0] <= 0xDBFFu && (uint32_t)pText[1] >= 0xDC00u &&
           (uint32_t)pText[1] <= 0xDFFFu;
}

size_t progress_fit_length(const wchar_t* pText, uint32_t columns)
{
    const uint32_t room = columns > 1 ? columns - 1 : 0;
    size_t at = 0;
    for (uint32_t shown = 0; pText[at] != L'\0' && shown < room; shown++)
        at += starts_surrogate_pair(pText + at) ? 2 : 1;
    return at;
}

void progress_text(wchar_t* pText, size_t chars, const wchar_t* pLabel, uint64_t done, uint64_t total,
                   double elapsed)
{
    unsigned long percent = total != 0 ? (unsigned long)(done * 100u / total) : 100ul;
    if (done == 0 || done >= total || elapsed < PROGRESS_ESTIMATE_AFTER_S) {
        console_format(pText, chars, L"%ls %3lu%%", pLabel, percent);
        return;
    }
    double left = elapsed * (double)(total - done) / (double)done;
    unsigned long seconds = (unsigned long)(left + 0.5);
    console_format(pText, chars, L"%ls %3lu%%, %lu:%02lu left", pLabel, percent, seconds / 60ul, seconds % 60ul);
}

void progress_begin(Progress* pProgress, const wchar_t* pLabel, uint64_t total, int32_t allowed)
{
    pProgress->shown = allowed && stdout_is_terminal();
    pProgress->pLabel = pLabel;
    pProgress->total = total;
    pProgress->started = clock_seconds();
    pProgress->lastShown = -1.0;
    pProgress->lastLength = 0;
    pProgress->records = progress_records_wanted();
    pProgress->lastRecord = -1.0;
    pProgress->done = 0;
    if (pProgress->records)
        progress_record_write(pLabel, 0, total);
}

void progress_update(Progress* pProgress, uint64_t done)
{
    double now = clock_seconds();
    pProgress->done = done < pProgress->total ? done : pProgress->total;
    if (pProgress->records && (pProgress->lastRecord < 0.0 || now - pProgress->lastRecord >= PROGRESS_INTERVAL_S)) {
        progress_record_write(pProgress->pLabel, done < pProgress->total ? done : pProgress->total, pProgress->total);
        pProgress->lastRecord = now;
    }
    if (!pProgress->shown)
        return;
    if (pProgress->lastShown >= 0.0 && now - pProgress->lastShown < PROGRESS_INTERVAL_S)
        return;
    wchar_t text[PROGRESS_TEXT_CHARS];
    progress_text(text, PROGRESS_TEXT_CHARS, pProgress->pLabel, done, pProgress->total, now - pProgress->started);
    size_t length = wcslen(text);
    // Blanks over whatever the longer text before left behind.
    int pad = pProgress->lastLength > length ? (int)(pProgress->lastLength - length) : 0;
    console_print(L"%ls%*ls\r", text, pad, L"");
    fflush(stdout);
    pProgress->lastShown = now;
    pProgress->lastLength = length;
}

// The phase's last record says how far it got, never more: a phase that
// stopped early (an interruption, a failure) must not show as done.
void progress_end(Progress* pProgress)
{
    if (pProgress->records)
        progress_record_write(pProgress->pLabel, pProgress->done, pProgress->total);
    if (!pProgress->shown || pProgress->lastLength == 0)
        return;
    console_print(L"%*ls\r", (int)pProgress->lastLength, L"");
    fflush(stdout);
    pProgress->lastLength = 0;
}

static bool pass_unless_interrupted(void* pContext, size_t done)
{
    if (interrupt_requested())
        return false;
    progress_update((Progress*)pContext, done);
    return true;
}

StepGate progress_gate(Progress* pProgress)
{
    return StepGate{pass_unless_interrupted, pProgress};
}
