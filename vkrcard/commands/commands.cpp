// The table of vkrcard's commands.
#include "vkrcard/commands/commands.h"

#include <wchar.h>

#include "args/args.h"

const Command VKRCARD_COMMANDS[] = {
    // name, summary, function,
    //   file, changes the flash, /cards, a file per card, /serial, the columns of /cards
    {L"list", L"show the cards at indices 0 to 15", command_list,
     false, false, false, false, false, CARDS_COLUMNS_BLOCKS},
    {L"info", L"identify the card's flash and show both regions", command_info,
     false, false, true, false, true, CARDS_COLUMNS_REGIONS},
    {L"read", L"back up the region into <file>", command_read,
     true, false, true, true, true, CARDS_COLUMNS_BLOCKS},
    {L"verify", L"compare the region with <file>", command_verify,
     true, false, true, false, true, CARDS_COLUMNS_VERDICT},
    {L"erase", L"erase the region block by block", command_erase,
     false, true, true, false, true, CARDS_COLUMNS_BLOCKS},
    {L"write", L"write <file> into the region, keeping the card bootable", command_write,
     true, true, true, false, true, CARDS_COLUMNS_BLOCKS},
    {L"history", L"show the records of every write and erase", command_history,
     false, false, false, false, true, CARDS_COLUMNS_BLOCKS},
    {L"inspect", L"tell what <file> holds, with no card", command_inspect,
     true, false, false, false, false, CARDS_COLUMNS_BLOCKS},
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
