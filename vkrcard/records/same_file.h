// Whether two names lead to one existing file, by the file's identity
// rather than its spelling ("./a.bin" and "a.bin", a link and its target).
#pragma once

#include <wchar.h>

// True when both name files that exist and are the same file; false when
// either does not exist or they differ.
bool same_existing_file(const wchar_t* pFirst, const wchar_t* pSecond);

// True when both names lead to one file, whether or not it exists yet:
// the same spelling, the same existing file, or the same name in the same
// existing folder ("d0/../x.bin" and "d1/../x.bin", "./x.bin" and "x.bin").
bool same_file_name(const wchar_t* pFirst, const wchar_t* pSecond);
