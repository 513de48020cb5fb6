// The words and keys of each cause a flash operation can report.
#include "vkrcard/flash_words.h"

#include "console/console.h"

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

void flash_failure_words(const FlashResult* pResult, wchar_t* pText, size_t chars)
{
    console_format(pText, chars, L"%ls (status 0x%02x)", FAILURE_TEXTS[pResult->failure].pWords,
                   (unsigned)pResult->status);
}

const char* flash_failure_key(FlashFailure failure)
{
    return FAILURE_TEXTS[failure].pKey;
}

const char* flash_operation_key(FlashOperation operation)
{
    return operation == FLASH_OP_ERASE ? "erase" : "program";
}
