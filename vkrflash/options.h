// vkrflash's argument table: its two options and its one parameter, in one
// place, so that the tool, the tests and the fuzz target use the same table.
#pragma once

#include "args/args.h"

// Positions of the options in the table that vkrflash_fill_arg_table fills.
#define VKRFLASH_OPTION_INDEX    0
#define VKRFLASH_OPTION_FAILSAFE 1
#define VKRFLASH_OPTION_COUNT    2

// Clears *pArgs and pOption[0 .. VKRFLASH_OPTION_COUNT - 1] and fills them
// with the tool's table.  The parameter arrays it points to are static; the
// record holds pointers to pOption, which must outlive it.
void vkrflash_fill_arg_table(SampleArgs* pArgs, SampleOption* pOption);
