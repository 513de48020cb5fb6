// Writing a file whole or not at all: the bytes go to a new temporary file
// beside it, which is flushed to the disk and then renamed over the name
// asked for.  A failure at any step removes the temporary file, so the
// name either keeps what it held before or holds every byte.
#pragma once

#include <stdint.h>
#include <wchar.h>

struct Report;

// 0, or -1 after printing the failure.
int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length);
