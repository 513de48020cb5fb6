// Progress of a command's long phase on one console line: a label, the percent done
// and an estimate of the time left, rewritten in place a few times a
// second at most.  Shown only on a terminal and never with +json, so that
// files, pipes and JSON readers see none of it.  A child of a run on
// several cards also hands it to its parent as records on standard error.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "vkrcard/engine/step_gate.h"

#define PROGRESS_TEXT_CHARS 80
#define PROGRESS_INTERVAL_S 0.25  // at most four texts a second

struct Progress {
    int32_t shown;          // 0: nothing is printed
    const wchar_t* pLabel;
    uint64_t total;
    double started;
    double lastShown;       // when the last text was printed; negative before the first
    size_t lastLength;      // its length, for the blanks that clear it
    int32_t records;        // 1: a child of a run on several cards, which also writes records (rack_progress.h)
    double lastRecord;      // when the last record was written; negative before the first
    uint64_t done;          // the last count given, which the phase's last record reports
};

// 1 when standard output is a terminal (a console on Windows).
int32_t stdout_is_terminal(void);

// The width of the terminal (the console's window) of standard output in
// columns, read anew on each call, so that a resized window is followed;
// PROGRESS_DEFAULT_COLUMNS when it cannot be read.
#define PROGRESS_DEFAULT_COLUMNS 80u
uint32_t stdout_terminal_columns(void);

// How many wchar_t of the text to keep so that it shows in columns - 1
// characters at most, a surrogate pair counting as one and never parted:
// the last column stays free, so that no terminal wraps the line.
size_t progress_fit_length(const wchar_t* pText, uint32_t columns);

// The text for done of total after elapsed seconds: "Reading  42%, 0:12
// left"; before a second has passed or anything is done, no estimate.
void progress_text(wchar_t* pText, size_t chars, const wchar_t* pLabel, uint64_t done, uint64_t total,
                   double elapsed);

// allowed: the run may show progress at all (not +json).
void progress_begin(Progress* pProgress, const wchar_t* pLabel, uint64_t total, int32_t allowed);
void progress_update(Progress* pProgress, uint64_t done);
// Clears the line, so that the next text starts on an empty line.
void progress_end(Progress* pProgress);

// The gate of a command's steps run from the console (engine/step_gate.h):
// closed once an interruption was requested; while open, it shows the
// progress of the steps done.
StepGate progress_gate(Progress* pProgress);
