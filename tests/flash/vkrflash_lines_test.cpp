// vkrflash's lines for what the flash operations hand back: one line for a
// failed erase whatever its cause, the program's lines by the wait that
// timed out or for any error, and the verify mismatch lines with their
// per-call detail limit.
#include <gtest/gtest.h>

#include <string>

#include "common/capture.h"
#include "flash/flash.h"
#include "vkrflash/report.h"

namespace {

struct FailureCase {
    const char* name;
    FlashResult result;
    const wchar_t* line;
};

const FailureCase kFailureCases[] = {
    {"erase_ok", {FLASH_OP_ERASE, FLASH_OK, 0x80, 0x820000}, L""},
    {"erase_error", {FLASH_OP_ERASE, FLASH_ERASE_FAILED, 0xA0, 0x800000},
     L"Block erase failed at 0x00800000, status 0xa0\n"},
    {"erase_locked", {FLASH_OP_ERASE, FLASH_BLOCK_LOCKED, 0xA2, 0x820000},
     L"Block erase failed at 0x00820000, status 0xa2\n"},
    {"erase_timeout", {FLASH_OP_ERASE, FLASH_TIMEOUT_ERASE, 0x42, 0x820000},
     L"Block erase failed at 0x00820000, status 0x42\n"},
    {"erase_upper_byte", {FLASH_OP_ERASE, FLASH_ERASE_FAILED, 0x180, 0xFE0000},
     L"Block erase failed at 0x00fe0000, status 0x180\n"},
    {"program_ok", {FLASH_OP_PROGRAM, FLASH_OK, 0x81, 0x820400}, L""},
    {"program_error", {FLASH_OP_PROGRAM, FLASH_PROGRAM_FAILED, 0x90, 0x820400},
     L"*** Buffered write failed, Flash status 0x90\n"},
    {"program_locked", {FLASH_OP_PROGRAM, FLASH_BLOCK_LOCKED, 0x82, 0x820400},
     L"*** Buffered write failed, Flash status 0x82\n"},
    {"program_voltage_low", {FLASH_OP_PROGRAM, FLASH_VOLTAGE_LOW, 0x88, 0x820400},
     L"*** Buffered write failed, Flash status 0x88\n"},
    {"write_buffer_timeout", {FLASH_OP_PROGRAM, FLASH_TIMEOUT_WRITE_BUFFER, 0x42, 0x820400},
     L"*** Buffered write timed out waiting for the write buffer, Flash status 0x42\n"},
    {"completion_timeout", {FLASH_OP_PROGRAM, FLASH_TIMEOUT_PROGRAM, 0x10, 0x820400},
     L"*** Buffered write timed out waiting for completion, Flash status 0x10\n"},
};

TEST(VkrflashLines, FlashFailures)
{
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        OutputCapture capture;
        vkrflash_print_flash_failure(&c.result);
        EXPECT_EQ(capture.text(), c.line);
    }
}

TEST(VkrflashLines, MismatchesUpToTheLimitThenMoreErrors)
{
    FlashVerifyResult verify;
    verify.mismatches = 12;
    for (uint32_t i = 0; i < FLASH_VERIFY_DETAIL_LIMIT; i++)
        verify.first[i] = FlashMismatch{0x800000u + (i & ~1u), (uint8_t)i, 0xFF};
    std::wstring expected;
    for (uint32_t i = 0; i < 10; i++) {
        wchar_t line[64];
        swprintf(line, 64, L"*** expected 0x%02x actual 0xff index 0x%x\n", i, 0x800000 + (i & ~1u));
        expected += line;
    }
    expected += L"*** more errors\n*** more errors\n";
    OutputCapture capture;
    vkrflash_print_mismatches(&verify);
    EXPECT_EQ(capture.text(), expected);

    verify.mismatches = 1;
    verify.first[0] = FlashMismatch{0x810004, 0x07, 0x35};
    OutputCapture one;
    vkrflash_print_mismatches(&verify);
    EXPECT_EQ(one.text(), L"*** expected 0x07 actual 0x35 index 0x810004\n");

    verify.mismatches = 0;
    OutputCapture none;
    vkrflash_print_mismatches(&verify);
    EXPECT_EQ(none.text(), L"");
}

}  // namespace
