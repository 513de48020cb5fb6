// The history of every change vkrcard makes to a card: write and erase
// append a begin record before their first erase and an end record when
// they end, whatever the outcome, each one line of JSON (history_file.h
// says where).  A run that was killed leaves a begin with no end.  A
// history that cannot be written costs one warning line, never the flash
// work or its exit status.  The history command shows the records.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>

#include "flash/layout.h"
#include "session/session.h"
#include "vkrcard/input/bitstream_facts.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/records/history_file.h"

// What the records say of the image written; erase writes none.
struct HistoryImage {
    const wchar_t* pName;
    const uint8_t* pBytes;
    uint32_t length;
    const BitstreamFacts* pFacts;  // the file's, from its load: the ID code when known
};

// What the end record counts.
struct HistoryCounts {
    uint32_t total;
    uint32_t skipped;
    uint32_t erased;
    uint32_t programmed;
    uint64_t dataErrors;
};

struct HistoryRun {
    bool begun;              // a begin was made: an end follows, whatever happens
    bool warned;             // the one warning of the run was printed
    HistoryFile file;
    nlohmann::json fields;   // what both records hold
};

void history_init(HistoryRun* pHistory);

// The begin record of the run, before its first erase: the card, the
// region, the image (nullptr for erase) and the backup of pRun->pOptions.
void history_begin(HistoryRun* pHistory, const CommandRun* pRun, const CardSession* pSession,
                   const FlashRegion* pRegion, const HistoryImage* pImage);

// The end record, after a begin: the exit status, its word, the counts and
// the duration.  Nothing without a begin.
void history_end(HistoryRun* pHistory, const CommandRun* pRun, int32_t status, const HistoryCounts* pCounts);
