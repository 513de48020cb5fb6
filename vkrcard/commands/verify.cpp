// verify <file>: the file loaded before the card is opened, the chosen
// region read whole, the image compared with its first bytes, and the rest
// of the region checked for erased bytes.  The
// mismatch lines are vkrflash's, with at most FLASH_VERIFY_DETAIL_LIMIT
// detail lines per VERIFY_DETAIL_SPAN bytes, the span of one verify call
// on the card's 128 KiB blocks, and at most VERIFY_SHOWN_LINES of them in
// all, so that a wrong image cannot flood the console: one line gives the
// count of the rest.  The comparison stops between two spans when an
// interruption is requested.  Whether the rest is erased is information
// only: the verdict is the image's.  A failed verdict names the count of
// differing bytes in decimal, the first and the last of them, and what the
// region holds instead where its bytes say so: another bitstream, or
// erased bytes from an address on.
#include <stdlib.h>

#include "console/console.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/layout.h"
#include "session/card.h"
#include "session/interrupt.h"
#include "session/session.h"
#include "vkrcard/card/card_open.h"
#include "vkrcard/input/input_file.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/card/region.h"
#include "vkrcard/input/bitstream_facts.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define VERIFY_DETAIL_SPAN        0x20000u
#define VERIFY_JSON_MISMATCHES    16u      // mismatches the document lists
#define VERIFY_SHOWN_LINES        20u      // mismatch lines printed in all
#define ERASED_BYTE               0xFFu

struct Comparison {
    uint64_t errors;
    uint32_t firstError, lastError;  // flash byte addresses, with errors
    nlohmann::json first;   // the first VERIFY_JSON_MISMATCHES mismatches
};

// The line of a verify that stopped at address before its verdict.
static int32_t report_interrupted(Report* pReport, uint32_t address)
{
    report_print(pReport, L"*** Interrupted at 0x%lx; no verdict\n", (unsigned long)address);
    return VKRCARD_EXIT_INTERRUPTED;
}

// Prints the first of a span's mismatch lines, as many as *pLinesLeft
// still allows, and takes them from it.
static void print_span_lines(Report* pReport, const FlashVerifyResult* pSpan, uint32_t* pLinesLeft)
{
    FlashVerifyResult shown = *pSpan;
    if (shown.mismatches > *pLinesLeft)
        shown.mismatches = *pLinesLeft;  // one line per mismatch, the details first
    region_print_mismatches(pReport, &shown);
    *pLinesLeft -= shown.mismatches;
}

// Compares the image with the region's first bytes, span by span, printing
// the mismatch lines unless the report is JSON.  0, or -1 with the address
// of the first byte not compared in *pStoppedAt when an interruption was
// requested.
static int32_t compare_image(Report* pReport, const FlashRegion* pRegion, const uint8_t* pFlash,
                             const uint8_t* pImage, uint32_t length, Comparison* pResult, uint32_t* pStoppedAt)
{
    pResult->errors = 0;
    pResult->firstError = 0;
    pResult->lastError = 0;
    pResult->first = nlohmann::json::array();
    uint32_t linesLeft = VERIFY_SHOWN_LINES;
    for (uint32_t spanStart = 0; spanStart < length; spanStart += VERIFY_DETAIL_SPAN) {
        if (interrupt_requested()) {
            *pStoppedAt = pRegion->first + spanStart;
            return -1;
        }
        uint32_t spanEnd = length - spanStart < VERIFY_DETAIL_SPAN ? length : spanStart + VERIFY_DETAIL_SPAN;
        FlashVerifyResult span;
        span.mismatches = 0;
        for (uint32_t i = spanStart; i < spanEnd; i++) {
            if (pFlash[i] == pImage[i])
                continue;
            uint32_t address = pRegion->first + i;
            if (span.mismatches < FLASH_VERIFY_DETAIL_LIMIT)
                span.first[span.mismatches] = FlashMismatch{address & ~1u, pImage[i], pFlash[i]};  // the word's address
            if (pResult->first.size() < VERIFY_JSON_MISMATCHES)
                pResult->first.push_back({{"address", address}, {"expected", pImage[i]}, {"actual", pFlash[i]}});
            span.mismatches++;
            if (pResult->errors++ == 0)
                pResult->firstError = address;
            pResult->lastError = address;
        }
        if (!pReport->json)
            print_span_lines(pReport, &span, &linesLeft);
    }
    const uint64_t notShown = pResult->errors - (VERIFY_SHOWN_LINES - linesLeft);
    if (!pReport->json && notShown != 0)
        report_print(pReport, L"*** %llu more differing bytes not shown\n", (unsigned long long)notShown);
    return 0;
}

// The line and the document entry on the bytes after the image.
static void report_rest(const FlashRegion* pRegion, const uint8_t* pFlash, uint32_t length, Report* pReport)
{
    if (length >= pRegion->bytes) {
        report_print(pReport, L"The image fills the region\n");
        return;
    }
    uint32_t notErased = 0;
    uint32_t firstNotErased = 0;
    for (uint32_t i = length; i < pRegion->bytes; i++) {
        if (pFlash[i] != ERASED_BYTE) {
            if (notErased++ == 0)
                firstNotErased = pRegion->first + i;
        }
    }
    unsigned long first = (unsigned long)(pRegion->first + length);
    unsigned long last = (unsigned long)region_last(pRegion);
    nlohmann::json rest = {{"first", first}, {"last", last}, {"erased", notErased == 0}, {"not_erased_bytes", notErased}};
    if (notErased == 0) {
        report_print(pReport, L"The rest of the region, 0x%lx - 0x%lx, is erased\n", first, last);
        rest["first_not_erased"] = nullptr;
    } else {
        report_print(pReport, L"The rest of the region, 0x%lx - 0x%lx, is not erased: %lu bytes are not 0xff, the first at 0x%lx\n",
                     first, last, (unsigned long)notErased, (unsigned long)firstNotErased);
        rest["first_not_erased"] = firstNotErased;
    }
    pReport->doc["rest"] = rest;
}

// What the region holds in place of the image, as far as its bytes tell.
enum RegionHolds {
    HOLDS_DIFFERING_BYTES,     // nothing more is known than the differing bytes
    HOLDS_ANOTHER_BITSTREAM,   // a recognised bitstream of another identity
    HOLDS_ERASED,              // erased bytes from an address up to its end, differing ones among them
};

// True when two recognised bitstreams are the same design as far as their
// headers tell: the same ID code, length and CRC register.
static bool same_identity(const BitstreamFacts* pA, const BitstreamFacts* pB)
{
    const BitstreamIdentity* a = &pA->identity;
    const BitstreamIdentity* b = &pB->identity;
    return pA->sync.result == SYNC_FOUND && pB->sync.result == SYNC_FOUND && a->recognised && b->recognised &&
           a->has_idcode == b->has_idcode && (!a->has_idcode || a->idcode == b->idcode) && a->length == b->length &&
           a->has_crc_register == b->has_crc_register && (!a->has_crc_register || a->crc_register == b->crc_register);
}

// The first address of the erased bytes that end the region: its end when
// its last byte is not erased.
static uint32_t erased_from(const FlashRegion* pRegion, const uint8_t* pFlash)
{
    uint32_t used = pRegion->bytes;
    while (used > 0 && pFlash[used - 1] == ERASED_BYTE)
        used--;
    return pRegion->first + used;
}

// The verdict of a failed compare, with the count in decimal, the first
// and last differing address and what the region holds instead, and its
// document entry.
static void report_failed(Report* pReport, const FlashRegion* pRegion, const uint8_t* pFlash,
                          const BitstreamFacts* pImageFacts, const Comparison* pComparison)
{
    BitstreamFacts regionFacts;
    facts_of_image(pFlash, pRegion->bytes, &regionFacts);
    const uint32_t erasedFrom = erased_from(pRegion, pFlash);
    RegionHolds holds = HOLDS_DIFFERING_BYTES;
    if (regionFacts.sync.result == SYNC_FOUND && regionFacts.identity.recognised &&
        !same_identity(&regionFacts, pImageFacts))
        holds = HOLDS_ANOTHER_BITSTREAM;
    else if (erasedFrom <= pComparison->lastError)
        holds = HOLDS_ERASED;

    wchar_t where[96];
    if (pComparison->errors == 1)
        console_format(where, 96, L"1 byte differs from the image, at 0x%lx", (unsigned long)pComparison->firstError);
    else
        console_format(where, 96, L"%llu bytes differ from the image, from 0x%lx to 0x%lx",
                       (unsigned long long)pComparison->errors, (unsigned long)pComparison->firstError,
                       (unsigned long)pComparison->lastError);
    wchar_t hexCount[24];
    console_format(hexCount, 24, L"0x%llx", (unsigned long long)pComparison->errors);
    nlohmann::json difference = {{"bytes", pComparison->errors}, {"bytes_hex", utf8_of(hexCount)},
                                 {"first", pComparison->firstError}, {"last", pComparison->lastError},
                                 {"region_holds", nullptr}, {"erased_from", nullptr},
                                 {"region_bitstream", facts_json(&regionFacts)}};
    if (holds == HOLDS_ANOTHER_BITSTREAM) {
        wchar_t idcodes[FACTS_TEXT_CHARS];
        facts_idcodes_text(&regionFacts.identity, idcodes, FACTS_TEXT_CHARS);
        const unsigned long length = (unsigned long)regionFacts.identity.length;
        report_print(pReport, L"*** FAILED: %ls: the region holds another bitstream, %ls, length %lu (0x%lx); write "
                     L"the image to the card, or check that it is the file meant\n", where, idcodes, length, length);
        difference["region_holds"] = "another_bitstream";
    } else if (holds == HOLDS_ERASED && erasedFrom == pRegion->first) {
        report_print(pReport, L"*** FAILED: %ls: the region is erased; write the image to the card\n", where);
        difference["region_holds"] = "erased";
        difference["erased_from"] = erasedFrom;
    } else if (holds == HOLDS_ERASED) {
        report_print(pReport, L"*** FAILED: %ls: the region is erased from 0x%lx on; write the image to the card\n",
                     where, (unsigned long)erasedFrom);
        difference["region_holds"] = "erased";
        difference["erased_from"] = erasedFrom;
    } else {
        report_print(pReport, L"*** FAILED: %ls; write the image to the card again, and should the same bytes "
                     L"differ after it, the flash may be failing\n", where);
    }
    pReport->doc["difference"] = difference;
}

static int32_t verify_region(const CommandRun* pRun, const CardSession* pSession, const InputImage* pInput,
                             uint8_t* pFlash)
{
    const uint8_t* pImage = pInput->pBytes;
    const uint32_t length = pInput->length;
    Report* pReport = pRun->pReport;
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    if (region_check_fits(pReport, &region, pSession->flashSize) != 0)
        return VKRCARD_EXIT_FAILED;

    uint32_t stoppedAt = 0;
    if (region_read(&pSession->flash, &region, L"Verifying", length, pFlash, pReport, &stoppedAt) != 0)
        return report_interrupted(pReport, stoppedAt);

    Comparison comparison;
    if (compare_image(pReport, &region, pFlash, pImage, length, &comparison, &stoppedAt) != 0)
        return report_interrupted(pReport, stoppedAt);
    pReport->doc["counts"]["bytes_compared"] = length;
    pReport->doc["counts"]["mismatches"] = comparison.errors;
    pReport->doc["first_mismatches"] = comparison.first;
    report_rest(&region, pFlash, length, pReport);
    if (comparison.errors != 0) {
        report_failed(pReport, &region, pFlash, &pInput->facts, &comparison);
        return VKRCARD_EXIT_DIFFERS;
    }
    pReport->doc["difference"] = nullptr;
    report_print(pReport, L"PASSED\n");
    return VKRCARD_EXIT_OK;
}

// Loads the image, as write does, before the card is opened: a regular
// file, recognised by its content, whose image fits the region.
static int32_t load_image(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage)
{
    const int32_t status = input_load_image(pRun, pRegion, pImage);
    if (status != VKRCARD_EXIT_OK)
        return status;
    if (pImage->tooLarge) {
        if (pImage->imageSize == pImage->fileSize)
            report_print(pRun->pReport, L"*** Image of %llu bytes does not fit the %lu-byte region\n",
                         (unsigned long long)pImage->imageSize, (unsigned long)pRegion->bytes);
        else
            report_print(pRun->pReport, L"*** Image of %llu bytes (the file %llu bytes) does not fit the %lu-byte "
                         L"region\n", (unsigned long long)pImage->imageSize, (unsigned long long)pImage->fileSize,
                         (unsigned long)pRegion->bytes);
        return VKRCARD_EXIT_FAILED;
    }
    input_print_facts(pRun, pImage);
    pRun->pReport->doc["image_bytes"] = pImage->length;
    return VKRCARD_EXIT_OK;
}

// A bitstream or Intel-hex file's image in the card's form, the form that
// write gives it, before the compare.
static void fit_to_card(const CommandRun* pRun, const CardSession* pSession, InputImage* pImage)
{
    FlashRegion other;
    region_choose(!pRun->failsafe, &other);
    if (pImage->format == FILE_FORMAT_RAW)
        return;  // compared as it is, as write writes it
    BitstreamFacts otherFacts;
    facts_of_card_region(&pSession->flash, &other, pSession->flashSize, &otherFacts);
    if (input_convert_image(pRun, pImage, input_card_form(pImage, &otherFacts)))
        pRun->pReport->doc["image_bytes"] = pImage->length;
}

int32_t command_verify(const CommandRun* pRun)
{
    Report* pReport = pRun->pReport;
    FlashRegion region;
    region_choose(pRun->failsafe, &region);
    pReport->doc["region"] = region_json(&region);
    pReport->doc["file"] = utf8_of(pRun->pFile);

    InputImage image;
    int32_t status = load_image(pRun, &region, &image);
    if (status != VKRCARD_EXIT_OK) {
        input_free_image(&image);
        return status;
    }
    uint8_t* pFlash = (uint8_t*)malloc(region.bytes);
    if (!pFlash) {
        report_print(pReport, L"*** No memory for the %lu bytes of the region\n", (unsigned long)region.bytes);
        input_free_image(&image);
        return VKRCARD_EXIT_FAILED;
    }
    CardSession session;
    status = card_open_for_command(pRun, &session);
    if (status == VKRCARD_EXIT_OK) {
        fit_to_card(pRun, &session, &image);
        status = verify_region(pRun, &session, &image, pFlash);
    }
    session_close(&session);
    free(pFlash);
    input_free_image(&image);
    return status;
}
