// A recording fake of the four window accessors, linked into the flash tests
// in place of a real window.  It keeps every access, decodes the accesses
// into flash bus cycles as they happen (checking each cycle's exact control
// sequence), and answers the data read of each read cycle from a script.
// Its clock, the one the flash waits read, moves on only with the accesses.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

enum AccessOp { READ32, WRITE32, READ16, WRITE16 };

struct Access {
    AccessOp op;
    uint32_t offset;
    uint32_t value;  // written, or returned
    bool operator==(const Access& o) const { return op == o.op && offset == o.offset && value == o.value; }
};

enum CycleKind { CYCLE_WRITE, CYCLE_READ, CYCLE_MALFORMED };

struct BusCycle {
    CycleKind kind;
    uint32_t address;  // page | address field; bit 0 and bits 26-31 are never seen
    uint16_t value;    // the word written, or the word returned
    bool operator==(const BusCycle& o) const {
        return kind == o.kind && address == o.address && value == o.value;
    }
};

// What the script is told about a data read.
struct DataRead {
    uint64_t number;        // 1 for the first data read since reset
    uint32_t address;       // the read cycle's flash address
    uint16_t last_written;  // the word of the latest write cycle (the last command)
};

struct FakeWindow {
    bool keep_accesses = true;           // off for runs of millions of cycles
    uint32_t readback = 0xA5A55A5Au;     // what every read-back returns
    std::function<uint16_t(const DataRead&)> script;  // answers data reads; 0 if unset
    std::function<void(const BusCycle&)> on_write;    // told of each write cycle once it has ended, before
                                                      // the next cycle's data; unset: nothing is told
    std::vector<Access> accesses;
    uint64_t data_reads = 0;
    uint16_t last_written = 0;
    uint64_t access_ns = 100;            // each access moves the fake's clock (flash/clock.h) on by this
    uint64_t clock_ns = 0;
};

extern FakeWindow fake;

// Clears the fake: nothing recorded, default read-back, no script.
void fake_reset();

// The bus cycles seen so far, the one in progress included.  Accesses that
// do not form an exact write or read cycle become one CYCLE_MALFORMED entry.
const std::vector<BusCycle>& fake_cycles();

inline BusCycle W(uint32_t address, uint16_t value) { return BusCycle{CYCLE_WRITE, address, value}; }
inline BusCycle R(uint32_t address, uint16_t value) { return BusCycle{CYCLE_READ, address, value}; }
