// The programming passes: region choice, load, erase, program and verify.
#pragma once

#include <stdint.h>
#include <wchar.h>

// The failsafe region holds flash bytes 0x000000-0x7FFFFF, the default region
// 0x800000-0xFFFFFF.
#define REGION_FAILSAFE_FIRST  0x000000u
#define REGION_DEFAULT_FIRST   0x800000u
#define REGION_BYTES           0x800000u

// 0 after "PASSED", -1 after any failure.  The image buffer is stored in
// *ppImage as soon as it is loaded; the caller frees it.
int32_t write_image(int32_t failsafe, const wchar_t* pPath, uint8_t** ppImage, uint32_t* pImageLength);
