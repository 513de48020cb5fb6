// vkrflash's lines about its card and its flash operations, as it has
// always printed them.
#pragma once

#include "flash/flash.h"
#include "session/session.h"

// The "*** " lines of the step at which the session failed.
void vkrflash_print_failure(const CardSession* pSession);

// The two report lines of a mapped card: the bridge build date and the
// flash type.
void vkrflash_print_report(const CardSession* pSession);

// The line of an erase or a program that failed; nothing for a success.
// An erase has one line whatever the cause, a time-out included; a program
// names the wait that timed out, or gives one line for every error.
void vkrflash_print_flash_failure(const FlashResult* pResult);

// The lines of one verify call's mismatches: a detail line for each of the
// first FLASH_VERIFY_DETAIL_LIMIT, then "*** more errors" for each one after.
void vkrflash_print_mismatches(const FlashVerifyResult* pResult);
