// The tables of operations of the command sets spoken here, one file each;
// flash/device.cpp chooses one from the CFI primary command set.
#pragma once

#include "flash/device.h"

// The Intel/Sharp command set (flash/cmdset_intel.cpp): CFI primary
// command sets 0x0001 and 0x0003.
extern const FlashOps FLASH_OPS_INTEL;
