// The run's process-wide state: the open card.
#pragma once

#include "cardlib/cardlib.h"

extern CardHandle card_handle;  // 0 when no card is open

// The one flash device of the card, and the verbosity asked of every status
// text the tool prints.
#define CARD_FLASH_DEVICE        0u
#define CARD_STATUS_TEXT_VERBOSE 1

// The card library's text for a status, as every failure line shows it.
const wchar_t* status_text(CardStatus status);

int wmain(int argc, wchar_t** argv);
