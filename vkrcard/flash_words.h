// vkrcard's words for what a flash operation found: the cause decoded from
// the status word, as its lines and its JSON document give it.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "flash/flash.h"

#define FLASH_WORDS_TEXT_CHARS 128

// "the block is locked (status 0xa2)", "programming voltage low (status
// 0x88)": the cause of a failed erase or program and the status word.
void flash_failure_words(const FlashResult* pResult, wchar_t* pText, size_t chars);

// The cause as a JSON value: "block_locked", "erase_timeout", ...; "ok" for
// a success.
const char* flash_failure_key(FlashFailure failure);

// "erase" or "program".
const char* flash_operation_key(FlashOperation operation);
