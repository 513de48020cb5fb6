// The recording fake of the window accessors (see fake_window.h).
#include "flash/fake_window.h"

#include "flash/window.h"

FakeWindow fake;

namespace {

const uint32_t CTRL = 0x40, PAGE = 0x44, DATA = 0x48;

std::vector<BusCycle> done;     // cycles ended by the next page write
std::vector<Access> pending;    // accesses since the latest page write
std::vector<BusCycle> view;
bool last_was_data_write = false;

void record(AccessOp op, uint32_t offset, uint32_t value)
{
    const Access access{op, offset, value};
    if (fake.keep_accesses) {
        fake.accesses.push_back(access);
    }
    pending.push_back(access);
    last_was_data_write = op == WRITE16 && offset == DATA;
}

// The exact accesses of one cycle, as the bridge needs them.  Filled into
// one reused vector: runs of a million cycles stay quick under the sanitizers.
const std::vector<Access>& expected_cycle(CycleKind kind, uint32_t page, uint32_t field, uint16_t value)
{
    static std::vector<Access> v;
    const uint32_t rb = fake.readback;
    auto ctrl = [&](std::vector<Access>& list, uint32_t bits) {
        list.push_back({WRITE32, CTRL, field | bits});
        list.push_back({READ32, CTRL, rb});
    };
    v.clear();
    v.push_back({WRITE32, PAGE, page});
    v.push_back({READ32, PAGE, rb});
    if (kind == CYCLE_WRITE) {
        v.push_back({WRITE16, DATA, value});
        v.push_back({READ16, DATA, rb & 0xFFFFu});
        ctrl(v, 0x17000000);
        ctrl(v, 0x57000000);
        ctrl(v, 0x17000000);
        ctrl(v, 0x07000000);
        ctrl(v, 0);
    } else {
        ctrl(v, 0x16000000);
        ctrl(v, 0x36000000);
        v.push_back({READ16, DATA, value});
        ctrl(v, 0x16000000);
        ctrl(v, 0x06000000);
        ctrl(v, 0);
    }
    return v;
}

BusCycle decode(const std::vector<Access>& a)
{
    const BusCycle bad{CYCLE_MALFORMED, 0, 0};
    if (a.size() < 5 || a[0].op != WRITE32 || a[0].offset != PAGE) {
        return bad;
    }
    const CycleKind kind = a[2].op == WRITE16 ? CYCLE_WRITE : CYCLE_READ;
    const uint32_t page = a[0].value;
    const uint32_t field = a[kind == CYCLE_WRITE ? 4 : 2].value & 0x0001FFFEu;
    const uint16_t value = (uint16_t)(kind == CYCLE_WRITE ? a[2].value : a.size() > 6 ? a[6].value : 0);
    if (a != expected_cycle(kind, page, field, value)) {
        return bad;
    }
    return BusCycle{kind, page | field, value};
}

}  // namespace

void fake_reset()
{
    fake = FakeWindow();
    done.clear();
    pending.clear();
    view.clear();
    last_was_data_write = false;
}

const std::vector<BusCycle>& fake_cycles()
{
    view = done;
    if (!pending.empty()) {
        view.push_back(decode(pending));
    }
    return view;
}

uint32_t window_read32(uint32_t offset)
{
    record(READ32, offset, fake.readback);
    return fake.readback;
}

void window_write32(uint32_t offset, uint32_t value)
{
    if (offset == PAGE && !pending.empty()) {
        const BusCycle cycle = decode(pending);
        if (cycle.kind == CYCLE_WRITE) {
            fake.last_written = cycle.value;
        }
        done.push_back(cycle);
        pending.clear();
    }
    record(WRITE32, offset, value);
}

uint16_t window_read16(uint32_t offset)
{
    uint16_t value = (uint16_t)fake.readback;
    if (offset == DATA && !last_was_data_write) {
        fake.data_reads++;
        uint32_t address = 0;
        for (const Access& a : pending) {
            if (a.op == WRITE32) {
                address = a.offset == PAGE ? a.value : (address & 0x03FE0000u) | (a.value & 0x0001FFFEu);
            }
        }
        value = fake.script ? fake.script(DataRead{fake.data_reads, address, fake.last_written}) : 0;
    }
    record(READ16, offset, value);
    return value;
}

void window_write16(uint32_t offset, uint16_t value)
{
    record(WRITE16, offset, value);
}
