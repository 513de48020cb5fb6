// Helpers shared by the argument library's own sources: the one allocation
// function (with its test hook), text copies, the text-type test and the
// environment seam. Not part of the library's public interface.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "args/args.h"

// The program name the parser reports for a table that names no tool
// (pToolName), whatever the executable is called.
#define PROGRAM_NAME L"program"

// The parser's built-in option names, matched before the option table (so a
// table entry with one of them is never reached): help, the SDK directory
// and the bitstream directory.
#define OPTION_NAME_HELP_SHORT L"h"
#define OPTION_NAME_HELP       L"help"
#define OPTION_NAME_HELP_MARK  L"?"
#define OPTION_NAME_SDK        L"sdk"
#define OPTION_NAME_BITDIR     L"bitdir"

// Width of the help's option column: the prefix text and the name,
// right-aligned.  A wider text pushes the rest of its row to the right.
#define OPTION_COLUMN_WIDTH 12
// The prefix text the help shows before an option's name: "-/+" for a
// boolean option, "/" for any other.
const wchar_t* option_prefix_text(SampleArgType type);

// Every heap block the library keeps comes from here and is released with free().
void* args_alloc(size_t bytes);
// A heap copy of pText sized length plus terminator; nullptr when no memory.
wchar_t* copy_text(const wchar_t* pText);
// Test hook: the n-th allocation from now on fails once; 0 turns failing off.
void args_fail_allocation(int32_t n);

// 1 for the types whose slot holds a library-owned text (string, path).
int32_t is_text_type(SampleArgType type);

// The environment seam. get_environment_length gives the number of wide
// characters of the variable's value, terminator included, or 0 when the
// variable is not set. read_environment fills pBuffer (size characters,
// terminator included) and returns 0, or -1 when the value no longer fits.
size_t  get_environment_length(const wchar_t* pName);
int32_t read_environment(const wchar_t* pName, wchar_t* pBuffer, size_t size);
