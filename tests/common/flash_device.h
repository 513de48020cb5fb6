// The flash device the tests hand to the flash operations: the assumed
// Intel/Sharp one, whose waits count status reads unless a test asks for
// the clock.
#pragma once

#include "flash/device.h"

inline FlashDevice test_flash_device(FlashWaitKind wait = FLASH_WAIT_BY_POLLS)
{
    FlashDevice device;
    flash_assume(&device, wait);
    return device;
}
