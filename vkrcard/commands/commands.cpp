// The table of vkrcard's commands.
#include "vkrcard/commands/commands.h"

#include <wchar.h>

#include "args/args.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/commands/status.h"

// The options every command that opens one card takes, and a changing
// command's own.
#define ON_A_CARD (VKRCARD_TAKES(VKRCARD_OPTION_INDEX) | VKRCARD_TAKES(VKRCARD_OPTION_SERIAL) | \
                   VKRCARD_TAKES(VKRCARD_OPTION_CARDS) | VKRCARD_TAKES(VKRCARD_OPTION_JSON))
#define CHANGING (ON_A_CARD | VKRCARD_TAKES(VKRCARD_OPTION_FAILSAFE) | VKRCARD_TAKES(VKRCARD_OPTION_FORCE) | \
                  VKRCARD_TAKES(VKRCARD_OPTION_DRYRUN) | VKRCARD_TAKES(VKRCARD_OPTION_BACKUP))
#define JSON_ONLY VKRCARD_TAKES(VKRCARD_OPTION_JSON)

#define ENDS_OK VKRCARD_MAY_END(VKRCARD_EXIT_OK)
#define ENDS_USAGE VKRCARD_MAY_END(VKRCARD_EXIT_USAGE)
#define ENDS_FAILED VKRCARD_MAY_END(VKRCARD_EXIT_FAILED)
#define ENDS_REFUSED VKRCARD_MAY_END(VKRCARD_EXIT_REFUSED)
#define ENDS_DIFFERS VKRCARD_MAY_END(VKRCARD_EXIT_DIFFERS)
#define ENDS_INTERRUPTED VKRCARD_MAY_END(VKRCARD_EXIT_INTERRUPTED)
// Every command that opens a card: the card may fail, be held or be of
// another model, and a run may be interrupted.
#define ENDS_ON_A_CARD (ENDS_OK | ENDS_USAGE | ENDS_FAILED | ENDS_REFUSED | ENDS_INTERRUPTED)

const Command VKRCARD_COMMANDS[] = {
    // name, summary, function,
    //   file, a command's name, changes the flash, a file per card,
    //   options, statuses, example, the columns of /cards
    {L"list", L"show the cards at indices 0 to 15", command_list,
     false, false, false, false,
     JSON_ONLY, ENDS_OK | ENDS_USAGE | ENDS_FAILED | ENDS_INTERRUPTED, L"vkrcard list", CARDS_COLUMNS_BLOCKS},
    {L"info", L"identify the card's flash and show both regions", command_info,
     false, false, false, false,
     ON_A_CARD | VKRCARD_TAKES(VKRCARD_OPTION_CRC), ENDS_ON_A_CARD, L"vkrcard info /index 1 +crc", CARDS_COLUMNS_REGIONS},
    {L"read", L"back up the region into <file>", command_read,
     true, false, false, true,
     ON_A_CARD | VKRCARD_TAKES(VKRCARD_OPTION_FAILSAFE) | VKRCARD_TAKES(VKRCARD_OPTION_FORCE), ENDS_ON_A_CARD,
     L"vkrcard read /index 1 backup.bin", CARDS_COLUMNS_BLOCKS},
    {L"verify", L"compare the region with <file>", command_verify,
     true, false, false, false,
     ON_A_CARD | VKRCARD_TAKES(VKRCARD_OPTION_FAILSAFE), ENDS_ON_A_CARD | ENDS_DIFFERS,
     L"vkrcard verify /index 1 design.bit", CARDS_COLUMNS_VERDICT},
    {L"erase", L"erase the region block by block", command_erase,
     false, false, true, false,
     CHANGING, ENDS_ON_A_CARD, L"vkrcard erase /index 1 /backup old.bin", CARDS_COLUMNS_BLOCKS},
    {L"write", L"write <file> into the region, keeping the card bootable", command_write,
     true, false, true, false,
     CHANGING, ENDS_ON_A_CARD | ENDS_DIFFERS, L"vkrcard write /index 1 +dryrun design.bit", CARDS_COLUMNS_BLOCKS},
    {L"history", L"show the records of every write and erase", command_history,
     false, false, false, false,
     VKRCARD_TAKES(VKRCARD_OPTION_INDEX) | VKRCARD_TAKES(VKRCARD_OPTION_SERIAL) | JSON_ONLY,
     ENDS_OK | ENDS_USAGE | ENDS_FAILED, L"vkrcard history /index 1", CARDS_COLUMNS_BLOCKS},
    {L"inspect", L"tell what <file> holds, with no card", command_inspect,
     true, false, false, false,
     VKRCARD_TAKES(VKRCARD_OPTION_FAILSAFE) | JSON_ONLY, ENDS_OK | ENDS_USAGE | ENDS_FAILED | ENDS_REFUSED,
     L"vkrcard inspect design.bit", CARDS_COLUMNS_BLOCKS},
    {L"help", L"show the help of one command", command_help,
     false, true, false, false,
     JSON_ONLY, ENDS_USAGE, L"vkrcard help write", CARDS_COLUMNS_BLOCKS},
};
const uint32_t VKRCARD_COMMAND_COUNT = sizeof(VKRCARD_COMMANDS) / sizeof(VKRCARD_COMMANDS[0]);

// Command words read in any case, as the option names are (options.cpp).
const Command* find_command(const wchar_t* pName)
{
    for (uint32_t i = 0; i < VKRCARD_COMMAND_COUNT; i++) {
        if (args_same_name(VKRCARD_COMMANDS[i].pName, pName, 1))
            return &VKRCARD_COMMANDS[i];
    }
    return nullptr;
}

bool command_takes(const Command* pCommand, int32_t option)
{
    return (pCommand->options & VKRCARD_TAKES(option)) != 0;
}
