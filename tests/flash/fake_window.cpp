// The recording fake of the window accessors (see fake_window.h).
#include "flash/fake_window.h"

#include "flash/clock.h"
#include "flash/window.h"

// Stands in for the window accessors: each access joins a pending group, moves the fake clock on
// and, if wanted, goes into a full list. A 32-bit write to PAGE closes the group before it, which
// is decoded by rebuilding the exact sequence its bus cycle should have and comparing the two.
// Only then does a write cycle's word become last_written, so the script that answers a data read
// sees the last command already completed. The state is global, so fake_reset has to run between
// tests or cycles and counts carry over.
FakeWindow fake;

namespace {

const uint32_t CTRL = 0x40, PAGE = 0x44, DATA = 0x48;
// Two page accesses, the data write with its read-back and five control writes with theirs make
// 14; a read cycle has 13.
const size_t CYCLE_MAX = 14;  // accesses of a write cycle, the longer one

// Plain arrays rather than containers on the per-access path: runs of a
// million cycles stay quick in unoptimised sanitizer builds.
std::vector<BusCycle> done;     // cycles ended by the next page write
Access pending[CYCLE_MAX];      // accesses since the latest page write
size_t pending_count = 0;
bool pending_overflow = false;
std::vector<BusCycle> view;
bool last_was_data_write = false;

void record(AccessOp op, uint32_t offset, uint32_t value)
{
    const Access access{op, offset, value};
    fake.clock_ns += fake.access_ns;
    if (fake.keep_accesses) {
        fake.accesses.push_back(access);
    }
    if (pending_count < CYCLE_MAX) {
        pending[pending_count++] = access;
    } else {
        pending_overflow = true;
    }
    // Marks a DATA read that follows at once as this write's read-back, which window_read16
    // neither counts nor passes to the script.
    last_was_data_write = op == WRITE16 && offset == DATA;
}

// Fills out with the exact accesses of one cycle, as the bridge needs them,
// and returns their number.
size_t expected_cycle(CycleKind kind, uint32_t page, uint32_t field, uint16_t value, Access* out)
{
    const uint32_t rb = fake.readback;
    size_t n = 0;
    auto ctrl = [&](uint32_t bits) {
        out[n++] = {WRITE32, CTRL, field | bits};
        out[n++] = {READ32, CTRL, rb};
    };
    out[n++] = {WRITE32, PAGE, page};
    out[n++] = {READ32, PAGE, rb};
    if (kind == CYCLE_WRITE) {
        out[n++] = {WRITE16, DATA, value};
        // A 16-bit read-back carries the low half of the pattern, 0x5A5A by default.
        out[n++] = {READ16, DATA, rb & 0xFFFFu};
        ctrl(0x17000000);
        ctrl(0x57000000);
        ctrl(0x17000000);
        ctrl(0x07000000);
        ctrl(0);
    } else {
        ctrl(0x16000000);
        ctrl(0x36000000);
        out[n++] = {READ16, DATA, value};
        ctrl(0x16000000);
        ctrl(0x06000000);
        ctrl(0);
    }
    return n;
}

BusCycle decode_pending()
{
    const BusCycle bad{CYCLE_MALFORMED, 0, 0};
    const Access* a = pending;
    // The read branch below indexes a[6], so a shorter group is refused first. After an overflow
    // the array lacks some accesses and cannot be judged.
    if (pending_overflow || pending_count < 7 || a[0].op != WRITE32 || a[0].offset != PAGE) {
        return bad;
    }
    const CycleKind kind = a[2].op == WRITE16 ? CYCLE_WRITE : CYCLE_READ;
    const uint32_t page = a[0].value;
    // Page, field and word come from single accesses; comparing with the sequence rebuilt from
    // them catches a field that changes between control writes.
    const uint32_t field = a[kind == CYCLE_WRITE ? 4 : 2].value & 0x0001FFFEu;
    const uint16_t value = (uint16_t)a[kind == CYCLE_WRITE ? 2 : 6].value;
    Access expected[CYCLE_MAX];
    const size_t n = expected_cycle(kind, page, field, value, expected);
    if (n != pending_count) {
        return bad;
    }
    for (size_t i = 0; i < n; i++) {
        if (!(a[i] == expected[i])) {
            return bad;
        }
    }
    return BusCycle{kind, page | field, value};
}

void clear_pending()
{
    pending_count = 0;
    pending_overflow = false;
}

}  // namespace

void fake_reset()
{
    fake = FakeWindow();
    done.clear();
    clear_pending();
    view.clear();
    last_was_data_write = false;
}

const std::vector<BusCycle>& fake_cycles()
{
    // Callers share this one vector, so a later call changes what an earlier reference shows.
    view = done;
    if (pending_count > 0) {
        view.push_back(decode_pending());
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
    if (offset == PAGE && pending_count > 0) {
        const BusCycle cycle = decode_pending();
        if (cycle.kind == CYCLE_WRITE) {
            fake.last_written = cycle.value;
        }
        done.push_back(cycle);
        if (cycle.kind == CYCLE_WRITE && fake.on_write) {
            fake.on_write(cycle);
        }
        clear_pending();
    }
    record(WRITE32, offset, value);
}

uint16_t window_read16(uint32_t offset)
{
    uint16_t value = (uint16_t)fake.readback;
    if (offset == DATA && !last_was_data_write) {
        fake.data_reads++;
        uint32_t address = 0;
        for (size_t i = 0; i < pending_count; i++) {
            const Access& a = pending[i];
            if (a.op == WRITE32) {
                // A page write sets the address; a later 32-bit write replaces bits 1 to 16. Page
                // 0x820000, then control 0x36000100, gives 0x820100.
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

uint64_t flash_clock_ns(void)
{
    return fake.clock_ns;
}
