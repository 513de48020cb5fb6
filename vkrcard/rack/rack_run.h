// What the parts of a run on several cards share: each card of the run
// with its child, the run itself, and the functions that one part gives
// the others.
//   rack.cpp      the command: the checks of /cards, the run from its list to its table
//   hand_on.cpp   the user's options handed on to each child
//   children.cpp  the children and their threads, what each card did, the progress lines
//   names.cpp     the cards of "all" and of flash numbers, and each card's file names,
//                 found by probe runs
//   table.cpp     the table at the end
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/args.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/output/report.h"
#include "vkrcard/rack/spawn.h"

#define RACK_WHY_CHARS 256
#define RACK_READ_CHUNK 4096
#define RACK_LINE_CHARS 320
#define RACK_REFRESH_MS 250   // progress lines at most four times a second
#define RACK_INDEX_UNKNOWN UINT32_MAX  // a card given by flash number, until its child says its index
#define RACK_SHOWN_OUTPUT_CHARS 100u   // of what a child printed instead of its document

// One card of the run and its child.
struct RackCard {
    uint32_t index;            // or RACK_INDEX_UNKNOWN
    int32_t byNumber;
    std::wstring flashNumber;  // as given in the list, or learnt for {serial}
    std::wstring file;         // the file word the child gets, or empty
    std::wstring backup;       // the /backup file the child gets, or empty
    SpawnChild* pChild;
    std::wstring spawnWhy;     // why it did not start, or empty
    std::wstring unplaced;     // the line of a card the parent could not place, started on no card; or empty
    int32_t unplacedStatus;    // its status

    // Shared with the card's thread, under RackRun::lock.
    std::wstring label;        // the phase of the last progress record
    uint64_t done, total;
    double phaseStarted;
    bool ended;
    std::string output;        // the child's standard output, whole once ended
    SpawnEnd end;

    // The parent's own.
    bool reported;
    bool lineCut;              // its line was cut to the terminal's width when last drawn
    nlohmann::json doc;        // the child's document, or one made for it
    int32_t status;
};

struct RackRun {
    Report* pReport;
    const Command* pCommand;
    std::vector<std::wstring> options;  // the user's options, handed on
    std::vector<RackCard> cards;
    bool progressShown;        // progress lines on a terminal
    uint32_t linesShown;       // progress lines printed so far
    std::mutex lock;
    std::condition_variable changed;
};

// ---- hand_on.cpp

// The user's options in the words that give them again to each child.
std::vector<std::wstring> rack_options_handed_on(const SampleArgs* pArgs);
// Appends the file word of a child's command line to pWords, after "--"
// when it begins with a prefix character.
void rack_file_handed_on(std::vector<std::wstring>* pWords, const std::wstring& file);

// An option that names one card, given beside /cards; nullptr without one.
const wchar_t* rack_single_card_option(const SampleArgs* pArgs);

// "<why>. Use <program> /? to get help."
void rack_print_usage_error(Report* pReport, const SampleArgs* pArgs, const wchar_t* pWhy);

// ---- children.cpp

RackCard rack_new_card(uint32_t index, int32_t byNumber, const std::wstring& flashNumber);

// "Card 3", or "Card <flash number>" until its child has said its index.
std::wstring rack_card_name(const RackCard* pCard);

// The card's flash number as its document gives it, or "-".
std::wstring rack_flash_number_of(const nlohmann::json& doc);

// "ok", "refused", "failed", ... from the card's status.
std::wstring rack_outcome_of(const RackCard* pCard);

// Starts a child per card with pCommand, follows them to their ends and
// reports each.  True when an interruption was requested meanwhile.
bool rack_run_children(RackRun* pRun, const wchar_t* pCommand);

// ---- names.cpp

// "all": every index at which a card opens, or is held by another run.
void rack_find_all_cards(std::vector<RackCard>* pCards);

// The indices of the cards given by flash number, from one list run.  A
// number that no card listed has, or that more than one card reports, gets
// its line (in unplaced) and no child.  0, or the exit status of the run:
// interrupted, or a card named twice (by index and by number).
int32_t rack_find_numbered_cards(RackRun* pRun, const SampleArgs* pArgs);

// Each card's file name for read, and its /backup file; 0, or the exit
// status after the line.
int32_t rack_name_files(RackRun* pRun, const SampleArgs* pArgs, const wchar_t* pFile);

// ---- table.cpp

void rack_print_table(RackRun* pRun);
