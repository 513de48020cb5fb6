// info: the card line, then the flash's own identification read through
// the bridge (identifier codes, CFI table, block lock states), a cross-check
// of the CFI geometry against the card library's block records, and where
// each region's head holds the configuration sync word.  It reads a few
// hundred words of identification and the first 4 KiB of each region.
#include <string.h>

#include <vector>

#include "cardlib/cardlib.h"
#include "console/console.h"
#include "flash/flash.h"
#include "flash/layout.h"
#include "flash/identify.h"
#include "generated/version.h"
#include "session/card.h"
#include "session/session.h"
#include "vkrcard/bitstream.h"
#include "vkrcard/card_open.h"
#include "vkrcard/commands.h"
#include "vkrcard/region.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"

// The smallest block a region may be cut into, so that a walk over bogus
// block records stays bounded: 4096 records per region.
#define INFO_MIN_BLOCK_BYTES   2048u
#define INFO_BLOCK_LIMIT       (REGION_BYTES / INFO_MIN_BLOCK_BYTES)

struct RegionBlocks {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> sizes;
    std::vector<uint16_t> lockStates;
};

static void print_cfi(const FlashCfiInfo* pCfi)
{
    unsigned long long kib = (unsigned long long)(pCfi->device_size >> 10);
    console_print(L"CFI: command set 0x%04lx%ls, interface 0x%04lx%ls\n", (unsigned long)pCfi->command_set,
                  pCfi->command_set == FLASH_CFI_COMMAND_SET_INTEL ? L" (Intel/Sharp)" : L"",
                  (unsigned long)pCfi->interface_code,
                  pCfi->interface_code == FLASH_CFI_INTERFACE_X16 ? L" (x16)" : L"");
    console_print(L"CFI: device size %llu(0x%llx) kiB, write buffer %llu bytes\n", kib, kib,
                  (unsigned long long)pCfi->write_buffer_bytes);
    for (uint32_t r = 0; r < pCfi->regions_read; r++)
        console_print(L"CFI: erase block region %lu: %lu blocks of 0x%llx bytes\n", (unsigned long)(r + 1u),
                      (unsigned long)pCfi->regions[r].blocks, (unsigned long long)pCfi->regions[r].block_size);
    if (pCfi->region_count > pCfi->regions_read)
        console_print(L"CFI: %lu more erase block regions not read\n",
                      (unsigned long)(pCfi->region_count - pCfi->regions_read));
    console_print(L"CFI: block erase typical %llu ms, maximum %llu ms\n",
                  (unsigned long long)pCfi->typ_block_erase_ms, (unsigned long long)pCfi->max_block_erase_ms);
    console_print(L"CFI: buffer program typical %llu us, maximum %llu us\n",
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

// The block records of the region, from the card library; 0, or -1 after
// printing why the walk cannot go on.
static int32_t walk_blocks(const CardRegion* pRegion, RegionBlocks* pBlocks)
{
    uint64_t end = (uint64_t)pRegion->first + pRegion->bytes;
    uint64_t address = pRegion->first;
    while (address < end) {
        FlashBlockInfo block;
        memset(&block, 0, sizeof(block));
        CardStatus status = CARDLIB_GetFlashBlockInfo(card_handle, CARD_FLASH_DEVICE, address, &block);
        if (status != CARD_STATUS_OK) {
            console_print(L"*** Failed to get Flash block information for location 0x%llx: %ls\n",
                          (unsigned long long)address, status_text(status));
            return -1;
        }
        // Only a record that holds the address, lies within the region and
        // is not smaller than the bound lets the walk go on, bounded.
        if (block.start != address || block.size < INFO_MIN_BLOCK_BYTES || block.size > end - address) {
            console_print(L"*** Invalid Flash block information for location 0x%llx: start 0x%llx, size 0x%llx\n",
                          (unsigned long long)address, (unsigned long long)block.start,
                          (unsigned long long)block.size);
            return -1;
        }
        pBlocks->starts.push_back((uint32_t)address);
        pBlocks->sizes.push_back((uint32_t)block.size);
        address += block.size;
    }
    return 0;
}

// The block records that disagree with the CFI geometry, each put in pList,
// and one warning line for the region that names the first; returns their
// number.
static uint32_t cross_check(const CardRegion* pRegion, const RegionBlocks* pBlocks, const FlashCfiInfo* pCfi,
                            nlohmann::json* pList)
{
    uint32_t disagreements = 0;
    size_t first = 0;
    uint64_t firstStart = 0, firstSize = 0;
    for (size_t i = 0; i < pBlocks->starts.size(); i++) {
        uint64_t start = 0, size = 0;
        flash_cfi_block_at(pCfi, pBlocks->starts[i], &start, &size);
        if (start == pBlocks->starts[i] && size == pBlocks->sizes[i])
            continue;
        if (disagreements++ == 0) {
            first = i;
            firstStart = start;
            firstSize = size;
        }
        pList->push_back({{"address", pBlocks->starts[i]},
                          {"record_size", pBlocks->sizes[i]},
                          {"cfi_start", start},
                          {"cfi_size", size}});
    }
    if (disagreements != 0)
        console_print(L"*** Warning: %lu of the %lu block records of the %ls region disagree with the CFI geometry; "
                      L"the first, 0x%lx of 0x%lx bytes, is 0x%llx of 0x%llx bytes there\n",
                      (unsigned long)disagreements, (unsigned long)pBlocks->starts.size(), pRegion->pName,
                      (unsigned long)pBlocks->starts[first], (unsigned long)pBlocks->sizes[first],
                      (unsigned long long)firstStart, (unsigned long long)firstSize);
    return disagreements;
}

static const wchar_t* lock_state_text(uint16_t state)
{
    switch (state & (FLASH_LOCK_STATE_LOCKED | FLASH_LOCK_STATE_LOCKED_DOWN)) {
    case 0: return L"unlocked";
    case FLASH_LOCK_STATE_LOCKED: return L"locked";
    case FLASH_LOCK_STATE_LOCKED_DOWN: return L"unlocked, locked down";
    default: return L"locked, locked down";
    }
}

// One line per run of blocks with the same lock state.
static void print_lock_runs(const RegionBlocks* pBlocks)
{
    size_t n = pBlocks->starts.size();
    size_t runStart = 0;
    for (size_t i = 1; i <= n; i++) {
        if (i < n && pBlocks->lockStates[i] == pBlocks->lockStates[runStart])
            continue;
        unsigned long last = (unsigned long)(pBlocks->starts[i - 1] + pBlocks->sizes[i - 1] - 1u);
        unsigned long count = (unsigned long)(i - runStart);
        console_print(L"  0x%lx - 0x%lx: %lu block%ls %ls (0x%04lx)\n", (unsigned long)pBlocks->starts[runStart],
                      last, count, count == 1 ? L"" : L"s", lock_state_text(pBlocks->lockStates[runStart]),
                      (unsigned long)pBlocks->lockStates[runStart]);
        runStart = i;
    }
}

// One region: its blocks and their lock states, its sync word, and the
// cross-check when the CFI table was read.  0, or -1 after a failure.
static int32_t show_region(const CardRegion* pRegion, const FlashCfiInfo* pCfi, nlohmann::json* pEntry,
                           uint32_t* pDisagreements)
{
    *pEntry = region_json(pRegion);
    RegionBlocks blocks;
    if (walk_blocks(pRegion, &blocks) != 0)
        return -1;
    blocks.lockStates.assign(blocks.starts.size(), 0);
    flash_read_lock_states(blocks.starts.data(), (uint32_t)blocks.starts.size(), blocks.lockStates.data());

    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pRegion->first, head, BITSTREAM_HEAD_BYTES);
    uint32_t offset = 0;
    bool synced = bitstream_find_sync_word(head, BITSTREAM_HEAD_BYTES, &offset);

    console_print(L"%ls region 0x%lx - 0x%lx: %lu blocks, ", pRegion->pTitle, (unsigned long)pRegion->first,
                  (unsigned long)(pRegion->first + pRegion->bytes - 1u), (unsigned long)blocks.starts.size());
    if (synced)
        console_print(L"sync word at offset 0x%lx\n", (unsigned long)offset);
    else
        console_print(L"no sync word in the first %lu bytes\n", (unsigned long)BITSTREAM_HEAD_BYTES);
    print_lock_runs(&blocks);

    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < blocks.starts.size(); i++)
        list.push_back({{"address", blocks.starts[i]}, {"size", blocks.sizes[i]},
                        {"lock_state", blocks.lockStates[i]},
                        {"locked", (blocks.lockStates[i] & FLASH_LOCK_STATE_LOCKED) != 0}});
    (*pEntry)["blocks"] = list;
    (*pEntry)["sync_word_offset"] = synced ? nlohmann::json(offset) : nlohmann::json(nullptr);
    nlohmann::json disagreements = nlohmann::json::array();
    if (pCfi)
        *pDisagreements += cross_check(pRegion, &blocks, pCfi, &disagreements);
    (*pEntry)["geometry_disagreements"] = disagreements;
    return 0;
}

static int32_t show_identification(const CommandRun* pRun, const CardSession* pSession)
{
    nlohmann::json& doc = pRun->pReport->doc;
    FlashIdentifier id;
    flash_read_identifier(0, &id);
    console_print(L"Manufacturer code 0x%04lx, device code 0x%04lx\n", (unsigned long)id.manufacturer,
                  (unsigned long)id.device);
    doc["identifier"] = {{"manufacturer", id.manufacturer}, {"device", id.device}};

    FlashCfiTable table;
    flash_read_cfi(0, &table);
    FlashCfiInfo cfi;
    bool haveCfi = flash_decode_cfi(&table, &cfi) == 0;
    uint32_t disagreements = 0;
    if (haveCfi) {
        print_cfi(&cfi);
        doc["cfi"] = cfi_json(&cfi);
        if (cfi.device_size != pSession->flashSize) {
            console_print(L"*** Warning: the CFI device size 0x%llx differs from the card library's flash size 0x%llx\n",
                          (unsigned long long)cfi.device_size, (unsigned long long)pSession->flashSize);
            disagreements++;
        }
    } else {
        console_print(L"*** Warning: the flash gave no CFI query table\n");
        doc["cfi"] = nullptr;
    }

    nlohmann::json regions = nlohmann::json::array();
    int32_t status = VKRCARD_EXIT_OK;
    for (int32_t failsafe = 1; failsafe >= 0 && status == VKRCARD_EXIT_OK; failsafe--) {
        CardRegion region;
        region_choose(failsafe, &region);
        nlohmann::json entry;
        if (region_check_fits(&region, pSession->flashSize) != 0 ||
            show_region(&region, haveCfi ? &cfi : nullptr, &entry, &disagreements) != 0)
            status = VKRCARD_EXIT_FAILED;
        regions.push_back(entry);
    }
    doc["regions"] = regions;
    if (status == VKRCARD_EXIT_OK && haveCfi) {
        if (disagreements == 0)
            console_print(L"The CFI geometry agrees with the card library's block records\n");
        doc["geometry_agrees"] = disagreements == 0;
    }
    return status;
}

int32_t command_info(const CommandRun* pRun)
{
    console_print(L"vkrcard version %ls\n", VKR_VERSION_W);
    CardSession session;
    int32_t status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK)
        status = show_identification(pRun, &session);
    session_close(&session);
    return status;
}
