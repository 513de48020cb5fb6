// The process-wide open card that every tool of the family works on, and the
// card library's status text as every failure line shows it.
#pragma once

#include "cardlib/cardlib.h"

extern CardHandle card_handle;  // 0 when no card is open

// The one flash device of the card, and the verbosity asked of every status
// text the tools print.
#define CARD_FLASH_DEVICE        0u
#define CARD_STATUS_TEXT_VERBOSE 1

// The card library's text for a status, as every failure line shows it.
const wchar_t* status_text(CardStatus status);
