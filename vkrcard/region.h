// The two 8 MiB regions of the flash that vkrcard works on, as vkrflash
// knows them: failsafe 0x000000-0x7FFFFF, default 0x800000-0xFFFFFF.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <nlohmann/json.hpp>

struct CardRegion {
    const wchar_t* pName;  // "default" or "failsafe"
    const wchar_t* pTitle; // "Default" or "Failsafe", to begin a line
    uint32_t first;
    uint32_t bytes;
};

// The region +failsafe chooses (1) or the default one (0).
void region_choose(int32_t failsafe, CardRegion* pRegion);

// 0, or -1 after printing why, when the region does not lie within a flash
// of flashSize bytes.
int32_t region_check_fits(const CardRegion* pRegion, uint64_t flashSize);

nlohmann::json region_json(const CardRegion* pRegion);

struct Report;

// Prints "<verb> Flash 0x... - 0x...", the range being the region's first
// shownBytes, then reads the whole region into pBuffer (pRegion->bytes
// long) in chunks of REGION_READ_CHUNK_BYTES, with progress labelled by the
// verb after each chunk (not with +json), and puts the bytes read, the read
// cycles and the read's time into the report.  Between two chunks it stops
// at an interruption request: -1, the caller reporting it with the address
// *pStoppedAt.  0 after the whole region.
#define REGION_READ_CHUNK_BYTES 0x10000u
int32_t region_read(const CardRegion* pRegion, const wchar_t* pVerb, uint32_t shownBytes, uint8_t* pBuffer,
                    Report* pReport, uint32_t* pStoppedAt);
