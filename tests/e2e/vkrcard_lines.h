// Builders of the lines vkrcard prints that rows of several tables expect,
// and the masks of what no row can know, so that each table states only
// what differs.
#pragma once

#include <stdint.h>

#include <regex>
#include <string>

#include "expected.h"

// The simulated card's flash as a card's line names it, with the default
// size of 0x1000000 bytes.
#define SIM_FLASH_TEXT "VKRSIM 512Mbit, 16384(0x4000) kiB"

// A card's line, as the simulated card describes card index; tail goes
// before the line end (", flash number …" as list shows it).
inline std::string card_line(unsigned index = 0, const std::string& model = "VKR-41A",
                             const std::string& flash = SIM_FLASH_TEXT, const std::string& tail = "")
{
    return "Card " + std::to_string(index) + ": " + model + ", bridge build date 12/18/2026 11:30:00, flash " + flash +
           tail + "\n";
}

// What no row can know: the run time of a summary line, and the projected
// card time with the read speed the survey measured.
inline std::string masked(const std::string& output)
{
    std::string text = std::regex_replace(output, std::regex("in [0-9]+\\.[0-9] s"), "in T s");
    text = std::regex_replace(text, std::regex("Projected card time [0-9]+\\.[0-9] s"), "Projected card time T s");
    text = std::regex_replace(text, std::regex("the survey's [0-9]+\\.[0-9] s"), "the survey's S s");
    return std::regex_replace(text, std::regex("at [0-9]+\\.[0-9]{2} MB/s"), "at R MB/s");
}

// The blocks of a region of the simulated card's default block size.
#define SIM_REGION_BLOCKS (REGION_SIZE / SIM_BLOCK)

// The lines of a write's compare, its execution and its summary.
inline std::string comparing(uint32_t first = DEFAULT_FIRST, const std::string& file = "image.bin")
{
    return "Comparing Flash " + hex(first) + " - " + hex(first + REGION_SIZE - 1) + " with " + file + "...\n";
}

inline std::string writing(uint32_t blocks, uint32_t first = DEFAULT_FIRST, uint32_t total = SIM_REGION_BLOCKS)
{
    return "Writing Flash " + hex(first) + " - " + hex(first + REGION_SIZE - 1) + ", " + std::to_string(blocks) +
           " of " + std::to_string(total) + " blocks...\n";
}

inline std::string summary(uint32_t skipped, uint32_t erased, uint32_t programmed, uint32_t total = SIM_REGION_BLOCKS)
{
    return std::to_string(total) + " blocks: " + std::to_string(skipped) + " skipped, " + std::to_string(erased) +
           " erased, " + std::to_string(programmed) + " programmed, in T s\n";
}

// "N bytes differ from the image, from 0x… to 0x…", as verify says it of
// a default region that holds flash where image is expected.
inline std::string differ(const std::string& flash, const std::string& image)
{
    uint64_t count = 0;
    uint32_t first = 0, last = 0;
    for (size_t i = 0; i < image.size(); i++) {
        if (flash[i] == image[i])
            continue;
        if (count++ == 0)
            first = DEFAULT_FIRST + (uint32_t)i;
        last = DEFAULT_FIRST + (uint32_t)i;
    }
    return std::to_string(count) + " bytes differ from the image, from " + hex(first) + " to " + hex(last);
}
