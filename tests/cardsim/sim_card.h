// Helpers of the simulated-card tests: settings through the environment,
// a fixture that opens card 0 and maps its window, and the raw bus cycles
// (every write read back at once), written out here rather than taken from
// the flash operations so that the model is tested on its own.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "cardlib/cardlib.h"
#include "cardsim/cardsim.h"
#include "flash/flash_regs.h"
#include "flash/window.h"

inline void set_setting(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unset_setting(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Unsets every setting of the simulated card's table.
inline void clear_settings()
{
    for (uint32_t i = 0; cardsim_setting_name(i); i++) unset_setting(cardsim_setting_name(i));
}

inline std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; *text; text++) out += (char)*text;
    return out;
}

// Raw accesses: each write is followed by its read-back.
inline void put32(uint32_t offset, uint32_t value)
{
    window_write32(offset, value);
    (void)window_read32(offset);
}

inline void put_data(uint16_t value)
{
    window_write16(FLASH_DATA, value);
    (void)window_read16(FLASH_DATA);
}

inline void bus_preamble()
{
    put32(FLASH_CTRL, 0x88000000u);
    put32(FLASH_CTRL, 0x08000000u);
    put32(FLASH_CTRL, 0);
}

inline void bus_write(uint32_t address, uint16_t value)
{
    uint32_t field = address & FLASH_CTRL_ADDR;
    put32(FLASH_PAGE, address & FLASH_PAGE_MASK);
    put_data(value);
    put32(FLASH_CTRL, field | 0x17000000u);
    put32(FLASH_CTRL, field | 0x57000000u);
    put32(FLASH_CTRL, field | 0x17000000u);
    put32(FLASH_CTRL, field | 0x07000000u);
    put32(FLASH_CTRL, field);
}

inline uint16_t bus_read(uint32_t address)
{
    uint32_t field = address & FLASH_CTRL_ADDR;
    put32(FLASH_PAGE, address & FLASH_PAGE_MASK);
    put32(FLASH_CTRL, field | 0x16000000u);
    put32(FLASH_CTRL, field | 0x36000000u);
    uint16_t word = window_read16(FLASH_DATA);
    put32(FLASH_CTRL, field | 0x16000000u);
    put32(FLASH_CTRL, field | 0x06000000u);
    put32(FLASH_CTRL, field);
    return word;
}

// Card 0 (or another index) opened with the settings a test sets before open(), its window
// mapped into window_base.  The card is closed at the end of the test.
class SimCardTest : public ::testing::Test {
protected:
    void SetUp() override { clear_settings(); }
    void TearDown() override {
        close();
        clear_settings();
    }

    void open(bool map = true, uint32_t index = 0) {
        ASSERT_EQ(CARDLIB_Open(index, &handle_), 0u) << narrow(CARDLIB_GetStatusStringW(CARDSIM_STATUS_BAD_SETTING, 1));
        if (!map) return;
        void* address = nullptr;
        ASSERT_EQ(CARDLIB_MapWindow(handle_, WINDOW_INDEX, 0, WINDOW_BYTES, &address), 0u);
        window_base = static_cast<volatile uint8_t*>(address);
    }
    void close() {
        if (handle_) CARDLIB_Close(handle_);
        handle_ = 0;
        window_base = nullptr;
    }
    CardsimCounters counters() {
        CardsimCounters c{};
        EXPECT_EQ(cardsim_get_counters(handle_, &c), 0u);
        return c;
    }
    uint16_t peek_word(uint32_t address) {
        uint8_t bytes[2] = {0, 0};
        EXPECT_EQ(cardsim_peek_flash(handle_, address, bytes, 2), 0u);
        return (uint16_t)(bytes[0] << 8 | bytes[1]);
    }

    CardHandle handle_ = 0;
};
