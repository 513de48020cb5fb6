// Loading the bitstream image file whole into memory.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "cardlib/cardlib.h"

// On success hands out a heap buffer (release with free) and its length.
// Failures: the card-information query's status, or CARD_STATUS_FILE_OPEN,
// CARD_STATUS_FILE_READ, CARD_STATUS_NO_MEMORY; the outputs are then untouched.
CardStatus load_bitstream(const wchar_t* pPath, uint8_t** ppBuffer, uint32_t* pLength);
