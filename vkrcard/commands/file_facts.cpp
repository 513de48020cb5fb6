// The inspect command, "inspect <file>": what the file holds, with no card
// opened.  The file is read and recognised as write reads it (a bitstream
// file's header, an Intel-hex file's image for the region, or a raw image);
// then every fact the tool knows of the image: its sync word and byte form,
// its identity with each die, its CRC register value and CRC-32, compression,
// encryption and restart; and whether write would refuse it, by the checks
// that judge the file alone.  Status 0, 3 for a file that cannot be read, 4
// for one that write would refuse as an image.
#include "console/console.h"
#include "flash/layout.h"
#include "vkrcard/card/region.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/engine/write_checks.h"
#include "vkrcard/input/input_file.h"
#include "vkrcard/output/report.h"

// What the file is, beside its image.
static void print_format(const CommandRun* pRun, const FlashRegion* pRegion, const InputImage* pImage)
{
    const unsigned long long size = (unsigned long long)pImage->fileSize;
    const unsigned long image = (unsigned long)pImage->length;
    switch (pImage->format) {
    case FILE_FORMAT_RAW:
        report_print(pRun->pReport, L"%ls: a raw image of %llu (0x%llx) bytes\n", pRun->pShown, size, size);
        break;
    case FILE_FORMAT_BIT:
        report_print(pRun->pReport, L"%ls: a bitstream file of %llu (0x%llx) bytes, its image the %lu (0x%lx) bytes "
                     L"of its payload\n", pRun->pShown, size, size, image, image);
        break;
    case FILE_FORMAT_MCS:
        report_print(pRun->pReport, L"%ls: Intel-hex text of %llu (0x%llx) bytes, its image for the %ls region "
                     L"%lu (0x%lx) bytes\n", pRun->pShown, size, size, pRegion->pName, image, image);
        break;
    }
}

// One line per die, and the restart.
static void print_dies(Report* pReport, const BitstreamIdentity* pId)
{
    for (uint32_t i = 0; i < pId->die_count && i < BITSTREAM_MAX_DIES; i++) {
        const BitstreamDie* pDie = &pId->dies[i];
        wchar_t idcode[32], crc[40];
        if (pDie->has_idcode)
            console_format(idcode, 32, L"ID code 0x%08lx", (unsigned long)pDie->idcode);
        else
            console_format(idcode, 32, L"no ID code");
        if (pDie->has_crc_register)
            console_format(crc, 40, L", CRC register 0x%08lx", (unsigned long)pDie->crc_register);
        else
            crc[0] = L'\0';
        report_print(pReport, L"  die %lu of %lu: sync word at offset 0x%lx, ends at 0x%lx, %ls%ls, %ls, %ls\n",
                     (unsigned long)(i + 1u), (unsigned long)pId->die_count, (unsigned long)pDie->sync_offset,
                     (unsigned long)pDie->end, idcode, crc, pDie->compressed ? L"compressed" : L"not compressed",
                     pDie->decryption || pDie->has_iv ? L"encrypted" : L"not encrypted");
    }
    if (!pId->has_iprog)
        report_print(pReport, L"  no IPROG: the configuration ends with DESYNC\n");
    else if (pId->has_wbstar)
        report_print(pReport, L"  IPROG at offset 0x%lx: restarts from WBSTAR 0x%lx, flash 0x%lx\n",
                     (unsigned long)pId->iprog_offset, (unsigned long)pId->wbstar,
                     (unsigned long)facts_wbstar_flash_address(pId->wbstar));
    else
        report_print(pReport, L"  IPROG at offset 0x%lx: restarts from WBSTAR, which it does not set\n",
                     (unsigned long)pId->iprog_offset);
}

// The checks write makes of the file alone, each failed one as a line, and
// the document's "checks".  True when one failed.
static bool judge(const CommandRun* pRun, const FlashRegion* pRegion, bool unparsed, const InputImage* pImage)
{
    WriteChecks checks;
    checks_init(&checks, pRegion->bytes);
    checks.file_size = pImage->fileSize;
    checks.image_size = pImage->imageSize;
    checks_on_file(&checks, false, unparsed, pImage->tooLarge);
    if (pImage->pBytes != nullptr) {
        checks.several_sync_forms = pImage->facts.sync.result == SYNC_SEVERAL_FORMS;
        checks_on_image(&checks, pImage->pBytes, pImage->length, pImage->facts.sync.result == SYNC_FOUND);
    }
    nlohmann::json outcomes = nlohmann::json::object();
    bool refused = false;
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        const WriteCheck check = (WriteCheck)i;
        if (check == WRITE_CHECK_FAILSAFE || !checks.ran[check])
            continue;
        outcomes[check_key(check)] = check_outcome(&checks, check, false);
        // A file that does not parse has said why in its own line.
        if (!checks.failed[check] || check == WRITE_CHECK_FILE_FORMAT) {
            refused = refused || checks.failed[check];
            continue;
        }
        wchar_t reason[CHECK_LINE_CHARS];
        check_reason(&checks, check, pRun->pShown, L"", reason, CHECK_LINE_CHARS);
        report_print(pRun->pReport, L"*** %ls would be refused by the %ls check: %ls\n", pRun->pShown,
                     check_name(check), reason);
        refused = true;
    }
    pRun->pReport->doc["checks"] = outcomes;
    return refused;
}

int32_t command_inspect(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    pReport->doc["file"] = utf8_of(pRun->pFile);
    pReport->doc["region"] = region_json(&region);
    InputImage image;
    const int32_t loaded = input_inspect_image(pRun, &region, &image);
    if (loaded == VKRCARD_EXIT_FAILED)
        return VKRCARD_EXIT_FAILED;
    if (image.pBytes != nullptr) {
        print_format(pRun, &region, &image);
        input_print_facts(pRun, &image);
        const BitstreamFacts* pFacts = &image.facts;
        if (pFacts->sync.result == SYNC_FOUND && pFacts->identity.recognised)
            print_dies(pReport, &pFacts->identity);
        pReport->doc["image"] = {{"bytes", image.length},
                                 {"sync_word_offset", pFacts->sync.result == SYNC_FOUND
                                                          ? nlohmann::json(pFacts->sync.offset)
                                                          : nlohmann::json(nullptr)}};
    }
    const bool refused = judge(pRun, &region, loaded == VKRCARD_EXIT_REFUSED, &image);
    input_free_image(&image);
    return refused ? VKRCARD_EXIT_REFUSED : VKRCARD_EXIT_OK;
}
