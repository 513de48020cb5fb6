// Where the failsafe image restarts, what lies there, and their words.
#include "vkrcard/input/boot_chain.h"

#include "console/console.h"
#include "flash/layout.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"

void boot_restart_of(const BitstreamFacts* pFailsafe, const FlashView* pView, uint64_t flashSize,
                     BootRestart* pRestart)
{
    *pRestart = BootRestart{};
    pRestart->flashSize = flashSize;
    const BitstreamIdentity* pId = &pFailsafe->identity;
    if (pFailsafe->sync.result != SYNC_FOUND || !pId->recognised || !pId->has_iprog) {
        pRestart->target = BOOT_NO_RESTART;
        return;
    }
    if (!pId->has_wbstar) {
        pRestart->target = BOOT_NO_WBSTAR;
        return;
    }
    const uint32_t address = facts_wbstar_flash_address(pId->wbstar);
    pRestart->address = address;
    if ((uint64_t)address + 4u > flashSize) {
        pRestart->target = BOOT_BEYOND_FLASH;
        return;
    }
    // The room of the image there: to its region's end, or at most a
    // region's bytes outside both regions.
    uint64_t end = flashSize;
    for (int32_t failsafe = 1; failsafe >= 0; failsafe--) {
        FlashRegion region;
        region_choose(failsafe, &region);
        if (address >= region.first && address - region.first < region.bytes) {
            pRestart->pRegion = region.pName;
            pRestart->regionOffset = address - region.first;
            end = (uint64_t)region.first + region.bytes;
        }
    }
    if (pRestart->pRegion == nullptr && end - address > REGION_BYTES)
        end = (uint64_t)address + REGION_BYTES;
    if (end > flashSize)
        end = flashSize;
    facts_at_flash(pView, address, (uint32_t)(end - address), FACTS_HEADERS_ONLY, &pRestart->there);
    pRestart->target = pRestart->there.sync.result == SYNC_FOUND ? BOOT_IMAGE : BOOT_NO_SYNC;
}

// "flash 0x800000, the default region", "flash 0x900000, 0x100000 into the
// default region" or "flash 0x1000000, outside both regions".
static void where_text(const BootRestart* pRestart, wchar_t* text, size_t chars)
{
    if (pRestart->pRegion == nullptr)
        console_format(text, chars, L"flash 0x%lx, outside both regions", (unsigned long)pRestart->address);
    else if (pRestart->regionOffset == 0)
        console_format(text, chars, L"flash 0x%lx, the %ls region", (unsigned long)pRestart->address,
                       pRestart->pRegion);
    else
        console_format(text, chars, L"flash 0x%lx, 0x%lx into the %ls region", (unsigned long)pRestart->address,
                       (unsigned long)pRestart->regionOffset, pRestart->pRegion);
}

bool boot_print_restart(Report* pReport, const BootRestart* pRestart, bool shown)
{
    wchar_t where[FACTS_TEXT_CHARS];
    switch (pRestart->target) {
    case BOOT_NO_RESTART:
    case BOOT_NO_WBSTAR:
        return false;
    case BOOT_BEYOND_FLASH:
        report_print(pReport, L"*** Warning: the failsafe image restarts at flash 0x%lx, beyond the flash of 0x%llx "
                     L"bytes\n", (unsigned long)pRestart->address, (unsigned long long)pRestart->flashSize);
        return true;
    case BOOT_NO_SYNC: {
        wchar_t sync[FACTS_TEXT_CHARS];
        where_text(pRestart, where, FACTS_TEXT_CHARS);
        facts_sync_text(&pRestart->there.sync, sync, FACTS_TEXT_CHARS);
        report_print(pReport, L"*** Warning: the failsafe image restarts at %ls, which holds %ls from there\n", where,
                     sync);
        return true;
    }
    case BOOT_IMAGE: {
        if (!shown)
            return false;
        wchar_t what[FACTS_TEXT_CHARS];
        if (pRestart->there.identity.recognised)
            facts_idcodes_text(&pRestart->there.identity, what, FACTS_TEXT_CHARS);
        else
            console_format(what, FACTS_TEXT_CHARS, L"a sync word, identity not recognised");
        where_text(pRestart, where, FACTS_TEXT_CHARS);
        report_print(pReport, L"  the failsafe image restarts at %ls: %ls\n", where, what);
        return false;
    }
    }
    return false;
}

bool boot_print_default_restart(Report* pReport, const BitstreamFacts* pDefault)
{
    const BitstreamIdentity* pId = &pDefault->identity;
    if (pDefault->sync.result != SYNC_FOUND || !pId->recognised || !pId->has_iprog)
        return false;
    if (pId->has_wbstar)
        report_print(pReport, L"*** Warning: the default region's image restarts the configuration (IPROG, at flash "
                     L"0x%lx), so the card does not stay in it\n",
                     (unsigned long)facts_wbstar_flash_address(pId->wbstar));
    else
        report_print(pReport, L"*** Warning: the default region's image restarts the configuration (IPROG, from a "
                     L"WBSTAR it does not set), so the card does not stay in it\n");
    return true;
}

nlohmann::json boot_restart_json(const BootRestart* pRestart)
{
    const nlohmann::json null = nullptr;
    const bool addressed = pRestart->target == BOOT_BEYOND_FLASH || pRestart->target == BOOT_NO_SYNC ||
                           pRestart->target == BOOT_IMAGE;
    const BitstreamIdentity* pThere = &pRestart->there.identity;
    const bool image = pRestart->target == BOOT_IMAGE;
    const char* pWarning = pRestart->target == BOOT_BEYOND_FLASH ? "beyond_flash"
                           : pRestart->target == BOOT_NO_SYNC    ? "no_sync_word"
                                                                 : nullptr;
    return {{"restarts", pRestart->target != BOOT_NO_RESTART},
            {"flash_address", addressed ? nlohmann::json(pRestart->address) : null},
            {"region", addressed && pRestart->pRegion != nullptr ? nlohmann::json(utf8_of(pRestart->pRegion)) : null},
            {"region_offset", addressed && pRestart->pRegion != nullptr ? nlohmann::json(pRestart->regionOffset)
                                                                        : null},
            {"sync_word", addressed ? nlohmann::json(image) : null},
            {"idcode", image && pThere->recognised && pThere->has_idcode ? nlohmann::json(pThere->idcode) : null},
            {"warning", pWarning != nullptr ? nlohmann::json(pWarning) : null}};
}

nlohmann::json boot_default_json(const BitstreamFacts* pDefault)
{
    const BitstreamIdentity* pId = &pDefault->identity;
    const bool restarts = pDefault->sync.result == SYNC_FOUND && pId->recognised && pId->has_iprog;
    const nlohmann::json null = nullptr;
    return {{"restarts", restarts},
            {"flash_address", restarts && pId->has_wbstar ? nlohmann::json(facts_wbstar_flash_address(pId->wbstar))
                                                          : null},
            {"warning", restarts ? nlohmann::json("default_restarts") : null}};
}

bool boot_print_encryption(Report* pReport, const wchar_t* pShown, bool failsafeWritten, const BitstreamFacts* pImage,
                           const BitstreamFacts* pOther)
{
    const bool encrypted = pImage->sync.result == SYNC_FOUND && pImage->identity.recognised &&
                           pImage->identity.encrypted;
    const bool otherPlain = pOther->sync.result == SYNC_FOUND && pOther->identity.recognised &&
                            !pOther->identity.encrypted;
    if (!encrypted || !otherPlain)
        return false;
    if (failsafeWritten)
        report_print(pReport, L"*** Warning: %ls is encrypted and the default region's image is not: if the card's "
                     L"FPGA holds no key, it cannot load this failsafe image and the card cannot boot at all\n",
                     pShown);
    else
        report_print(pReport, L"*** Warning: %ls is encrypted and the failsafe region's image is not: if the card's "
                     L"FPGA holds no key, it cannot load this image and falls back to the failsafe image\n", pShown);
    return true;
}
