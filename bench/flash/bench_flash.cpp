// Benchmark of the flash operations on the simulated card: erases, programs
// and verifies the whole default region with an 8 MiB image, the way the
// programming passes do, and reports the time taken and the register
// accesses per second.  Not a test: run it by hand.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "cardlib/cardlib.h"
#include "cardsim/cardsim.h"
#include "console/console.h"
#include "flash/flash.h"
#include "flash/flash_regs.h"
#include "flash/window.h"

#define BENCH_REGION_START  0x00800000u
#define BENCH_REGION_BYTES  0x00800000u  // 8 MiB
#define BENCH_FLASH_DEVICE  0u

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

// The block holding address, as the card reports it; 0 after a failure.
static uint32_t block_at(CardHandle card, uint32_t address, uint32_t* pStart)
{
    FlashBlockInfo block;
    memset(&block, 0, sizeof(block));
    if (CARDLIB_GetFlashBlockInfo(card, BENCH_FLASH_DEVICE, address, &block) != CARD_STATUS_OK ||
        block.size == 0) {
        return 0;
    }
    *pStart = (uint32_t)block.start;
    return (uint32_t)(block.start + block.size - address);
}

// Erase, program and verify passes over the region; returns the data errors,
// or UINT64_MAX when the card gave no block information.
static uint64_t run_passes(CardHandle card, const std::vector<uint8_t>& image)
{
    const uint32_t end = BENCH_REGION_START + BENCH_REGION_BYTES;
    uint32_t start = 0;

    flash_preamble();
    for (uint32_t address = BENCH_REGION_START; address < end;) {
        const uint32_t left = block_at(card, address, &start);
        if (left == 0) return UINT64_MAX;
        flash_erase_block(address);
        address += left;
    }
    for (uint32_t address = BENCH_REGION_START; address < end;) {
        const uint32_t left = block_at(card, address, &start);
        if (left == 0) return UINT64_MAX;
        const uint32_t count = left < end - address ? left : end - address;
        flash_program(&image[address - BENCH_REGION_START], start, address, count);
        address += count;
    }
    uint64_t errors = 0;
    for (uint32_t address = BENCH_REGION_START; address < end;) {
        const uint32_t left = block_at(card, address, &start);
        if (left == 0) return UINT64_MAX;
        const uint32_t count = left < end - address ? left : end - address;
        flash_verify(address, &image[address - BENCH_REGION_START], count, &errors);
        address += count;
    }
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

    const std::vector<uint8_t> image = make_image();
    CardsimCounters before, after;
    cardsim_get_counters(card, &before);
    const double t0 = seconds_now();
    const uint64_t errors = run_passes(card, image);
    const double elapsed = seconds_now() - t0;
    cardsim_get_counters(card, &after);
    CARDLIB_Close(card);

    const uint64_t accesses = after.accesses - before.accesses;
    console_print(L"region 0x%lx bytes at 0x%lx: %.3f s, %llu register accesses, %.1f million accesses/s\n",
                  (unsigned long)BENCH_REGION_BYTES, (unsigned long)BENCH_REGION_START, elapsed,
                  (unsigned long long)accesses, (double)accesses / elapsed / 1e6);
    console_print(L"data errors %llu, protocol violations %llu, erases %llu, programs %llu\n",
                  (unsigned long long)errors, (unsigned long long)(after.violations - before.violations),
                  (unsigned long long)(after.erases - before.erases),
                  (unsigned long long)(after.programs - before.programs));
    fflush(stdout);
    return errors == 0 && after.violations == before.violations ? 0 : 1;
}
