// Builders of the texts vkrflash prints: the card report, the pass lines and
// their progress texts, so that each table row states only what differs.
#pragma once

#include <stdint.h>

#include <string>

#define DEFAULT_FIRST   0x800000u
#define FAILSAFE_FIRST  0x000000u
#define REGION_SIZE     0x800000u
#define SIM_BLOCK       0x20000u  // the simulated card's default block size

std::string hex(uint64_t value);  // "0x%llx"

// The build-date and flash-type lines of the simulated card's defaults, with
// a flash of 0x1000000 bytes.
std::string report();
std::string report(const std::string& dateLine, const std::string& flashLine);

// count progress texts: first, first + step, ...
std::string progress(uint64_t first, uint64_t step, unsigned count);

// One progress text per block that a range of length bytes from first
// touches, with aligned blocks of the given size.
std::string block_steps(uint64_t first, uint32_t length, uint64_t block = SIM_BLOCK);

std::string erase_line(uint32_t first);
std::string program_line(uint32_t first, uint32_t length);
std::string verify_line(uint32_t first, uint32_t length);
std::string erase_pass(uint32_t first, uint64_t block = SIM_BLOCK);

// The detail line of a verify for one byte that differs.
std::string mismatch(uint8_t expected, uint8_t actual, uint32_t index);

// Everything after the report for a run that passes.
std::string passing_run(uint32_t first, uint32_t length, uint64_t block = SIM_BLOCK);

extern const std::string PASSED;   // the verdict, with its 13 blanks
extern const std::string HELP;     // the eleven lines of /?
extern const std::string FAULT_TEXT;  // the simulated card's message for an injected fault
