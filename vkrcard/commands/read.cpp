// read <file>: the chosen region, read whole into memory with the read
// cycle of the verify pass, then written to the file whole or not at all.
// Nothing reaches the file system before the last word is read, so a
// failed or interrupted read leaves the name as it was.  A name that must
// not be replaced is refused before the card is opened.
#include <stdlib.h>

#include <zlib.h>

#include "console/console.h"
#include "session/session.h"
#include "vkrcard/records/whole_file.h"
#include "vkrcard/input/bitstream_facts.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define ERASED_BYTE 0xFFu

// Bytes up to and including the last one that is not erased.
static uint32_t used_length(const uint8_t* pData, uint32_t length)
{
    while (length > 0 && pData[length - 1] == ERASED_BYTE)
        length--;
    return length;
}

static int32_t read_region_to_file(const CommandRun* pRun, const CardSession* pSession, uint8_t* pBuffer)
{
    Report* pReport = pRun->pReport;
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    pReport->doc["region"] = region_json(&region);
    pReport->doc["file"] = utf8_of(pRun->pFile);
    if (region_check_fits(pReport, &region, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;

    uint32_t stoppedAt = 0;
    if (region_read(&pSession->flash, &region, L"Reading", region.bytes, pBuffer, pReport, &stoppedAt) != 0) {
        report_print(pReport, L"*** Interrupted at 0x%lx; no file was written\n", (unsigned long)stoppedAt);
        return VKRCARD_EXIT_INTERRUPTED;
    }

    int32_t written = write_file_whole(pReport, pRun->pFile, pBuffer, region.bytes);
    if (written == FILE_INTERRUPTED) {
        report_print(pReport, L"*** Interrupted while saving %ls; no file was written\n", pRun->pShown);
        return VKRCARD_EXIT_INTERRUPTED;
    }
    if (written == FILE_REFUSED)
        return VKRCARD_EXIT_REFUSED;
    if (written != FILE_WRITTEN)
        return VKRCARD_EXIT_FAILED;
    unsigned long crc = (unsigned long)crc32(crc32(0L, Z_NULL, 0), pBuffer, region.bytes);
    uint32_t used = used_length(pBuffer, region.bytes);
    BitstreamFacts facts;
    facts_of_image(pBuffer, region.bytes, &facts);
    wchar_t bitstreamLength[64] = L"";
    if (facts.identity.recognised)
        console_format(bitstreamLength, 64, L", bitstream length %lu (0x%lx)", (unsigned long)facts.identity.length,
                       (unsigned long)facts.identity.length);
    report_print(pReport, L"Saved %ls: %lu bytes, CRC-32 0x%08lx, used length %lu (0x%lx)%ls\n", pRun->pShown,
                 (unsigned long)region.bytes, crc, (unsigned long)used, (unsigned long)used, bitstreamLength);
    facts_print(pReport, pRun->pShown, &facts);
    pReport->doc["bitstream"] = facts_json(&facts);
    pReport->doc["bytes"] = region.bytes;
    pReport->doc["crc32"] = crc;
    pReport->doc["used_length"] = used;
    return VKRCARD_EXIT_OK;
}

int32_t command_read(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    const int32_t target = check_file_target(pReport, pRun->pFile, pRun->force);
    if (target != 0) {
        pReport->doc["file"] = utf8_of(pRun->pFile);
        return target == TARGET_CANNOT_BE_MADE ? VKRCARD_EXIT_FAILED : VKRCARD_EXIT_REFUSED;
    }
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    uint8_t* pBuffer = (uint8_t*)malloc(region.bytes);
    if (!pBuffer) {
        report_print(pReport, L"*** No memory for the %lu bytes of the region\n", (unsigned long)region.bytes);
        return VKRCARD_EXIT_FAILED;
    }
    report_set_stop_words(pReport, L"the flash was not changed, and no file was written");
    CardSession session;
    int32_t status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK)
        status = read_region_to_file(pRun, &session, pBuffer);
    session_close(&session);
    free(pBuffer);
    return status;
}
