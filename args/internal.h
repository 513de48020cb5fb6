// Helpers shared by the argument library's own sources: the one allocation
// function (with its test hook), text copies, the text-type test and the
// environment seam. Not part of the library's public interface.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "args/args.h"

// The program name the parser reports, whatever the executable is called.
#define PROGRAM_NAME L"vkrflash"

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
