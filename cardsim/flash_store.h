// The flash contents of one simulated card, in memory and optionally
// written through to a backing file.  Callers see plain flash bytes: read,
// program (the flash keeps the AND of old and new), erase to 0xFF, and write
// a range through to the file.
//
// Inside, the bytes are kept inverted (0 stands for an erased 0xFF) in
// calloc'ed memory, so flash that was never programmed costs no resident
// memory.  A map of 1 KiB granules tells which may hold programmed bytes, so
// that an erase clears only those and never scans or touches the rest.  A
// backing file is read once at open, skipping erased pages; a missing one is
// created whole under a temporary name and renamed into place, so that it
// appears complete or not at all.  From then on every erased block and every
// committed program is written to it and flushed at once, so a killed run
// leaves the file as far as it got.  A write that fails is reported once on
// stderr and its text kept as the status text of CARDSIM_STATUS_BACKING_FILE;
// the store stays failed: the device then ends every erase and program with
// an error, and the card's queries fail with that status.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cardlib/cardlib.h"
#include "cardsim/whole_file.h"

#define STORE_GRANULE_SHIFT  10u                          // the erase map counts 1 KiB granules
#define STORE_GRANULE_BYTES  (1u << STORE_GRANULE_SHIFT)

typedef struct FlashStore {
    uint8_t* inverted;  // flash byte A is inverted[A] ^ 0xFF
    uint8_t* touched;   // one byte per granule: non-zero if it may hold programmed bytes
    uint32_t size;
    FILE* file;         // backing file, or null
    char* path;         // its name, for messages
    bool failed;        // a write to the file failed: it no longer holds the flash
    FileWrites* writes;
} FlashStore;

// An empty or null path keeps the flash in memory, erased.  Failures:
// CARD_STATUS_NO_MEMORY, or CARDSIM_STATUS_BACKING_FILE with its text kept.
CardStatus flash_store_open(FlashStore* pStore, uint32_t size, const char* path, size_t path_length,
                            FileWrites* pWrites);
void flash_store_close(FlashStore* pStore);

// Reads the 16-bit word at even address A: byte A in bits 15-8.
static inline uint16_t flash_store_word(const FlashStore* pStore, uint32_t address)
{
    const uint8_t* bytes = pStore->inverted + address;
    return (uint16_t)~(((unsigned)bytes[0] << 8) | bytes[1]);
}

// Copies flash bytes [start, start + count) out.
void flash_store_read(const FlashStore* pStore, uint32_t start, uint8_t* pOut, uint32_t count);

// Programs [start, start + count) from `bytes` (0xFF where nothing is to be
// programmed): the flash keeps the AND of old and new.  The file is not
// touched; flash_store_write_through does that.
void flash_store_program(FlashStore* pStore, uint32_t start, const uint8_t* bytes, uint32_t count);

// Sets [start, start + length) to 0xFF, in memory and in the file.  False if
// the file could not be written.
bool flash_store_erase(FlashStore* pStore, uint32_t start, uint32_t length);
// Writes [start, start + length) from memory to the backing file, if any.
// False if the file could not be written (now or before).
bool flash_store_write_through(FlashStore* pStore, uint32_t start, uint32_t length);
