// vkrcard's words for what a flash operation found: the cause decoded from
// the status word, as its lines and its JSON document give it.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "flash/flash.h"

#define FAILURE_WORDS_CHARS 256

// "the block is locked (status 0xa2)", "programming voltage low (status
// 0x88)": the cause of a failed erase or program and the status word.  A
// time-out by the clock also gives its wait's words, as below.
void failure_words(const FlashResult* pResult, wchar_t* pText, size_t chars);

// What a wait by the clock that gave up spent: "still busy after 4096 ms,
// twice the CFI maximum of 2048 ms", or "... twice the assumed maximum of
// 15000 ms" without a CFI time; in ms for an erase, in us for a program.
void wait_words(const FlashResult* pResult, wchar_t* pText, size_t chars);

// The cause as a JSON value: "block_locked", "erase_timeout", ...; "ok" for
// a success.
const char* failure_key(FlashFailure failure);

// "erase" or "program".
const char* operation_key(FlashOperation operation);
