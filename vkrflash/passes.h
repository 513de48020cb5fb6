// The programming passes: region choice, load, erase, program and verify.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "flash/device.h"
#include "flash/layout.h"

// Loads an image for a region: the card information is queried first (its
// failure is the load's), then the file, a regular file of at most
// REGION_BYTES, refused by its size before it is read.  0, or -1 after
// printing the failure; on success the caller frees *ppImage.
int32_t load_region_image(const wchar_t* pPath, uint8_t** ppImage, uint32_t* pImageLength);

// 0 after "PASSED", -1 after any failure.  The image buffer is stored in
// *ppImage as soon as it is loaded; the caller frees it.
int32_t write_image(const FlashDevice* pDevice, int32_t failsafe, const wchar_t* pPath, uint8_t** ppImage,
                    uint32_t* pImageLength);

// How program_region reports.
#define REGION_REPORT_ALL    0  // pass headings, progress texts and the verdict
#define REGION_REPORT_QUIET  1  // failure lines only, for a caller with its own report

// Erases the region of the flash *pDevice, then programs and verifies the
// image of length bytes (at most the region's size) from the region's first
// byte on.  Needs the open card in card_handle and its mapped window.  Every block record that a pass acts on must meet the
// rule of flash/layout.h: it holds the address, lies wholly inside the
// region and has an even start and size.  A pass stops between two blocks
// when an interruption was requested.  Adds the data errors that the
// verify pass counted to *pErrors when pErrors is not null.  0 after a
// clean verify with every erase of a block beyond the image's end clean,
// -1 after any failure.
int32_t program_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* pImage,
                       uint32_t length, int report, uint64_t* pErrors);
