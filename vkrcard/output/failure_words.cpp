// The words and keys of each cause a flash operation can report.
#include "vkrcard/output/failure_words.h"

#include "console/console.h"
#include "flash/wait.h"

struct FailureText {
    const wchar_t* pWords;
    const char* pKey;
};

// In the order of enum FlashFailure.
static const FailureText FAILURE_TEXTS[] = {
    {L"no failure", "ok"},
    {L"timed out waiting for the erase to end", "erase_timeout"},
    {L"timed out waiting for the write buffer", "write_buffer_timeout"},
    {L"timed out waiting for the program to end", "program_timeout"},
    {L"the flash refused the command sequence", "sequence_error"},
    {L"the block is locked", "block_locked"},
    {L"programming voltage low", "voltage_low"},
    {L"the flash reported an erase error", "erase_error"},
    {L"the flash reported a program error", "program_error"},
};
static_assert(sizeof(FAILURE_TEXTS) / sizeof(FAILURE_TEXTS[0]) == FLASH_PROGRAM_FAILED + 1,
              "one text for each cause");

void wait_words(const FlashResult* pResult, wchar_t* pText, size_t chars)
{
    const FlashWaitEnd* pEnd = &pResult->wait;
    // The units of the CFI table and of vkrcard info: an erase in ms, a
    // program in us.
    const bool ms = pResult->operation == FLASH_OP_ERASE;
    const uint64_t unit = ms ? 1000u : 1u;
    console_format(pText, chars, L"still busy after %llu %ls, twice the %ls maximum of %llu %ls",
                   (unsigned long long)(pEnd->waited_us / unit), ms ? L"ms" : L"us",
                   pEnd->bound.from_cfi ? L"CFI" : L"assumed", (unsigned long long)(pEnd->bound.max_us / unit),
                   ms ? L"ms" : L"us");
}

void failure_words(const FlashResult* pResult, wchar_t* pText, size_t chars)
{
    const wchar_t* pWords = FAILURE_TEXTS[pResult->failure].pWords;
    if (!flash_wait_left_busy(pResult)) {
        console_format(pText, chars, L"%ls (status 0x%02x)", pWords, (unsigned)pResult->status);
        return;
    }
    wchar_t wait[FAILURE_WORDS_CHARS];
    wait_words(pResult, wait, FAILURE_WORDS_CHARS);
    console_format(pText, chars, L"%ls: %ls (status 0x%02x)", pWords, wait, (unsigned)pResult->status);
}

const char* failure_key(FlashFailure failure)
{
    return FAILURE_TEXTS[failure].pKey;
}

const char* operation_key(FlashOperation operation)
{
    return operation == FLASH_OP_ERASE ? "erase" : "program";
}
