// The flash device: the assumed one, the attach that reads the CFI table and
// the identifier codes once, and the one table that maps a CFI primary
// command set to its operations.
#include "flash/device.h"

#include <string.h>

#include "flash/cmdset.h"
#include "flash/flash_regs.h"

struct CommandSet {
    uint16_t id;  // CFI primary command set
    const FlashOps* pOps;
};

// The standard set's commands are those of the extended one that the tools
// use, so both are driven by the same operations.
static const CommandSet COMMAND_SETS[] = {
    {FLASH_CFI_COMMAND_SET_INTEL, &FLASH_OPS_INTEL},
    {FLASH_CFI_COMMAND_SET_INTEL_STANDARD, &FLASH_OPS_INTEL},
};

static const FlashOps* ops_of(uint16_t command_set)
{
    for (const CommandSet& set : COMMAND_SETS) {
        if (set.id == command_set)
            return set.pOps;
    }
    return nullptr;
}

bool flash_command_set_known(uint16_t command_set)
{
    return ops_of(command_set) != nullptr;
}

static FlashWaitRule wait_rule(FlashWaitKind wait, const FlashCfiInfo* pCfi)
{
    return wait == FLASH_WAIT_BY_CLOCK ? flash_wait_by_clock(pCfi) : flash_wait_by_polls();
}

void flash_assume(FlashDevice* pDevice, FlashWaitKind wait)
{
    memset(pDevice, 0, sizeof(*pDevice));
    pDevice->pOps = &FLASH_OPS_INTEL;
    pDevice->command_set = FLASH_CFI_COMMAND_SET_INTEL;
    pDevice->wait = wait_rule(wait, nullptr);
}

FlashAttach flash_attach(FlashWaitKind wait, FlashDevice* pDevice)
{
    flash_assume(pDevice, wait);
    pDevice->attached = true;
    FlashCfiTable table;
    flash_read_cfi(0, &table);
    pDevice->has_cfi = flash_decode_cfi(&table, &pDevice->cfi) == 0;
    if (pDevice->has_cfi) {
        pDevice->command_set = pDevice->cfi.command_set;
        pDevice->pOps = ops_of(pDevice->command_set);
        if (pDevice->pOps == nullptr)
            return FLASH_UNKNOWN_COMMAND_SET;
        pDevice->wait = wait_rule(wait, &pDevice->cfi);
    }
    pDevice->pOps->identify(pDevice, &pDevice->id);
    return FLASH_ATTACHED;
}

uint32_t flash_verify_details(const FlashVerifyResult* pResult)
{
    return pResult->mismatches < FLASH_VERIFY_DETAIL_LIMIT ? pResult->mismatches : FLASH_VERIFY_DETAIL_LIMIT;
}
