// The table of vkrcard's commands.
#include "vkrcard/commands.h"

#include <wchar.h>

#include "args/args.h"

const Command VKRCARD_COMMANDS[] = {
    {L"list", 0, L"show the cards at indices 0 to 15", command_list},
    {L"info", 0, L"identify the card's flash and show both regions", command_info},
    {L"read", 1, L"back up the region into <file>", command_read},
    {L"verify", 1, L"compare the region with <file>", command_verify},
    {L"erase", 0, L"erase the region block by block", command_erase},
    {L"write", 1, L"write <file> into the region, keeping the card bootable", command_write},
    {L"history", 0, L"show the records of every write and erase", command_history},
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
