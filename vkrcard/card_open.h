// Opening the card for a command and describing it: the one line that
// list, info, read and verify show for a card, its JSON object, and the
// "*** " line of a card that fails to open.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <nlohmann/json.hpp>

#include "session/session.h"
#include "vkrcard/commands.h"

// The card of pRun->index through the shared session: locked, opened,
// model checked, window mapped; then the card line, and the card in the
// report.  0, or the exit status after printing the failure.  The caller
// closes the session whatever the result.
int32_t card_open_for_command(const CommandRun* pRun, CardSession* pSession);

// The "*** Card N: ..." line of the step at which the session failed.
void card_print_failure(Report* pReport, const CardSession* pSession);

// "Card 0: VKR-41A, bridge build date 12/18/2026 11:30:00, flash
// VKRSIM 512Mbit, 16384(0x4000) kiB" for a mapped card of a supported model.
void card_print_line(Report* pReport, const CardSession* pSession);

// The card as the document shows it; built-date fields only for a mapped card.
nlohmann::json card_json(const CardSession* pSession);
