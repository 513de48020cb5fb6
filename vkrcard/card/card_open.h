// Opening the card for a command and describing it: the one line that
// list, info, read and verify show for a card, its JSON object, and the
// "*** " line of a card that fails to open.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <nlohmann/json.hpp>

#include "flash/device.h"
#include "flash/flash.h"
#include "session/session.h"
#include "vkrcard/commands/commands.h"

// The card of pRun->index through the shared session: locked, opened,
// model checked, window mapped; then the card line, and the card in the
// report.  0, or the exit status after printing the failure.  The caller
// closes the session whatever the result.
// With /serial the card must have that flash number: without /index the
// cards at indices 0 to 15 are tried in turn, each under its lock, and the
// one that has it is kept open.  The flash number goes into pRun->pOptions.
int32_t card_open_for_command(const CommandRun* pRun, CardSession* pSession);

// The same, with the card line as list shows it: with the flash number.
int32_t card_open_numbered(const CommandRun* pRun, CardSession* pSession);

// What the start of a command found of the card's flash.
struct CardBus {
    FlashResult reset;   // the device reset
    FlashAttach attach;  // after a reset that passed: the command set known, or not
};

// True when the flash was reset and attached: the command may go on.
bool card_bus_ready(const CardBus* pBus);

// The bus preamble and the device reset at resetAt, a block's start, as
// before every command's first flash cycle, then the attach of the flash
// into pSession->flash, with vkrcard's waits bounded by the clock from then
// on.  A device still busy beyond the reset's bound has been sent nothing
// more, and is not attached.
CardBus card_prepare_bus(CardSession* pSession, uint32_t resetAt);

// The "*** Card N: " line of a bus that is not ready: the flash at 0x...
// did not become ready, or its command set is not one vkrcard speaks.
void card_print_bus_failure(Report* pReport, const CardSession* pSession, const CardBus* pBus);

// The card's JSON object for a bus that is not ready: flash_command_set
// for a command set that is not spoken here.
void card_note_bus_failure(nlohmann::json* pCard, const CardSession* pSession, const CardBus* pBus);

// card_prepare_bus, then the card's flash number into *pNumber (0 when the
// bus is not ready).
CardBus card_read_flash_number(CardSession* pSession, uint32_t resetAt, uint64_t* pNumber);

// "5a3c96e1d2b40000", 16 lowercase hexadecimal digits, or "not available".
#define FLASH_NUMBER_CHARS 20
void card_format_flash_number(uint64_t number, wchar_t* pText, size_t chars);

// The 16-digit string, or null when the number is not available.
nlohmann::json card_flash_number_json(uint64_t number);

// The card line followed by ", flash number ...", as list and info show it.
void card_print_numbered_line(Report* pReport, const CardSession* pSession, uint64_t number);

// "in use by vkrcard (process 4711, since 12:01:07)" for a card whose lock
// another process holds; "in use by another program" when its lock file
// names no holder; and a line that says so when the holder it names ended.
#define CARD_IN_USE_CHARS 256
void card_in_use_words(const CardLockHolder* pHolder, wchar_t* pText, size_t chars);

// The holder for the document: process, program, since, alive; or null.
nlohmann::json card_holder_json(const CardLockHolder* pHolder);

// The "*** Card N: ..." line of the step at which the session failed.
void card_print_failure(Report* pReport, const CardSession* pSession);

// "Card 0: VKR-41A, bridge build date 12/18/2026 11:30:00, flash
// VKRSIM 512Mbit, 16384(0x4000) kiB" for a mapped card of a supported model.
void card_print_line(Report* pReport, const CardSession* pSession);

// The card as the document shows it; built-date fields only for a mapped card.
nlohmann::json card_json(const CardSession* pSession);
