// The run's report: with +json, the one JSON document that is all of
// standard output.  Every line vkrcard prints goes through report_print:
// without +json it prints as it comes; with +json it becomes an entry of
// the document's "messages" instead, and the document is the only output.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>

#include <nlohmann/json.hpp>

#include "console/console.h"

struct Report {
    int32_t json;           // +json
    double started;         // clock_seconds() at the start of the run
    double duration;        // the run's duration once taken (report_duration), else negative
    nlohmann::json doc;
    nlohmann::json messages;  // the lines kept for the document
    std::wstring pending;     // a text kept that its newline has not ended yet
};

// Starts the report of a run of the command named pCommand (as typed).
void report_begin(Report* pReport, int32_t json, const wchar_t* pCommand);

// Ends the run with its exit status: with +json, fills in the result, the
// times and the kept messages and prints the document.  Returns status.
int32_t report_finish(Report* pReport, int32_t status);

// Prepares the end of the run for a second interruption request, which
// ends it at once with status 5 (session/interrupt.h): the line "*** Stopped
// at once by a second interruption request: <holds>", pHolds saying what
// the flash and the region may hold then; after the progress line is
// cleared, on a terminal.  With +json it comes as the document instead,
// with the messages so far.  Call again whenever what the region may hold
// changes; report_finish ends it.  pHolds is ASCII.
void report_set_stop_words(Report* pReport, const wchar_t* pHolds);

// What the region may hold once a write or an erase has begun to change it.
#define REPORT_STOP_WORDS_CHANGED                                                                        \
    L"the region is partly changed and may hold a block whose erase or program was cut off; run the same " \
    L"command again to complete it"

// The word of an exit status: "ok", "differs", "usage", "failed",
// "refused" or "interrupted".
const char* report_result_name(int32_t status);

// Keeps a printed text for the document: each newline ends a message, and
// a carriage return (which ends a progress text) is dropped.
void report_keep(Report* pReport, const wchar_t* pText);

// A text of at most this many characters is kept whole; a longer one is cut.
#define REPORT_TEXT_CHARS 2048

// console_print for a vkrcard line: printed without +json, kept as a
// message with it.
template <typename... A>
void report_print(Report* pReport, ConsoleFormat<A...> format, A... args)
{
    if (!pReport->json) {
        console_print(format, args...);
        return;
    }
    wchar_t text[REPORT_TEXT_CHARS];
    console_format(text, REPORT_TEXT_CHARS, format, args...);
    report_keep(pReport, text);
}

// Wide text as UTF-8 for the document; a character that has no UTF-8 form
// (a lone surrogate) becomes U+FFFD.
std::string utf8_of(const wchar_t* pText);

// Seconds on a clock that only goes forward, for run times and progress.
double clock_seconds(void);

// The run's one duration: clock_seconds() from report_begin to the first
// call, which takes it once the command's work is done; every later call
// gives the same figure, so that the summary line, the history's
// duration_s and the document's elapsed_s agree.
double report_duration(Report* pReport);
