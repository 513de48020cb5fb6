// The values of the bus and device contract, pinned against their literals.
// The tools and the simulated card both take their register offsets, control
// bits, commands, status bits and query-table offsets from
// flash/flash_regs.h; a wrong value there would be wrong in the tool and in
// the card that checks it alike, and every other test would pass.  Here each
// is written out once more, as the bridge and the command set define it.
// The tool's own limits (poll bounds, detail lines) are no part of it.
#include "flash/flash_regs.h"

// The bridge window and its registers.
static_assert(WINDOW_INDEX == 2u);
static_assert(WINDOW_BYTES == 4096u);
static_assert(BUILD_DATE == 0x08u);
static_assert(BUILD_TIME == 0x0Cu);
static_assert(FLASH_CTRL == 0x40u);
static_assert(FLASH_PAGE == 0x44u);
static_assert(FLASH_DATA == 0x48u);
static_assert(FLASH_PAGE_MASK == 0x03FE0000u);
static_assert(FLASH_CTRL_ADDR == 0x0001FFFEu);

// FLASH_CTRL control bits.
static_assert(FLASH_CTRL_WRITE == 0x01000000u);
static_assert(FLASH_CTRL_HOLD == 0x06000000u);
static_assert(FLASH_CTRL_PRE_HOLD == 0x08000000u);
static_assert(FLASH_CTRL_FRAME == 0x10000000u);
static_assert(FLASH_CTRL_RSTROBE == 0x20000000u);
static_assert(FLASH_CTRL_WSTROBE == 0x40000000u);
static_assert(FLASH_CTRL_PRE_PULSE == 0x80000000u);

// Commands.
static_assert(FLASH_CMD_READ_ARRAY == 0x00FFu);
static_assert(FLASH_CMD_READ_STATUS == 0x0070u);
static_assert(FLASH_CMD_CLEAR_STATUS == 0x0050u);
static_assert(FLASH_CMD_LOCK_SETUP == 0x0060u);
static_assert(FLASH_CMD_LOCK_BLOCK == 0x0001u);
static_assert(FLASH_CMD_ERASE_SETUP == 0x0020u);
static_assert(FLASH_CMD_BUFFERED_PROGRAM == 0x00E8u);
static_assert(FLASH_CMD_CONFIRM == 0x00D0u);
static_assert(FLASH_CMD_READ_IDENTIFIER == 0x0090u);
static_assert(FLASH_CMD_CFI_QUERY == 0x0098u);

// Read-identifier mode.
static_assert(FLASH_ID_MANUFACTURER_WORD == 0x00u);
static_assert(FLASH_ID_DEVICE_WORD == 0x01u);
static_assert(FLASH_ID_LOCK_STATE_WORD == 0x02u);
static_assert(FLASH_LOCK_STATE_LOCKED == 0x0001u);
static_assert(FLASH_LOCK_STATE_LOCKED_DOWN == 0x0002u);

// The CFI query table of a x16 device.
static_assert(FLASH_CFI_QUERY_WORD == 0x55u);
static_assert(FLASH_CFI_QRY == 0x10u);
static_assert(FLASH_CFI_COMMAND_SET == 0x13u);
static_assert(FLASH_CFI_VCC_MIN == 0x1Bu);
static_assert(FLASH_CFI_VCC_MAX == 0x1Cu);
static_assert(FLASH_CFI_TYP_BUFFER_PROGRAM == 0x20u);
static_assert(FLASH_CFI_TYP_BLOCK_ERASE == 0x21u);
static_assert(FLASH_CFI_MAX_BUFFER_PROGRAM == 0x24u);
static_assert(FLASH_CFI_MAX_BLOCK_ERASE == 0x25u);
static_assert(FLASH_CFI_DEVICE_SIZE == 0x27u);
static_assert(FLASH_CFI_INTERFACE == 0x28u);
static_assert(FLASH_CFI_WRITE_BUFFER == 0x2Au);
static_assert(FLASH_CFI_REGION_COUNT == 0x2Cu);
static_assert(FLASH_CFI_REGION_INFO == 0x2Du);
static_assert(FLASH_CFI_REGION_INFO_BYTES == 4u);
static_assert(FLASH_CFI_COMMAND_SET_INTEL == 0x0001u);
static_assert(FLASH_CFI_INTERFACE_X16 == 0x0001u);
static_assert(FLASH_CFI_REGION_LIMIT == 4u);
static_assert(FLASH_CFI_TABLE_BYTES == 0x3Du);

// Status register bits.
static_assert(FLASH_SR_READY == 0x0080u);
static_assert(FLASH_SR_ERASE_ERROR == 0x0020u);
static_assert(FLASH_SR_PROGRAM_ERROR == 0x0010u);
static_assert(FLASH_SR_LOCKED == 0x0002u);
static_assert(FLASH_SR_ERRORS == 0x007Eu);
static_assert(FLASH_SR_SEQUENCE_ERROR == 0x0030u);
static_assert(FLASH_SR_ERASE_OK == 0x0080u);

// The write buffer: 512 words, one aligned 1 KiB window.
static_assert(FLASH_WRITE_BUFFER_WORDS == 512u);
