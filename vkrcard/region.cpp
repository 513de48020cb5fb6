// Choosing a region and describing it.
#include "vkrcard/region.h"

#include "console/console.h"
#include "flash/flash.h"
#include "flash/layout.h"
#include "session/interrupt.h"
#include "vkrcard/progress.h"
#include "vkrcard/report.h"

void region_choose(int32_t failsafe, CardRegion* pRegion)
{
    pRegion->pName = failsafe ? L"failsafe" : L"default";
    pRegion->pTitle = failsafe ? L"Failsafe" : L"Default";
    pRegion->first = failsafe ? REGION_FAILSAFE_FIRST : REGION_DEFAULT_FIRST;
    pRegion->bytes = REGION_BYTES;
}

int32_t region_check_fits(const CardRegion* pRegion, uint64_t flashSize)
{
    uint64_t end = (uint64_t)pRegion->first + pRegion->bytes;
    if (end <= flashSize)
        return 0;
    console_print(L"*** The %ls region 0x%lx - 0x%lx lies beyond the flash of 0x%llx bytes\n", pRegion->pName,
                  (unsigned long)pRegion->first, (unsigned long)(end - 1u), (unsigned long long)flashSize);
    return -1;
}

nlohmann::json region_json(const CardRegion* pRegion)
{
    return {{"name", utf8_of(pRegion->pName)},
            {"first", pRegion->first},
            {"last", (uint64_t)pRegion->first + pRegion->bytes - 1u},
            {"bytes", pRegion->bytes}};
}

int32_t region_read(const CardRegion* pRegion, const wchar_t* pVerb, uint32_t shownBytes, uint8_t* pBuffer,
                    Report* pReport, uint32_t* pStoppedAt)
{
    console_print(L"%ls Flash 0x%lx - 0x%lx...\n", pVerb, (unsigned long)pRegion->first,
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
        flash_read_range(pRegion->first + done, pBuffer + done, chunk);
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
