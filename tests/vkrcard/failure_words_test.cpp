// vkrcard's words and JSON keys for each cause a flash operation reports.
#include <gtest/gtest.h>

#include <string>

#include "vkrcard/output/failure_words.h"

namespace {

struct WordsCase {
    FlashResult result;
    const wchar_t* words;
    const char* key;
};

const WordsCase kWordsCases[] = {
    {{FLASH_OP_ERASE, FLASH_TIMEOUT_ERASE, 0x00, 0}, L"timed out waiting for the erase to end (status 0x00)",
     "erase_timeout"},
    {{FLASH_OP_PROGRAM, FLASH_TIMEOUT_WRITE_BUFFER, 0x00, 0}, L"timed out waiting for the write buffer (status 0x00)",
     "write_buffer_timeout"},
    {{FLASH_OP_PROGRAM, FLASH_TIMEOUT_PROGRAM, 0x10, 0}, L"timed out waiting for the program to end (status 0x10)",
     "program_timeout"},
    // Time-outs by the clock: the time waited and the maximum, an erase's in
    // ms, a program's in us.
    {{FLASH_OP_ERASE, FLASH_TIMEOUT_ERASE, 0x00, 0, {4096004, {2048000, true}}},
     L"timed out waiting for the erase to end: still busy after 4096 ms, twice the CFI maximum of 2048 ms "
     L"(status 0x00)",
     "erase_timeout"},
    {{FLASH_OP_PROGRAM, FLASH_TIMEOUT_WRITE_BUFFER, 0x00, 0, {200001, {100000, false}}},
     L"timed out waiting for the write buffer: still busy after 200001 us, twice the assumed maximum of 100000 us "
     L"(status 0x00)",
     "write_buffer_timeout"},
    {{FLASH_OP_ERASE, FLASH_SEQUENCE_ERROR, 0xB0, 0}, L"the flash refused the command sequence (status 0xb0)",
     "sequence_error"},
    {{FLASH_OP_ERASE, FLASH_BLOCK_LOCKED, 0xA2, 0}, L"the block is locked (status 0xa2)", "block_locked"},
    {{FLASH_OP_PROGRAM, FLASH_VOLTAGE_LOW, 0x88, 0}, L"programming voltage low (status 0x88)", "voltage_low"},
    {{FLASH_OP_ERASE, FLASH_ERASE_FAILED, 0x180, 0}, L"the flash reported an erase error (status 0x180)",
     "erase_error"},
    {{FLASH_OP_PROGRAM, FLASH_PROGRAM_FAILED, 0x90, 0}, L"the flash reported a program error (status 0x90)",
     "program_error"},
};

TEST(FlashWordsTest, EveryCause)
{
    for (const WordsCase& c : kWordsCases) {
        SCOPED_TRACE(c.key);
        wchar_t words[FAILURE_WORDS_CHARS];
        failure_words(&c.result, words, FAILURE_WORDS_CHARS);
        EXPECT_EQ(std::wstring(words), c.words);
        EXPECT_EQ(std::string(failure_key(c.result.failure)), c.key);
    }
    EXPECT_EQ(std::string(operation_key(FLASH_OP_ERASE)), "erase");
    EXPECT_EQ(std::string(operation_key(FLASH_OP_PROGRAM)), "program");
}

}  // namespace
