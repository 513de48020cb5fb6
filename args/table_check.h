// A self-check of a tool's argument table, for the tool's unit tests: the
// mistakes the parser and the help cannot report themselves, because they
// only make an option unreachable, a help row crooked or a read go astray.
#pragma once

#include <stdint.h>

#include "args/args.h"

enum ArgsTableProblemKind : int32_t {
    ARGS_TABLE_BAD_COUNTS,      // a negative count, a count without its array, more required than described
    ARGS_TABLE_NO_NAME,         // an option or parameter without a name
    ARGS_TABLE_DUPLICATE_NAME,  // an option named like an earlier one: never reached
    ARGS_TABLE_BUILTIN_NAME,    // an option named like a built-in one: never reached
    ARGS_TABLE_NO_MEANING,      // an option or parameter without a meaning text
    ARGS_TABLE_BAD_TYPE,        // a type code outside 0 .. ARGTYPE_COUNT - 1
    ARGS_TABLE_NAME_TOO_WIDE,   // prefix and name wider than the help's option column
    ARGS_TABLE_NO_ON_TEXT,      // under ARGS_RULE_NO_OFF_WORD, a boolean off by default without its pOnText
};

struct ArgsTableProblem {
    ArgsTableProblemKind kind;
    int32_t              option;  // index of the option entry, or -1
    int32_t              param;   // index of the described parameter, or -1
};

// Checks the table that the caller filled into *pArgs (fields nOption to
// pOption) and writes up to nMax problems into pProblems, in table order.
// Returns the number of problems found, which may exceed nMax; 0 for a
// sound table.
int32_t args_check_table(const SampleArgs* pArgs, ArgsTableProblem* pProblems, int32_t nMax);

// A short text for a problem kind ("name used twice", ...), for messages.
const char* args_table_problem_text(ArgsTableProblemKind kind);
