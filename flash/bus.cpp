// The two flash bus cycles and the control preamble, stepped through the
// FLASH_PAGE, FLASH_DATA and FLASH_CTRL registers of the bridge window.
// The bridge needs every register write followed at once by a read of the
// same register; the value read is thrown away.
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/window.h"

// Control words of a write cycle, in order, without the address field.
#define WRITE_CYCLE_OPEN    (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)
#define WRITE_CYCLE_STROBE  (WRITE_CYCLE_OPEN | FLASH_CTRL_WSTROBE)
#define WRITE_CYCLE_HOLD    (FLASH_CTRL_HOLD | FLASH_CTRL_WRITE)

// Control words of a read cycle, in order, without the address field.
#define READ_CYCLE_OPEN     (FLASH_CTRL_FRAME | FLASH_CTRL_HOLD)
#define READ_CYCLE_STROBE   (READ_CYCLE_OPEN | FLASH_CTRL_RSTROBE)
#define READ_CYCLE_HOLD     FLASH_CTRL_HOLD

static inline void write_reg32(uint32_t offset, uint32_t value)
{
    window_write32(offset, value);
    (void)window_read32(offset);
}

static inline void write_ctrl(uint32_t value)
{
    write_reg32(FLASH_CTRL, value);
}

static inline void write_data(uint16_t value)
{
    window_write16(FLASH_DATA, value);
    (void)window_read16(FLASH_DATA);
}

void flash_write_word(uint32_t address, uint16_t value)
{
    const uint32_t field = address & FLASH_CTRL_ADDR;

    write_reg32(FLASH_PAGE, address & FLASH_PAGE_MASK);
    write_data(value);
    write_ctrl(field | WRITE_CYCLE_OPEN);
    write_ctrl(field | WRITE_CYCLE_STROBE);  // the flash latches the word as the strobe rises
    write_ctrl(field | WRITE_CYCLE_OPEN);
    write_ctrl(field | WRITE_CYCLE_HOLD);
    write_ctrl(field);
}

uint16_t flash_read_word(uint32_t address)
{
    const uint32_t field = address & FLASH_CTRL_ADDR;

    write_reg32(FLASH_PAGE, address & FLASH_PAGE_MASK);
    write_ctrl(field | READ_CYCLE_OPEN);
    write_ctrl(field | READ_CYCLE_STROBE);
    const uint16_t word = window_read16(FLASH_DATA);  // valid only while the strobe is set
    write_ctrl(field | READ_CYCLE_OPEN);
    write_ctrl(field | READ_CYCLE_HOLD);
    write_ctrl(field);
    return word;
}

void flash_preamble(void)
{
    write_ctrl(FLASH_CTRL_PRE_PULSE | FLASH_CTRL_PRE_HOLD);
    write_ctrl(FLASH_CTRL_PRE_HOLD);
    write_ctrl(0);
}
