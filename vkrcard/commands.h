// vkrcard's commands: one table entry each, with the function that runs
// it.  A new command is a file with its function and one entry in the
// table of commands.cpp.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "vkrcard/report.h"

// What the options that pick a card by its flash number, and the write's
// dry run and backup, ask of a command; and the flash number read at the
// open, for the records that name the card.
struct FieldRun {
    int32_t indexGiven;          // /index was on the command line
    int32_t serialGiven;         // /serial
    uint64_t serial;
    int32_t dryrun;              // +dryrun: checks, survey and plan, nothing changed
    const wchar_t* pBackup;      // /backup FILE, or nullptr
    const wchar_t* pBackupShown; // its visible form
    uint32_t backupCrc;          // the CRC-32 of the backup, once it is saved
    int32_t readNumber;          // the command needs the flash number: /serial, write, erase
    uint64_t flashNumber;        // read once the card is open, when needed
};

// What every command is given.
struct CommandRun {
    uint32_t index;          // /index
    int32_t failsafe;        // +failsafe: the failsafe region instead of the default one
    int32_t force;           // +force: override the safety checks that allow it
    const wchar_t* pFile;    // the file word, or nullptr when the command takes none
    const wchar_t* pShown;   // the file word as messages show it: control characters visible
    Report* pReport;         // the run's report, printed as JSON with +json
    FieldRun* pField;        // the card's choice by flash number, dry run, backup
};

// Runs the command; returns its exit status (vkrcard/status.h), having
// printed every failure where it was detected.
typedef int32_t (*CommandFunction)(const CommandRun* pRun);

struct Command {
    const wchar_t* pName;
    int32_t takesFile;       // 1: requires the file word; 0: takes none
    const wchar_t* pSummary; // one line for the help
    CommandFunction run;
};

extern const Command VKRCARD_COMMANDS[];
extern const uint32_t VKRCARD_COMMAND_COUNT;

// The entry named pName in any letter case, or nullptr.
const Command* find_command(const wchar_t* pName);

int32_t command_list(const CommandRun* pRun);
int32_t command_info(const CommandRun* pRun);
int32_t command_read(const CommandRun* pRun);
int32_t command_verify(const CommandRun* pRun);
int32_t command_erase(const CommandRun* pRun);
int32_t command_write(const CommandRun* pRun);
int32_t command_history(const CommandRun* pRun);
