// Writing a file whole or not at all: the bytes go to a new temporary file
// of a short name of its own in the same folder, which is flushed to the
// disk and then renamed over the name asked for.  A failure or an
// interruption at any step removes the temporary file, so the name either
// keeps what it held before or holds every byte.
//
// The name asked for is never followed or replaced when it is a symbolic
// link, nor replaced when it is anything but a regular file; a read-only
// regular file is replaced only when the caller forces it, and the new file
// keeps its permissions.
#pragma once

#include <stdint.h>
#include <wchar.h>

struct Report;

// Whether pPath may be written: 0 when it does not exist or is a regular
// file that can be written (with force, also a read-only one), and when
// what it is cannot be told (the write then reports the failure);
// TARGET_REFUSED after printing why it is refused; TARGET_CANNOT_BE_MADE
// after "*** Failed to create <file>: <reason> (the path tried: <path>)"
// when its folder is missing, is no folder or may not be written, so that a
// read that could never be saved does not read the card first.
#define TARGET_REFUSED -1
#define TARGET_CANNOT_BE_MADE -2
int32_t check_file_target(Report* pReport, const wchar_t* pPath, int32_t force);

// What write_file_whole did; every result but FILE_WRITTEN leaves the name
// as it was and no temporary file.
#define FILE_WRITTEN 0
#define FILE_FAILED -1       // printed
#define FILE_REFUSED -2      // printed: the name became a link or no regular file meanwhile
#define FILE_INTERRUPTED -3  // an interruption request came: nothing printed
int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length);
