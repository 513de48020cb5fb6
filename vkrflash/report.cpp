// vkrflash's lines about its card (the "*** " line of a session step that
// failed, and the two report lines of a card that opened) and about its
// flash operations.
#include "vkrflash/report.h"

#include <stdint.h>
#include <wchar.h>

#include "console/console.h"
#include "console/visible.h"
#include "session/card.h"
#include "session/lock.h"

// Turns what a session or a flash operation left in its record into console lines, without
// changing the record. After opening the card, the caller prints either the failure, chosen by the
// step that failed, or the report of the opened card. During the passes each erase, program and
// verify result comes through here, and a successful erase or program prints nothing. The verdict
// on the whole run is left to the passes.
#define BUILD_TEXT_CHARS 64

// The lock's name holds the temporary folder's path, which may hold any
// character: it is shown in its visible form.
static void print_lock_failure(const CardSession* pSession)
{
    wchar_t shown[CARD_LOCK_NAME_CHARS];
    visible_form(shown, CARD_LOCK_NAME_CHARS, pSession->lock.name);
    console_print(L"*** Failed to lock card with index %ld (%ls): %ls\n", (long)(int32_t)pSession->index, shown,
                  pSession->lock.error);
}

void vkrflash_print_failure(const CardSession* pSession)
{
    // Going through int32_t first shows an index of 0xFFFFFFFF as -1 even where long has 64 bits.
    const long index = (long)(int32_t)pSession->index;
    switch (pSession->failedStep) {
    case SESSION_STEP_NONE:
        break;
    case SESSION_STEP_LOCK:
        // A card held by another program gets its own line; the lock's name and error text appear
        // only for other lock failures.
        if (session_in_use(pSession))
            console_print(L"*** Card with index %ld is in use by another program\n", index);
        else
            print_lock_failure(pSession);
        break;
    case SESSION_STEP_OPEN:
        console_print(L"*** Failed to open card with index %ld: %ls\n", index, status_text(pSession->status));
        break;
    case SESSION_STEP_CARD_INFO:
        console_print(L"*** Failed to get card info: %ls\n", status_text(pSession->status));
        break;
    case SESSION_STEP_MODEL:
        console_print(L"*** This utility must be run on one of the following models:\n\n");
        console_print(L"\to VKR-41A\n");
        console_print(L"\to VKR-41B\n");
        break;
    case SESSION_STEP_MAP:
        console_print(L"*** Failed to map window: %ls\n", status_text(pSession->status));
        break;
    case SESSION_STEP_FLASH_INFO:
        console_print(L"*** Failed to get Flash information: %ls\n", status_text(pSession->status));
        break;
    }
}

void vkrflash_print_report(const CardSession* pSession)
{
    uint32_t t = pSession->buildTime;
    uint32_t d = pSession->buildDate;
    wchar_t text[BUILD_TEXT_CHARS];
    session_format_build_date(pSession, text, BUILD_TEXT_CHARS);
    console_print(L"Current bridge build date: %ls (0x%8.8lx_%8.8lx)\n", text, (unsigned long)d,
                  (unsigned long)t);
    // The shift turns bytes into whole KiB: 8388608 bytes print as 8192(0x2000) kiB.
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    console_print(L"Flash type is %ls, %llu(0x%llx) kiB\n", pSession->flashName, kib, kib);
}

void vkrflash_print_flash_failure(const FlashResult* pResult)
{
    const unsigned status = pResult->status;
    // The passes hand over every result without testing it first, so success must return silently
    // here.
    if (pResult->failure == FLASH_OK)
        return;
    // The operation is tested before the kind of failure, so a failed erase prints its address and
    // status even when it timed out. The buffered write texts below are for the other operations,
    // with the last one taking every failure that is not one of the two timeouts.
    if (pResult->operation == FLASH_OP_ERASE) {
        console_print(L"Block erase failed at 0x%08lx, status 0x%02x\n", (unsigned long)pResult->address, status);
    } else if (pResult->failure == FLASH_TIMEOUT_WRITE_BUFFER) {
        console_print(L"*** Buffered write timed out waiting for the write buffer, Flash status 0x%02x\n", status);
    } else if (pResult->failure == FLASH_TIMEOUT_PROGRAM) {
        console_print(L"*** Buffered write timed out waiting for completion, Flash status 0x%02x\n", status);
    } else {
        console_print(L"*** Buffered write failed, Flash status 0x%02x\n", status);
    }
}

void vkrflash_print_mismatches(const FlashVerifyResult* pResult)
{
    const uint32_t details = flash_verify_details(pResult);
    for (uint32_t i = 0; i < details; i++) {
        const FlashMismatch* pMismatch = &pResult->first[i];
        console_print(L"*** expected 0x%02lx actual 0x%02lx index 0x%lx\n", (unsigned long)pMismatch->expected,
                      (unsigned long)pMismatch->actual, (unsigned long)pMismatch->address);
    }
    // Each mismatch without recorded details still gets a line, so 10 mismatches with 4 detailed
    // print 4 full lines and 6 short ones.
    for (uint32_t i = details; i < pResult->mismatches; i++)
        console_print(L"*** more errors\n");
}
