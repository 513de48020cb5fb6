// vkrcard's commands: one table entry each, with the function that runs
// it and what is known of the command.  The dispatcher (main.cpp), the run
// on several cards (rack/) and the help (options.cpp) read the entry, so a
// new command is a file in commands/ with its function and one entry in
// the table of commands.cpp.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "args/args.h"
#include "vkrcard/output/report.h"

// What the options that pick a card by its flash number, and the write's
// dry run and backup, ask of a command; and the flash number read at the
// open, for the records that name the card.
struct RunOptions {
    int32_t indexGiven;          // /index was on the command line
    int32_t serialGiven;         // /serial
    uint64_t serial;
    int32_t dryrun;              // +dryrun: checks, survey and plan, nothing changed
    const wchar_t* pBackup;      // /backup FILE, or nullptr
    const wchar_t* pBackupShown; // its visible form
    uint32_t backupCrc;          // the CRC-32 of the backup, once it is saved
    int32_t readNumber;          // the command needs the flash number: /serial, write, erase
    uint64_t flashNumber;        // read once the card is open, when needed
    int32_t crc;                 // +crc: info reads each bitstream whole for its CRC-32
};

// What every command is given.
struct CommandRun {
    uint32_t index;          // /index
    int32_t failsafe;        // +failsafe: the failsafe region instead of the default one
    int32_t force;           // +force: override the safety checks that allow it
    const wchar_t* pFile;    // the file word, or nullptr when the command takes none
    const wchar_t* pShown;   // the file word as messages show it: control characters visible
    Report* pReport;         // the run's report, printed as JSON with +json
    RunOptions* pOptions;        // the card's choice by flash number, dry run, backup
    const SampleArgs* pArgs; // the command line as read, for the help
    const wchar_t* pTopic;   // help: the command word it was given, or nullptr
};

// Runs the command; returns its exit status (vkrcard/status.h), having
// printed every failure where it was detected.
typedef int32_t (*CommandFunction)(const CommandRun* pRun);

// The bit of an option (its VKRCARD_OPTION_* position) in Command.options,
// and of an exit status in Command.statuses.
#define VKRCARD_TAKES(option) (1u << (option))
#define VKRCARD_MAY_END(status) (1u << (status))

// The columns that a command's card runs add to the table at the end of a
// run on several cards (rack/table.cpp), from each card's document.
enum CardsColumns {
    CARDS_COLUMNS_BLOCKS,    // the blocks skipped, erased and programmed
    CARDS_COLUMNS_REGIONS,   // each region's sync word, ID code and length
    CARDS_COLUMNS_VERDICT,   // the verdict and the count of differing bytes
};

struct Command {
    const wchar_t* pName;
    const wchar_t* pSummary; // one line for the help
    CommandFunction run;
    bool takesFile;          // requires the file word; else takes none
    bool takesTopic;         // takes a command's name as an optional word (help)
    bool changesFlash;       // erases or programs: the history records, the flash number read
    bool filePerCard;        // writes its file: with /cards each card's name needs {index} or {serial}
    // The options it takes, VKRCARD_TAKES bits: any other on the command
    // line is an error.  /cards runs it on several cards, /serial picks its
    // card (or its records); without /serial it shows every card.
    uint32_t options;
    uint32_t statuses;       // the statuses it may end with, VKRCARD_MAY_END bits
    const wchar_t* pExample; // a command line for its help
    CardsColumns columns;    // with /cards, the table's columns after the outcome
};
extern const Command VKRCARD_COMMANDS[];
extern const uint32_t VKRCARD_COMMAND_COUNT;

// The entry named pName in any letter case, or nullptr.
const Command* find_command(const wchar_t* pName);
// Whether the command takes the option at VKRCARD_OPTION_* position option.
bool command_takes(const Command* pCommand, int32_t option);

int32_t command_list(const CommandRun* pRun);
int32_t command_info(const CommandRun* pRun);
int32_t command_read(const CommandRun* pRun);
int32_t command_verify(const CommandRun* pRun);
int32_t command_erase(const CommandRun* pRun);
int32_t command_write(const CommandRun* pRun);
int32_t command_history(const CommandRun* pRun);
int32_t command_inspect(const CommandRun* pRun);
int32_t command_help(const CommandRun* pRun);
// The help of the command named pTopic (in any case), or of the whole tool
// for nullptr, printed or kept for the document; a name of no command is a
// command-line error.  Returns status 2, as every help does.
int32_t help_show(Report* pReport, const SampleArgs* pArgs, const wchar_t* pTopic);
