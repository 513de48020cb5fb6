// The trace of a simulated card (VKRSIM_TRACE), at one of three levels
// (VKRSIM_TRACE_LEVEL):
//   raw       one line per window access: "W32 040 17000000", "R16 048 1234"
//   cycles    one line per flash bus cycle: "WRITE 0x00800000 0x0050",
//             "READ 0x00800000 -> 0x0080"
//   commands  one line per flash command, status polls and runs of reads
//             folded in: "ERASE 0x00800000 -> 0x0080 (3 status reads)",
//             "PROGRAM 0x00800000 512 words -> 0x0080 (2 status reads)"
// Protocol violations appear at every level, as "VIOLATION <text>".  The
// trace only observes; a write that fails is reported once on stderr and
// ends the tracing.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cardsim/access.h"

enum TraceLevel : uint8_t {
    TRACE_OFF,
    TRACE_RAW,
    TRACE_CYCLES,
    TRACE_COMMANDS,
};

// The flash command whose cycles the commands level is folding into one line.
enum TraceCommand : uint8_t {
    TRACE_CMD_NONE,
    TRACE_CMD_READS,          // a run of reads outside any command
    TRACE_CMD_LOCK_SETUP,     // 0x60 written
    TRACE_CMD_ERASE_SETUP,    // 0x20 written
    TRACE_CMD_ERASE,          // 0xD0 after 0x20: status reads until ready
    TRACE_CMD_BUFFER_WAIT,    // 0xE8 written: status reads until the buffer is free
    TRACE_CMD_BUFFER_COUNT,   // buffer free: the count word comes next
    TRACE_CMD_BUFFER_DATA,    // taking the data words
    TRACE_CMD_PROGRAM,        // 0xD0 after the data: status reads until ready
};

typedef struct Trace {
    FILE* file;            // null when the card does not trace, or after a failed write
    TraceLevel level;
    char* path;            // the file's name, for the failure line
    uint32_t card_index;
    bool failed;           // a write failed: reported, tracing stopped

    // The commands level: the command in progress and what it has seen.
    TraceCommand command;
    uint32_t address;      // its block address, or the first address of a run of reads
    uint32_t first_data;   // address of the first data word of a buffered program
    uint32_t words;        // data words announced, or reads in a run
    uint32_t taken;        // data words taken
    uint32_t polls;        // status reads so far
    uint16_t last_read;    // the word a run of reads ended with
} Trace;

// Opens the trace file of `level` at `path` (level TRACE_OFF: no trace).
// False if the file cannot be created.
bool trace_open(Trace* pTrace, const char* path, TraceLevel level, uint32_t card_index);
// Ends any folded command line and closes the file.  False if any write
// failed (already reported on stderr).
bool trace_close(Trace* pTrace);

// The three kinds of events.  Raw accesses reach the trace only at level
// TRACE_RAW, cycles only at TRACE_CYCLES and TRACE_COMMANDS; each function
// also tests the level itself.
void trace_access(Trace* pTrace, AccessKind kind, uint32_t offset, uint32_t value);
void trace_write_cycle(Trace* pTrace, uint32_t address, uint16_t word);
void trace_read_cycle(Trace* pTrace, uint32_t address, uint16_t word);
void trace_violation(Trace* pTrace, const char* text);
