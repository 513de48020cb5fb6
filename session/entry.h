// vkrflash's entry point, called by the POSIX main and, on Windows, by the
// C runtime as the wide-character entry.
#pragma once

#include <wchar.h>

int wmain(int argc, wchar_t** argv);
