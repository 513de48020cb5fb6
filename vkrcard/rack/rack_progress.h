// How a child of a run on several cards tells its parent how far it is:
// with VKRCARD_PROGRESS_RECORDS=1 in its environment (the parent sets it),
// each progress text becomes one record line on standard error as well,
// "vkrcard-progress LABEL DONE TOTAL", at most four a second and once at
// the end of each phase.  The parent reads them from the child's standard
// error and passes every other line on to its own.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>

#define PROGRESS_RECORDS_ENV "VKRCARD_PROGRESS_RECORDS"
#define PROGRESS_RECORD_WORD "vkrcard-progress"

// 1 when this process is a child that writes progress records.
int32_t progress_records_wanted(void);

// The record of done of total in the phase named pLabel (ASCII letters in
// words of one space each), with its line end.
std::string progress_record_text(const wchar_t* pLabel, uint64_t done, uint64_t total);

// Reads one line (without its line end) as a record; false for any other
// line.  A line that starts with the record's word is the protocol's even
// when it does not read, and is never shown (progress_record_marked).
bool progress_record_parse(const std::string& line, std::wstring* pLabel, uint64_t* pDone, uint64_t* pTotal);

// True when the line starts with the record's word.
bool progress_record_marked(const std::string& line);

// Writes the record to standard error.
void progress_record_write(const wchar_t* pLabel, uint64_t done, uint64_t total);
