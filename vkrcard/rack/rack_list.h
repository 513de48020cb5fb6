// The cards of a run on several cards: the word of /cards read strictly
// (all, indices and ranges, flash numbers), and the file names of read,
// one per card, from a name that holds {index} or {serial}.  Pure: no card,
// no process, no output.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

#define RACK_MAX_INDEX       15u   // the indices a run on several cards reaches: 0 to 15
#define RACK_FLASH_NUMBER_DIGITS 16u

// One card of the run: by index, or by its flash number.
struct RackTarget {
    int32_t byNumber;        // 1: flashNumber names it; 0: index does
    uint32_t index;
    std::wstring flashNumber; // 16 hexadecimal digits, lower case
};

struct RackList {
    int32_t all;             // "all": every card that opens at indices 0 to 15
    std::vector<RackTarget> targets;  // in the order given, each card once
};

// Reads the word of /cards: "all", or comma-separated entries that are each
// an index (decimal, 0 to 15), a range of them ("2-5", first not above last)
// or a flash number (16 hexadecimal digits).  0 with *pList filled, or -1
// with the reason in pWhy (a sentence without its end) for an empty entry,
// a malformed or out-of-range one, or a card named twice.
int32_t rack_list_parse(const wchar_t* pWord, RackList* pList, wchar_t* pWhy, size_t whyChars);

// The file name keys of read.
#define RACK_KEY_INDEX  L"{index}"
#define RACK_KEY_SERIAL L"{serial}"

// True when pName holds {index} or {serial}, so that it gives each card a
// name of its own.
bool rack_name_has_key(const wchar_t* pName);
bool rack_name_has_serial(const wchar_t* pName);

// pName with every {index} replaced by the decimal index and every
// {serial} by the flash number.
std::wstring rack_name_for(const wchar_t* pName, uint32_t index, const std::wstring& flashNumber);
