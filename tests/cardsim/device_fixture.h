// The fixture of the flash device tests: a small card (two 128 KiB blocks)
// driven with raw bus cycles, and the command sequences written out here
// rather than taken from the flash operations.
#pragma once

#include <vector>

#include "sim_card.h"

const uint32_t BLOCK0 = 0x00000;
const uint32_t BLOCK1 = 0x20000;  // the second 128 KiB block

class DeviceTest : public SimCardTest {
protected:
    void SetUp() override {
        SimCardTest::SetUp();
        set_setting("VKRSIM_FLASH_SIZE", "0x40000");
    }
    void start() {
        open();
        bus_preamble();
    }

    // Reads the status until it shows ready, at most `limit` times.
    uint16_t poll(uint32_t address, int limit = 100) {
        uint16_t status = 0;
        for (int i = 0; i < limit; i++)
            if ((status = bus_read(address)) & FLASH_SR_READY) return status;
        ADD_FAILURE() << "device stays busy";
        return status;
    }
    uint16_t unlock(uint32_t block) {
        bus_write(block, FLASH_CMD_LOCK_SETUP);
        bus_write(block, FLASH_CMD_CONFIRM);
        return bus_read(block);
    }
    void start_erase(uint32_t block) {
        bus_write(block, FLASH_CMD_ERASE_SETUP);
        bus_write(block, FLASH_CMD_CONFIRM);
    }
    uint16_t erase(uint32_t block) {
        start_erase(block);
        return poll(block);
    }
    // A whole buffered program of words at `address`, commands at `block`.
    uint16_t program(uint32_t block, uint32_t address, const std::vector<uint16_t>& words) {
        bus_write(block, FLASH_CMD_BUFFERED_PROGRAM);
        if (!(poll(block) & FLASH_SR_READY)) return 0;
        bus_write(block, (uint16_t)(words.size() - 1));
        for (size_t i = 0; i < words.size(); i++) bus_write(address + 2 * (uint32_t)i, words[i]);
        bus_write(block, FLASH_CMD_CONFIRM);
        return poll(block);
    }
    void clear_status(uint32_t block) {
        bus_write(block, FLASH_CMD_CLEAR_STATUS);
        bus_write(block, FLASH_CMD_READ_ARRAY);
    }
};
