// info: the card line, then the flash's own identification read through
// the bridge (identifier codes, CFI table, block lock states), a cross-check
// of the CFI geometry against the card library's block records, where each
// region's head holds the configuration sync word, what the bitstream's
// headers say, and where the failsafe image restarts.  It reads a few
// hundred words of identification, the first 4 KiB of each region and the
// words the packet walk asks for; with +crc also every byte of each
// bitstream, for its CRC-32.
#include <vector>

#include "console/console.h"
#include "flash/device.h"
#include "flash/flash.h"
#include "flash/layout.h"
#include "flash/identify.h"
#include "generated/version.h"
#include "session/session.h"
#include "bitstream/sync.h"
#include "vkrcard/input/bitstream_facts.h"
#include "vkrcard/input/boot_chain.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

// A region's block records and the lock state of each.
struct RegionBlocks {
    std::vector<RegionBlock> blocks;
    std::vector<uint32_t> starts;      // the blocks' first bytes, for the lock-state session
    std::vector<FlashBlockLock> lockStates;
};

static void print_cfi(Report* pReport, const FlashCfiInfo* pCfi)
{
    unsigned long long kib = (unsigned long long)(pCfi->device_size >> 10);
    report_print(pReport, L"CFI: command set 0x%04lx%ls, interface 0x%04lx%ls\n", (unsigned long)pCfi->command_set,
                 pCfi->command_set == FLASH_CFI_COMMAND_SET_INTEL ? L" (Intel/Sharp)" : L"",
                 (unsigned long)pCfi->interface_code,
                 pCfi->interface_code == FLASH_CFI_INTERFACE_X16 ? L" (x16)" : L"");
    report_print(pReport, L"CFI: device size %llu(0x%llx) kiB, write buffer %llu bytes\n", kib, kib,
                 (unsigned long long)pCfi->write_buffer_bytes);
    for (uint32_t r = 0; r < pCfi->regions_read; r++)
        report_print(pReport, L"CFI: erase block region %lu: %lu blocks of 0x%llx bytes\n", (unsigned long)(r + 1u),
                     (unsigned long)pCfi->regions[r].blocks, (unsigned long long)pCfi->regions[r].block_size);
    if (pCfi->region_count > pCfi->regions_read)
        report_print(pReport, L"CFI: %lu more erase block regions not read\n",
                     (unsigned long)(pCfi->region_count - pCfi->regions_read));
    report_print(pReport, L"CFI: block erase typical %llu ms, maximum %llu ms\n",
                 (unsigned long long)pCfi->typ_block_erase_ms, (unsigned long long)pCfi->max_block_erase_ms);
    report_print(pReport, L"CFI: buffer program typical %llu us, maximum %llu us\n",
                 (unsigned long long)pCfi->typ_buffer_program_us, (unsigned long long)pCfi->max_buffer_program_us);
}

static nlohmann::json cfi_json(const FlashCfiInfo* pCfi)
{
    nlohmann::json regions = nlohmann::json::array();
    for (uint32_t r = 0; r < pCfi->regions_read; r++)
        regions.push_back({{"blocks", pCfi->regions[r].blocks}, {"block_size", pCfi->regions[r].block_size}});
    return {{"command_set", pCfi->command_set},
            {"interface", pCfi->interface_code},
            {"device_size", pCfi->device_size},
            {"write_buffer_bytes", pCfi->write_buffer_bytes},
            {"erase_block_region_count", pCfi->region_count},
            {"erase_block_regions", regions},
            {"block_erase_ms", {{"typical", pCfi->typ_block_erase_ms}, {"maximum", pCfi->max_block_erase_ms}}},
            {"buffer_program_us",
             {{"typical", pCfi->typ_buffer_program_us}, {"maximum", pCfi->max_buffer_program_us}}}};
}

// The block records that disagree with the CFI geometry, each put in pList,
// and one warning line for the region that names the first; returns their
// number.
static uint32_t cross_check(Report* pReport, const FlashRegion* pRegion, const RegionBlocks* pBlocks,
                            const FlashCfiInfo* pCfi, nlohmann::json* pList)
{
    uint32_t disagreements = 0;
    size_t first = 0;
    uint64_t firstStart = 0, firstSize = 0;
    for (size_t i = 0; i < pBlocks->blocks.size(); i++) {
        const RegionBlock& block = pBlocks->blocks[i];
        uint64_t start = 0, size = 0;
        if (layout_is_erase_block(pCfi, block.start, block.size, &start, &size))
            continue;
        if (disagreements++ == 0) {
            first = i;
            firstStart = start;
            firstSize = size;
        }
        pList->push_back(
            {{"address", block.start}, {"record_size", block.size}, {"cfi_start", start}, {"cfi_size", size}});
    }
    if (disagreements != 0)
        report_print(pReport, L"*** Warning: %lu of the %lu block records of the %ls region disagree with the CFI geometry; "
                     L"the first, 0x%lx of 0x%lx bytes, is 0x%llx of 0x%llx bytes there\n",
                     (unsigned long)disagreements, (unsigned long)pBlocks->blocks.size(), pRegion->pName,
                     (unsigned long)pBlocks->blocks[first].start, (unsigned long)pBlocks->blocks[first].size,
                     (unsigned long long)firstStart, (unsigned long long)firstSize);
    return disagreements;
}

static const wchar_t* lock_state_text(const FlashBlockLock* pState)
{
    if (pState->locked)
        return pState->locked_down ? L"locked, locked down" : L"locked";
    return pState->locked_down ? L"unlocked, locked down" : L"unlocked";
}

// One line per run of blocks with the same lock state.
static void print_lock_runs(Report* pReport, const RegionBlocks* pBlocks)
{
    size_t n = pBlocks->blocks.size();
    size_t runStart = 0;
    for (size_t i = 1; i <= n; i++) {
        if (i < n && pBlocks->lockStates[i].word == pBlocks->lockStates[runStart].word)
            continue;
        const RegionBlock& last = pBlocks->blocks[i - 1];
        unsigned long count = (unsigned long)(i - runStart);
        const FlashBlockLock* pState = &pBlocks->lockStates[runStart];
        report_print(pReport, L"  0x%lx - 0x%lx: %lu block%ls %ls (0x%04lx)\n",
                     (unsigned long)pBlocks->blocks[runStart].start, (unsigned long)(last.start + last.size - 1u),
                     count, count == 1 ? L"" : L"s", lock_state_text(pState), (unsigned long)pState->word);
        runStart = i;
    }
}

// Where the failsafe image restarts, under its bitstream line, or the
// warning on a default image that restarts, and the entry's "boot".
static void show_boot(const FlashDevice* pDevice, Report* pReport, const FlashRegion* pRegion,
                      const BitstreamFacts* pFacts, uint64_t flashSize, nlohmann::json* pEntry)
{
    if (pRegion->first != REGION_FAILSAFE_FIRST) {
        boot_print_default_restart(pReport, pFacts);
        (*pEntry)["boot"] = boot_default_json(pFacts);
        return;
    }
    const FlashView card = {pDevice, nullptr, nullptr, 0};
    BootRestart restart;
    boot_restart_of(pFacts, &card, flashSize, &restart);
    boot_print_restart(pReport, &restart, true);
    (*pEntry)["boot"] = boot_restart_json(&restart);
}

// One region: its blocks and their lock states, its sync word and
// bitstream, and the cross-check when the CFI table was read.  0, or -1
// after a failure.
static int32_t show_region(const FlashDevice* pDevice, Report* pReport, const FlashRegion* pRegion,
                           const FlashCfiInfo* pCfi, FactsCrc crc, uint64_t flashSize, nlohmann::json* pEntry,
                           uint32_t* pDisagreements)
{
    *pEntry = region_json(pRegion);
    RegionBlocks blocks;
    BlockRecord failed;
    if (region_walk_blocks(pRegion, nullptr, &blocks.blocks, &failed) != 0) {
        region_print_block_failure(pReport, &failed);
        return -1;
    }
    // Every start is even and inside the region: the walk's check.
    for (const RegionBlock& block : blocks.blocks)
        blocks.starts.push_back(block.start);
    blocks.lockStates.assign(blocks.starts.size(), FlashBlockLock{});
    flash_read_lock_states(pDevice, blocks.starts.data(), (uint32_t)blocks.starts.size(), blocks.lockStates.data());

    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pDevice, pRegion->first, head, BITSTREAM_HEAD_BYTES);
    BitstreamFacts facts;
    facts_of_region(pDevice, pRegion, head, crc, &facts);
    const bool synced = facts.sync.result == SYNC_FOUND;
    wchar_t sync[FACTS_TEXT_CHARS];
    facts_sync_text(&facts.sync, sync, FACTS_TEXT_CHARS);
    report_print(pReport, L"%ls region 0x%lx - 0x%lx: %lu blocks, %ls\n", pRegion->pTitle,
                 (unsigned long)pRegion->first, (unsigned long)region_last(pRegion),
                 (unsigned long)blocks.blocks.size(), sync);
    if (synced) {
        wchar_t identity[FACTS_TEXT_CHARS];
        facts_identity_text(&facts, identity, FACTS_TEXT_CHARS);
        report_print(pReport, L"  bitstream: %ls\n", identity);
    }
    show_boot(pDevice, pReport, pRegion, &facts, flashSize, pEntry);
    print_lock_runs(pReport, &blocks);

    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < blocks.blocks.size(); i++)
        list.push_back({{"address", blocks.blocks[i].start}, {"size", blocks.blocks[i].size},
                        {"lock_state", blocks.lockStates[i].word},
                        {"locked", blocks.lockStates[i].locked}});
    (*pEntry)["blocks"] = list;
    (*pEntry)["sync_word_offset"] = synced ? nlohmann::json(facts.sync.offset) : nlohmann::json(nullptr);
    (*pEntry)["bitstream"] = facts_json(&facts);
    nlohmann::json disagreements = nlohmann::json::array();
    if (pCfi)
        *pDisagreements += cross_check(pReport, pRegion, &blocks, pCfi, &disagreements);
    (*pEntry)["geometry_disagreements"] = disagreements;
    return 0;
}

static int32_t show_identification(const CommandRun* pRun, const CardSession* pSession)
{
    Report* pReport = pRun->pReport;
    nlohmann::json& doc = pReport->doc;
    const FlashDevice* pDevice = &pSession->flash;
    const FlashIdentifier id = pDevice->id;
    report_print(pReport, L"Manufacturer code 0x%04lx, device code 0x%04lx\n", (unsigned long)id.manufacturer,
                 (unsigned long)id.device);
    doc["identifier"] = {{"manufacturer", id.manufacturer}, {"device", id.device}};

    const FlashCfiInfo cfi = pDevice->cfi;
    const bool haveCfi = pDevice->has_cfi;
    uint32_t disagreements = 0;
    if (haveCfi) {
        print_cfi(pReport, &cfi);
        doc["cfi"] = cfi_json(&cfi);
        if (cfi.device_size != pSession->flashSize) {
            report_print(pReport, L"*** Warning: the CFI device size 0x%llx differs from the card library's flash size 0x%llx\n",
                         (unsigned long long)cfi.device_size, (unsigned long long)pSession->flashSize);
            disagreements++;
        }
    } else {
        report_print(pReport, L"*** Warning: the flash gave no CFI query table\n");
        doc["cfi"] = nullptr;
    }

    const FactsCrc crc = pRun->pOptions->crc ? FACTS_WITH_CRC : FACTS_HEADERS_ONLY;
    nlohmann::json regions = nlohmann::json::array();
    int32_t status = VKRCARD_EXIT_OK;
    for (int32_t failsafe = 1; failsafe >= 0 && status == VKRCARD_EXIT_OK; failsafe--) {
        FlashRegion region;
        region_choose(failsafe, &region);
        nlohmann::json entry;
        if (region_check_fits(pReport, &region, pSession->flashSize) != 0 ||
            show_region(&pSession->flash, pReport, &region, haveCfi ? &cfi : nullptr, crc, pSession->flashSize,
                        &entry, &disagreements) != 0)
            status = VKRCARD_EXIT_FAILED;
        regions.push_back(entry);
    }
    doc["regions"] = regions;
    if (status == VKRCARD_EXIT_OK && haveCfi) {
        if (disagreements == 0)
            report_print(pReport, L"The CFI geometry agrees with the card library's block records\n");
        doc["geometry_agrees"] = disagreements == 0;
    }
    return status;
}

int32_t command_info(const CommandRun* pRun)
{
    report_print(pRun->pReport, L"vkrcard version %ls\n", VKR_VERSION_W);
    CardSession session;
    int32_t status = card_open_numbered(pRun, &session);
    if (status == VKRCARD_EXIT_OK)
        status = show_identification(pRun, &session);
    session_close(&session);
    return status;
}
