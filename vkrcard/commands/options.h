// vkrcard's argument table: its options, the command word and the file,
// and the help's closing lines, in one place for the tool and its tests.
#pragma once

#include "args/args.h"

// Positions of the options in the table that vkrcard_fill_arg_table fills.
#define VKRCARD_OPTION_INDEX    0
#define VKRCARD_OPTION_FAILSAFE 1
#define VKRCARD_OPTION_JSON     2
#define VKRCARD_OPTION_FORCE    3
#define VKRCARD_OPTION_SERIAL   4
#define VKRCARD_OPTION_DRYRUN   5
#define VKRCARD_OPTION_BACKUP   6
#define VKRCARD_OPTION_CARDS    7
#define VKRCARD_OPTION_CRC      8
#define VKRCARD_OPTION_COUNT    9

// Positions of the parameters.
#define VKRCARD_PARAM_COMMAND   0
#define VKRCARD_PARAM_FILE      1

// Clears *pArgs and pOption[0 .. VKRCARD_OPTION_COUNT - 1] and fills them
// with the tool's table.  The parameter texts and the closing lines are
// static, built once from the command table; the record points to pOption,
// which must outlive it.
void vkrcard_fill_arg_table(SampleArgs* pArgs, SampleOption* pOption);

struct Command;
// The help of one command, from its entry and the option table: its words,
// its summary, the options it takes, its example and its statuses.
void vkrcard_show_command_help(const SampleArgs* pArgs, const Command* pCommand);
// Appends the names of the commands whose takesFile is wanted (1 or 0, or
// of all with -1) to pText (chars in all) as "a, b or c".
void join_command_names(wchar_t* pText, size_t chars, int32_t wanted);
