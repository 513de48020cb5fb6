// Builders of the texts vkrflash prints.
#include "expected.h"

#include <stdio.h>

const std::string PASSED = "PASSED             \n";

const std::string FAULT_TEXT = "Simulated fault injected";

const std::string HELP =
    "Usage: vkrflash [option ...] <.BIN file>\n"
    "\n"
    "<.BIN file> = specify binary bitstream file (.BIN)\n"
    "\n"
    "      Option     Type       Default  Meaning\n"
    "\n"
    " /h /? /help                         Show this help\n"
    "        /sdk   string                Specify base directory of VKR SDK\n"
    "     /bitdir   string                Specify bitstream directory\n"
    "      /index     uint             0  index of card to use\n"
    " -/+failsafe  boolean         FALSE  program failsafe image\n";

// Digits are lower case and unpadded, so zero gives "0x0"; the longest result, 18 characters and
// the terminator, fits the buffer.
std::string hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)value);
    return text;
}

std::string report()
{
    // 16384 kiB is 0x1000000 / 1024, so this text must change together with the simulated flash
    // size.
    return report("Current bridge build date: 12/18/2026 11:30:00 (0x12182026_11300000)\n",
                  "Flash type is VKRSIM 512Mbit, 16384(0x4000) kiB\n");
}

std::string report(const std::string& dateLine, const std::string& flashLine)
{
    return dateLine + flashLine;
}

std::string progress(uint64_t first, uint64_t step, unsigned count)
{
    std::string text;
    // A count of zero gives an empty string; the 64-bit step keeps the sum from wrapping at 32
    // bits.
    for (unsigned i = 0; i < count; i++)
        text += hex(first + i * step) + "\r";
    return text;
}

std::string block_steps(uint64_t first, uint32_t length, uint64_t block)
{
    std::string text;
    // The first step is first itself, even inside a block; later ones fall on block boundaries.
    // With first 0x810000, length 0x20000 and block 0x20000 it gives 0x810000, then 0x820000, and
    // stops at 0x840000. block must not be zero.
    for (uint64_t address = first; address < first + length; address = (address / block + 1) * block)
        text += hex(address) + "\r";
    return text;
}

static std::string range_line(const char* pVerb, uint32_t first, uint32_t last)
{
    return std::string(pVerb) + " Flash " + hex(first) + " - " + hex(last) + "...\n";
}

std::string erase_line(uint32_t first)
{
    // The printed end is inclusive: 0x800000 gives 0xffffff.
    return range_line("Erasing", first, first + REGION_SIZE - 1);
}

std::string program_line(uint32_t first, uint32_t length)
{
    // A length of zero would put the end one below first.
    return range_line("Programming", first, first + length - 1);
}

std::string verify_line(uint32_t first, uint32_t length)
{
    return range_line("Verifying", first, first + length - 1);
}

std::string erase_pass(uint32_t first, uint64_t block)
{
    // Erasing covers the whole region whatever the image length: 0x800000 / 0x20000 gives 64
    // steps. A block size that doesn't divide the region loses the remainder.
    return erase_line(first) + progress(first, block, (unsigned)(REGION_SIZE / block));
}

std::string mismatch(uint8_t expected, uint8_t actual, uint32_t index)
{
    char text[80];
    snprintf(text, sizeof(text), "*** expected 0x%02x actual 0x%02x index 0x%x\n", expected, actual, index);
    return text;
}

std::string passing_run(uint32_t first, uint32_t length, uint64_t block)
{
    // Program and verify step only through length, so 4096 bytes give one step each after the 64
    // erase steps.
    return erase_pass(first, block) + program_line(first, length) + block_steps(first, length, block) +
           verify_line(first, length) + block_steps(first, length, block) + PASSED;
}
