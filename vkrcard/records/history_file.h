// Where vkrcard keeps its history, and the two things done to the file:
// appending one record line with a single write call to a file opened for
// appending, so that runs on other cards never interleave within a line,
// and reading it whole.  A file left ending inside a line (a record written
// only in part) gets its line end at the start of that write, so that a
// cut line never takes the next record with it.
//
//   VKRCARD_HISTORY         names the file, when set and not empty;
//   POSIX                   /var/lib/vkrcard/history.jsonl when it can be
//                           written, else $XDG_STATE_HOME/vkrcard/history.jsonl
//                           ($XDG_STATE_HOME defaulting to ~/.local/state);
//   Windows                 %ProgramData%\vkrcard\history.jsonl.
#pragma once

#include <stdint.h>

#include <string>

struct HistoryFile {
    std::wstring path;   // as messages show it; empty when there is no place for it
    std::string native;  // POSIX: the path as the system takes it
    std::wstring error;  // why there is no place, when path is empty
};

// Finds the file's place.  With forWriting the folders of the per-user
// place are made as needed.
void history_locate(HistoryFile* pFile, bool forWriting);

// Appends line (one record and its line end) in one write call, after a
// line end where the file ends inside a line.  0, or -1 with the reason in
// *pError.
int32_t history_append(const HistoryFile* pFile, const std::string& line, std::wstring* pError);

// The whole file into *pText.  1 when there is no file yet, 0 when read,
// -1 with the reason in *pError.
int32_t history_read_all(const HistoryFile* pFile, std::string* pText, std::wstring* pError);
