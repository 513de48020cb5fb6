// The process-wide card handle and the status text of a failure line.
#include "session/card.h"

#include "cardlib/cardlib.h"

CardHandle card_handle = 0;

const wchar_t* status_text(CardStatus status)
{
    return CARDLIB_GetStatusStringW(status, CARD_STATUS_TEXT_VERBOSE);
}
