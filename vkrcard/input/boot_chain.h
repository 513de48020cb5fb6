// The card's boot chain in words.  The failsafe region holds the image the
// card loads first and falls back to; it usually restarts the configuration
// (IPROG) from the default region, at the flash address its WBSTAR write
// names (facts_wbstar_flash_address).  What lies at that address, and
// whether the default region's image restarts as well, which would keep the
// card from staying in it.  These give warnings, never refusals: the card's
// own boot settings are not known to the tool.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>

#include "vkrcard/input/bitstream_facts.h"

enum BootTarget {
    BOOT_NO_RESTART,    // no recognised image, or one without IPROG
    BOOT_NO_WBSTAR,     // IPROG without a WBSTAR write: WBSTAR keeps what it held
    BOOT_BEYOND_FLASH,  // the address lies beyond the flash
    BOOT_NO_SYNC,       // the flash there holds no sync word in one form in its first 4 KiB
    BOOT_IMAGE,         // a sync word there, and the identity behind it
};

// Where the failsafe image restarts.
struct BootRestart {
    BootTarget target;
    uint32_t address;           // the flash byte address, with a WBSTAR write
    const wchar_t* pRegion;     // the region it lies in, "default" or "failsafe"; nullptr for neither
    uint32_t regionOffset;      // from that region's first byte
    uint64_t flashSize;
    BitstreamFacts there;       // with BOOT_NO_SYNC and BOOT_IMAGE, from the address on (no CRC-32)
};

// The restart of the failsafe image of pFailsafe's facts, reading the flash
// of flashSize bytes through the view.
void boot_restart_of(const BitstreamFacts* pFailsafe, const FlashView* pView, uint64_t flashSize,
                     BootRestart* pRestart);

// "  the failsafe image restarts at flash 0x800000, the default region: ID
// code 0x…" for BOOT_IMAGE, when shown is true; the warning "*** Warning:
// the failsafe image restarts at flash 0x…, …" for BOOT_BEYOND_FLASH and
// BOOT_NO_SYNC; nothing else.  True after a warning.
bool boot_print_restart(Report* pReport, const BootRestart* pRestart, bool shown);

// "*** Warning: the default region's image restarts the configuration …"
// when the default region's image holds IPROG.  True after it.
bool boot_print_default_restart(Report* pReport, const BitstreamFacts* pDefault);

// The failsafe image's restart: restarts, flash_address, region,
// region_offset, sync_word (null without an address), idcode, warning
// ("beyond_flash", "no_sync_word" or null).
nlohmann::json boot_restart_json(const BootRestart* pRestart);

// The default image's: restarts, flash_address, warning ("default_restarts" or null).
nlohmann::json boot_default_json(const BitstreamFacts* pDefault);

// "*** Warning: <file> is encrypted and the <other> region's image is not:
// …" when the image is encrypted and the other region holds a recognised
// plain one: a card whose FPGA holds no key cannot load the image, and then
// falls back to the failsafe image, or, when the image is the failsafe one,
// cannot boot at all.  True after it.
bool boot_print_encryption(Report* pReport, const wchar_t* pShown, bool failsafeWritten, const BitstreamFacts* pImage,
                           const BitstreamFacts* pOther);
