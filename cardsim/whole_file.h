// Writing the files of the simulated card (its backing and state files):
// the count of writes through which a fault fails one of them, and creating
// a file so that it appears whole or not at all.  The bytes of a new file go
// to a temporary file beside it, which is flushed and then renamed to the
// name asked for.  A run killed while creating the file leaves at most the
// temporary file, never a short file under the name that later opens would
// refuse.
#pragma once

#include <stdint.h>

#include "cardlib/cardlib.h"

// Writes to the files of one card, counted so that an injected fault can
// fail the one numbered `fail_at` (0: none), as a full disk would.
typedef struct FileWrites {
    uint64_t done;
    uint64_t fail_at;
    uint64_t failures;  // writes that failed, injected or not
} FileWrites;

// Counts one write; false if it is the one the fault fails.
bool file_write_allowed(FileWrites* pWrites);

// Creates `path` holding `size` bytes: `bytes`, or `fill` repeated when
// `bytes` is null.  `setting` names the variable for the failure text
// (CARDSIM_STATUS_BACKING_FILE).  The creation counts as one write of
// `pWrites`.
CardStatus whole_file_create(const char* setting, const char* path, const uint8_t* bytes, uint8_t fill,
                             uint32_t size, FileWrites* pWrites);
