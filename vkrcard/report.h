// The run's report: with +json, the one JSON document that is all of
// standard output.  While it is being built, the texts that the run prints
// are kept (console capture) and become its "messages"; without +json the
// texts print as they come and the document is never shown.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>

#include <nlohmann/json.hpp>

struct Report {
    int32_t json;         // +json
    double started;       // clock_seconds() at the start of the run
    nlohmann::json doc;
};

// Starts the report of a run of the command named pCommand (as typed);
// with json, output is kept from here on.
void report_begin(Report* pReport, int32_t json, const wchar_t* pCommand);

// Ends the run with its exit status: with +json, fills in the result, the
// times and the kept messages and prints the document.  Returns status.
int32_t report_finish(Report* pReport, int32_t status);

// Wide text as UTF-8 for the document; a character that has no UTF-8 form
// (a lone surrogate) becomes U+FFFD.
std::string utf8_of(const wchar_t* pText);

// Seconds on a clock that only goes forward, for run times and progress.
double clock_seconds(void);
