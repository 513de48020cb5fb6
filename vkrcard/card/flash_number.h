// The flash number as the command line gives it to /serial.
#pragma once

#include <stdint.h>
#include <wchar.h>

// True, with the number, when pText is exactly 16 hexadecimal digits,
// after an optional "0x" or "0X": no sign, no blank, nothing after them.
bool flash_number_parse(const wchar_t* pText, uint64_t* pNumber);
