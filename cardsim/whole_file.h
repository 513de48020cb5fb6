// Creating a backing file of the simulated card so that it appears whole or
// not at all: the bytes go to a temporary file beside it, which is flushed
// and then renamed to the name asked for.  A run killed while creating the
// file leaves at most the temporary file, never a short file under the name
// that later opens would refuse.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"
#include "cardsim/flash_store.h"

// Creates `path` holding `size` bytes: `bytes`, or `fill` repeated when
// `bytes` is null.  `setting` names the variable for the failure text
// (CARDSIM_STATUS_BACKING_FILE).  The creation counts as one write of
// `pWrites`.
CardStatus whole_file_create(const char* setting, const char* path, const uint8_t* bytes, uint8_t fill,
                             uint32_t size, FileWrites* pWrites);
