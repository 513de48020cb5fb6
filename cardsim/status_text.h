// Texts of the status codes: the fixed ones, and the detail texts of the
// last bad-setting and backing-file failures.
#pragma once

#include "cardlib/cardlib.h"

// Keeps the detail text for CARDSIM_STATUS_BAD_SETTING or
// CARDSIM_STATUS_BACKING_FILE, replacing the previous one, and returns status.
CardStatus status_fail(CardStatus status, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
