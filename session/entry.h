// The entry point of each tool (vkrflash, vkrcard), called by the POSIX
// main (session/main_posix.cpp) and, on Windows, by the C runtime as the
// wide-character entry.
#pragma once

#include <wchar.h>

int wmain(int argc, wchar_t** argv);
