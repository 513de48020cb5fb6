// A region's fit, description, block records and read.
#include "vkrcard/card/region.h"


#include "bitstream/sync.h"
#include "console/console.h"
#include "flash/flash.h"
#include "session/block_query.h"
#include "session/interrupt.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/output/report.h"

bool region_lies_in_flash(const FlashRegion* pRegion, uint64_t flashSize)
{
    return (uint64_t)pRegion->first + pRegion->bytes <= flashSize;
}

int32_t region_check_fits(Report* pReport, const FlashRegion* pRegion, uint64_t flashSize)
{
    if (region_lies_in_flash(pRegion, flashSize))
        return 0;
    report_print(pReport, L"*** The %ls region 0x%lx - 0x%lx lies beyond the flash of 0x%llx bytes\n", pRegion->pName,
                 (unsigned long)pRegion->first, (unsigned long)region_last(pRegion), (unsigned long long)flashSize);
    return -1;
}

nlohmann::json region_json(const FlashRegion* pRegion)
{
    return {{"name", utf8_of(pRegion->pName)},
            {"first", pRegion->first},
            {"last", region_last(pRegion)},
            {"bytes", pRegion->bytes}};
}

int32_t region_walk_blocks(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, std::vector<RegionBlock>* pBlocks,
                           BlockRecord* pFailed)
{
    pBlocks->clear();
    const uint64_t end = (uint64_t)pRegion->first + pRegion->bytes;
    for (uint64_t address = pRegion->first; address < end;) {
        BlockRecord record;
        if (!block_query(pRegion, pCfi, address, BLOCK_QUERY_WALK, &record)) {
            *pFailed = record;
            return -1;
        }
        pBlocks->push_back({(uint32_t)record.start, (uint32_t)record.size});
        address += record.size;
    }
    return 0;
}

void region_print_block_failure(Report* pReport, const BlockRecord* pFailed)
{
    wchar_t line[LAYOUT_LINE_CHARS];
    block_query_failure(pFailed, line, LAYOUT_LINE_CHARS);
    report_print(pReport, L"%ls\n", line);
}

bool region_head_sync_word(const FlashDevice* pDevice, uint32_t first, uint32_t* pOffset)
{
    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pDevice, first, head, sizeof(head));
    return bitstream_find_sync_word(head, sizeof(head), pOffset);
}

int32_t region_read(const FlashDevice* pDevice, const FlashRegion* pRegion, const wchar_t* pVerb,
                    uint32_t shownBytes, uint8_t* pBuffer, Report* pReport, uint32_t* pStoppedAt)
{
    report_print(pReport, L"%ls Flash 0x%lx - 0x%lx...\n", pVerb, (unsigned long)pRegion->first,
                 (unsigned long)(pRegion->first + shownBytes - 1u));
    fflush(stdout);
    Progress progress;
    progress_begin(&progress, pVerb, pRegion->bytes, !pReport->json);
    double started = clock_seconds();
    uint32_t done = 0;
    int32_t result = 0;
    while (done < pRegion->bytes) {
        if (interrupt_requested()) {
            result = -1;
            break;
        }
        uint32_t chunk = pRegion->bytes - done < REGION_READ_CHUNK_BYTES ? pRegion->bytes - done
                                                                         : REGION_READ_CHUNK_BYTES;
        flash_read_range(pDevice, pRegion->first + done, pBuffer + done, chunk);
        done += chunk;
        progress_update(&progress, done);
    }
    progress_end(&progress);
    pReport->doc["times"]["read_s"] = clock_seconds() - started;
    pReport->doc["counts"]["bytes_read"] = done;
    pReport->doc["counts"]["read_cycles"] = (done + 1u) / 2u;
    *pStoppedAt = pRegion->first + done;
    return result;
}

void region_print_mismatches(Report* pReport, const FlashVerifyResult* pMismatches)
{
    const uint32_t details = flash_verify_details(pMismatches);
    for (uint32_t i = 0; i < details; i++) {
        const FlashMismatch* pMismatch = &pMismatches->first[i];
        report_print(pReport, L"*** expected 0x%02lx actual 0x%02lx index 0x%lx\n", (unsigned long)pMismatch->expected,
                     (unsigned long)pMismatch->actual, (unsigned long)pMismatch->address);
    }
    for (uint32_t i = details; i < pMismatches->mismatches; i++)
        report_print(pReport, L"*** more errors\n");
}
