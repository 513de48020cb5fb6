// vkrcard's argument table.  The texts that name the commands, the
// parameter meanings and the help's closing lines, are built from the
// command table, so that a new command shows in the help by its entry alone.
#include "vkrcard/commands/options.h"

#include <string.h>
#include <wchar.h>

#include "args/args.h"
#include "console/console.h"
#include "generated/version.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/commands/status.h"

#define HELP_TEXT_CHARS 160
#define COMMAND_COLUMN 15     // "verify <file>" and two blanks
#define MAX_COMMANDS 16

struct ExitMeaning {
    int status;
    const wchar_t* pText;
};

static const ExitMeaning EXIT_MEANINGS[] = {
    {VKRCARD_EXIT_OK, L"success"},
    {VKRCARD_EXIT_DIFFERS, L"flash content differs from the file"},
    {VKRCARD_EXIT_USAGE, L"command-line error, or the help"},
    {VKRCARD_EXIT_FAILED, L"card, flash or file failure"},
    {VKRCARD_EXIT_REFUSED, L"refused by a safety check"},
    {VKRCARD_EXIT_INTERRUPTED, L"interrupted"},
};
#define EXIT_MEANING_COUNT (sizeof(EXIT_MEANINGS) / sizeof(EXIT_MEANINGS[0]))

// "Commands:", one line per command, an empty line, "Exit status:", one
// line per status, an empty line, the version, the pointer to the help of
// one command, and the none that ends the list.
#define CLOSING_LINES (1 + MAX_COMMANDS + 2 + EXIT_MEANING_COUNT + RACK_STATUS_LINES + 2 + 1 + 1)

// How a run on several cards ends, under the statuses.
static const wchar_t* const RACK_STATUS_TEXT[] = {
    L"  With /cards: 0 when every card ended with 0, else the most serious",
    L"  status of any card, in this order: 5, 3, 4, 1.",
};
#define RACK_STATUS_LINES (sizeof(RACK_STATUS_TEXT) / sizeof(RACK_STATUS_TEXT[0]))

static const SampleArgType PARAM_TYPES[2] = {ARGTYPE_STRING, ARGTYPE_STRING};
static const wchar_t* const PARAM_NAMES[2] = {L"<command>", L"<file>"};
static wchar_t commandMeaning[HELP_TEXT_CHARS];
static wchar_t fileMeaning[HELP_TEXT_CHARS];
static const wchar_t* paramMeanings[2] = {commandMeaning, fileMeaning};
static wchar_t closingText[CLOSING_LINES][HELP_TEXT_CHARS];
static const wchar_t* closingLines[CLOSING_LINES];

// Appends the names of the commands whose takesFile is wanted (1 or 0, or
// of all with -1) to pText as "a, b or c".
void join_command_names(wchar_t* pText, size_t chars, int32_t wanted)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < VKRCARD_COMMAND_COUNT; i++)
        total += wanted < 0 || (int32_t)VKRCARD_COMMANDS[i].takesFile == wanted;
    uint32_t n = 0;
    for (uint32_t i = 0; i < VKRCARD_COMMAND_COUNT; i++) {
        if (wanted >= 0 && (int32_t)VKRCARD_COMMANDS[i].takesFile != wanted)
            continue;
        const wchar_t* pJoin = n == 0 ? L"" : n + 1 == total ? L" or " : L", ";
        size_t used = wcslen(pText);
        console_format(pText + used, chars - used, L"%ls%ls", pJoin, VKRCARD_COMMANDS[i].pName);
        n++;
    }
}

// The command's words as the help shows them: "read <file>", "list".
static const wchar_t* command_usage(const Command* pCommand)
{
    static wchar_t usage[HELP_TEXT_CHARS];
    console_format(usage, HELP_TEXT_CHARS, L"%ls%ls", pCommand->pName,
                   pCommand->takesFile ? L" <file>" : pCommand->takesTopic ? L" [command]" : L"");
    return usage;
}

static void show_exit_statuses(uint32_t statuses, bool rack)
{
    console_print(L"Exit status:\n");
    for (uint32_t i = 0; i < EXIT_MEANING_COUNT; i++)
        if (statuses & VKRCARD_MAY_END(EXIT_MEANINGS[i].status))
            console_print(L"  %d  %ls\n", EXIT_MEANINGS[i].status, EXIT_MEANINGS[i].pText);
    if (rack)
        for (const wchar_t* pText : RACK_STATUS_TEXT)
            console_print(L"%ls\n", pText);
}

void vkrcard_show_command_help(const SampleArgs* pArgs, const Command* pCommand)
{
    const wchar_t* pUsage = command_usage(pCommand);
    console_print(L"Usage: %ls [option ...] %ls\n\n", pArgs->pProgramName, pUsage);
    console_print(L"  %-*ls%ls\n\n", COMMAND_COLUMN, pUsage, pCommand->pSummary);
    show_option_heading();
    for (int32_t i = 0; i < pArgs->nOption; i++)
        if (command_takes(pCommand, i))
            show_option_row(&pArgs->pOption[i]);
    console_print(L"\nExample:\n  %ls\n\n", pCommand->pExample);
    show_exit_statuses(pCommand->statuses, command_takes(pCommand, VKRCARD_OPTION_CARDS));
    fflush(stdout);
}

static void build_help_texts(void)
{
    commandMeaning[0] = L'\0';
    join_command_names(commandMeaning, HELP_TEXT_CHARS, -1);
    console_format(fileMeaning, HELP_TEXT_CHARS, L"file of ");
    join_command_names(fileMeaning, HELP_TEXT_CHARS, 1);

    uint32_t line = 0;
    console_format(closingText[line++], HELP_TEXT_CHARS, L"Commands:");
    for (uint32_t i = 0; i < VKRCARD_COMMAND_COUNT && i < MAX_COMMANDS; i++) {
        const Command* pCommand = &VKRCARD_COMMANDS[i];
        console_format(closingText[line++], HELP_TEXT_CHARS, L"  %-*ls%ls", COMMAND_COLUMN,
                       command_usage(pCommand), pCommand->pSummary);
    }
    closingText[line++][0] = L'\0';
    console_format(closingText[line++], HELP_TEXT_CHARS, L"Exit status:");
    for (uint32_t i = 0; i < EXIT_MEANING_COUNT; i++)
        console_format(closingText[line++], HELP_TEXT_CHARS, L"  %d  %ls", EXIT_MEANINGS[i].status,
                       EXIT_MEANINGS[i].pText);
    for (const wchar_t* pText : RACK_STATUS_TEXT)
        console_format(closingText[line++], HELP_TEXT_CHARS, L"%ls", pText);
    closingText[line++][0] = L'\0';
    console_format(closingText[line++], HELP_TEXT_CHARS, L"vkrcard version %ls", VKR_VERSION_W);
    console_format(closingText[line++], HELP_TEXT_CHARS, L"One command's options, example and statuses: vkrcard help COMMAND");
    for (uint32_t i = 0; i < line; i++)
        closingLines[i] = closingText[i];
    closingLines[line] = nullptr;
}

void vkrcard_fill_arg_table(SampleArgs* pArgs, SampleOption* pOption)
{
    memset(pArgs, 0, sizeof(*pArgs));
    memset(pOption, 0, VKRCARD_OPTION_COUNT * sizeof(*pOption));
    build_help_texts();

    pOption[VKRCARD_OPTION_INDEX].pName = L"index";
    pOption[VKRCARD_OPTION_INDEX].type = ARGTYPE_UINT;
    pOption[VKRCARD_OPTION_INDEX].pMeaning = L"index of card to use";
    // A mistyped index must never pick another card: only a whole number is one.
    pOption[VKRCARD_OPTION_INDEX].bWholeNumber = 1;

    pOption[VKRCARD_OPTION_FAILSAFE].pName = L"failsafe";
    pOption[VKRCARD_OPTION_FAILSAFE].type = ARGTYPE_BOOLEAN;
    pOption[VKRCARD_OPTION_FAILSAFE].pMeaning = L"use the failsafe region";
    pOption[VKRCARD_OPTION_FAILSAFE].pOnText = L"the failsafe region";

    pOption[VKRCARD_OPTION_JSON].pName = L"json";
    pOption[VKRCARD_OPTION_JSON].type = ARGTYPE_BOOLEAN;
    pOption[VKRCARD_OPTION_JSON].pMeaning = L"print one JSON document";
    pOption[VKRCARD_OPTION_JSON].pOnText = L"the JSON document";

    pOption[VKRCARD_OPTION_FORCE].pName = L"force";
    pOption[VKRCARD_OPTION_FORCE].type = ARGTYPE_BOOLEAN;
    pOption[VKRCARD_OPTION_FORCE].pMeaning = L"override a safety check";
    pOption[VKRCARD_OPTION_FORCE].pOnText = L"the override of a safety check";

    pOption[VKRCARD_OPTION_SERIAL].pName = L"serial";
    pOption[VKRCARD_OPTION_SERIAL].type = ARGTYPE_STRING;
    pOption[VKRCARD_OPTION_SERIAL].pMeaning = L"card with this flash number";

    pOption[VKRCARD_OPTION_DRYRUN].pName = L"dryrun";
    pOption[VKRCARD_OPTION_DRYRUN].type = ARGTYPE_BOOLEAN;
    pOption[VKRCARD_OPTION_DRYRUN].pMeaning = L"show what write or erase would do";
    pOption[VKRCARD_OPTION_DRYRUN].pOnText = L"the dry run";

    pOption[VKRCARD_OPTION_BACKUP].pName = L"backup";
    pOption[VKRCARD_OPTION_BACKUP].type = ARGTYPE_STRING;
    pOption[VKRCARD_OPTION_BACKUP].pMeaning = L"save the region to this file first";

    pOption[VKRCARD_OPTION_CARDS].pName = L"cards";
    pOption[VKRCARD_OPTION_CARDS].type = ARGTYPE_STRING;
    pOption[VKRCARD_OPTION_CARDS].pMeaning = L"cards to use: all, 0,2-5 or flash numbers";

    pOption[VKRCARD_OPTION_CRC].pName = L"crc";
    pOption[VKRCARD_OPTION_CRC].type = ARGTYPE_BOOLEAN;
    pOption[VKRCARD_OPTION_CRC].pMeaning = L"info: the CRC-32 of each bitstream";
    pOption[VKRCARD_OPTION_CRC].pOnText = L"the CRC-32 of each bitstream";

    pArgs->nOption = VKRCARD_OPTION_COUNT;
    pArgs->pOption = pOption;
    pArgs->nParam = 2;
    pArgs->pParamType = PARAM_TYPES;
    pArgs->pParamName = PARAM_NAMES;
    pArgs->pParamMeaning = paramMeanings;
    pArgs->nParamRequired = 1;
    pArgs->pToolName = L"vkrcard";
    pArgs->pHelpClosing = closingLines;
    // Read as Windows console tools read their words: names and command
    // words in any case, /name:value, and -name of a boolean, all of which
    // are off by default, refused as the slip for +name it almost always is.
    // Options stand anywhere, before or after the command and its file, as
    // a field engineer types them; "--" or a lone prefix ends them.  The
    // help words leave the help to vkrcard, which shows the help of the
    // command they go with.
    pArgs->rules = ARGS_RULE_ANY_CASE | ARGS_RULE_COLON_VALUE | ARGS_RULE_NO_OFF_WORD | ARGS_RULE_UNKNOWN_HINT |
                   ARGS_RULE_OPTIONS_ANYWHERE | ARGS_RULE_HELP_TO_CALLER;
}
