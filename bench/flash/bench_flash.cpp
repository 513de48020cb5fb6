// Benchmark of the flash operations on the simulated card: erases, programs
// and verifies the whole default region with an 8 MiB image through the
// programming passes that the tool ships, and reports the time taken, the
// register accesses per second and the time the same run would take on a
// card with the default timing.  Not a test: run it by hand.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "cardlib/cardlib.h"
#include "cardsim/cardsim.h"
#include "cardsim/settings.h"
#include "console/console.h"
#include "flash/device.h"
#include "flash/flash_regs.h"
#include "flash/window.h"
#include "session/card.h"
#include "vkrflash/passes.h"

#define BENCH_REGION_START  REGION_DEFAULT_FIRST
#define BENCH_REGION_BYTES  REGION_BYTES  // 8 MiB

static double seconds_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// A pseudo-random pattern with no 0xFF runs, so every word really is
// programmed; four bytes per step keep its making out of the figures.
static std::vector<uint8_t> make_image(void)
{
    std::vector<uint8_t> image(BENCH_REGION_BYTES);
    uint32_t x = 0x12345678u;
    for (size_t i = 0; i < image.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        memcpy(&image[i], &x, 4);
    }
    return image;
}

// The passes the tool ships, without their progress texts; returns the
// data errors, or UINT64_MAX when the passes stopped on a failure of their
// own (a block record refused or not given).
static uint64_t run_passes(const std::vector<uint8_t>& image)
{
    FlashRegion region;
    region_choose(0, &region);
    FlashDevice device;
    flash_assume(&device, FLASH_WAIT_BY_POLLS);  // as vkrflash's session assumes it
    uint64_t errors = 0;
    if (program_region(&device, &region, image.data(), (uint32_t)image.size(), REGION_REPORT_QUIET,
                       &errors) != 0 &&
        errors == 0)
        return UINT64_MAX;
    return errors;
}

int main(void)
{
    // The flash answers ready at once: the figure is the cost of the
    // accesses themselves, not of simulated busy time.
    setenv("VKRSIM_BUSY_POLLS", "0", 1);

    CardHandle card = 0;
    CardStatus status = CARDLIB_Open(0, &card);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to open the simulated card: 0x%lx\n", (unsigned long)status);
        return 1;
    }
    void* pWindow = nullptr;
    status = CARDLIB_MapWindow(card, WINDOW_INDEX, 0, WINDOW_BYTES, &pWindow);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to map the window: 0x%lx\n", (unsigned long)status);
        CARDLIB_Close(card);
        return 1;
    }
    window_base = static_cast<decltype(window_base)>(pWindow);
    card_handle = card;

    const std::vector<uint8_t> image = make_image();
    CardsimCounters before, after;
    cardsim_get_counters(card, &before);
    const double t0 = seconds_now();
    const uint64_t errors = run_passes(image);
    const double elapsed = seconds_now() - t0;
    cardsim_get_counters(card, &after);
    CARDLIB_Close(card);
    card_handle = 0;

    const uint64_t accesses = after.accesses - before.accesses;
    console_print(L"region 0x%lx bytes at 0x%lx: %.3f s, %llu register accesses, %.1f million accesses/s\n",
                  (unsigned long)BENCH_REGION_BYTES, (unsigned long)BENCH_REGION_START, elapsed,
                  (unsigned long long)accesses, (double)accesses / elapsed / 1e6);
    console_print(L"data errors %llu, protocol violations %llu, erases %llu, programs %llu\n",
                  (unsigned long long)errors, (unsigned long long)(after.violations - before.violations),
                  (unsigned long long)(after.erases - before.erases),
                  (unsigned long long)(after.programs - before.programs));
    // On a real card the time is the card's: every access crosses the bus,
    // and the device is busy erasing and programming.  With the default
    // times the card's clock counts both; the polls that would fill the
    // busy periods are replaced by its jump to their ends.
    const double bus_s = (double)(after.reads - before.reads) * SETTINGS_DEFAULT_READ_NS * 1e-9 +
                         (double)(after.writes - before.writes) * SETTINGS_DEFAULT_WRITE_NS * 1e-9;
    const double erase_s = (double)(after.busy_erase_ns - before.busy_erase_ns) * 1e-9;
    const double program_s = (double)(after.busy_program_ns - before.busy_program_ns) * 1e-9;
    console_print(L"projected on a card with the default timing: %.1f s (bus %.1f s, erase busy %.1f s, "
                  L"program busy %.1f s; card clock %.1f s), processor %.3f s\n",
                  bus_s + erase_s + program_s, bus_s, erase_s, program_s,
                  (double)(after.modelled_ns - before.modelled_ns) * 1e-9, elapsed);
    fflush(stdout);
    return errors == 0 && after.violations == before.violations ? 0 : 1;
}
