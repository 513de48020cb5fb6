// make_info_flash: writes a 16 MiB flash file whose failsafe and default
// regions each hold a generated bitstream padded to SIZE bytes, the failsafe
// one ending in IPROG to the default region, for bench_info.sh.
// Usage: make_info_flash FILE SIZE
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/bitstreams.h"

#define REGION_BYTES 0x800000u

// One design of about size bytes: its frame data fills the rest.
static std::string design_of(uint32_t size, uint32_t seed, bool iprog)
{
    GenDesign design;
    design.seed = seed;
    design.frame_words = (size - 1024u) / 4u;
    design.iprog = iprog;
    std::string image = gen_bitstream(design);
    image.resize(size, '\xFF');
    return image;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_info_flash FILE SIZE\n");
        return 2;
    }
    const uint32_t size = (uint32_t)strtoul(argv[2], nullptr, 0);
    if (size < 4096u || size > REGION_BYTES) {
        fprintf(stderr, "SIZE must lie from 4096 to 8 MiB\n");
        return 2;
    }
    std::string flash(2u * REGION_BYTES, '\xFF');
    const std::string failsafe = design_of(size, 1, true);
    const std::string normal = design_of(size, 2, false);
    flash.replace(0, failsafe.size(), failsafe);
    flash.replace(REGION_BYTES, normal.size(), normal);
    FILE* pFile = fopen(argv[1], "wb");
    if (pFile == nullptr || fwrite(flash.data(), 1, flash.size(), pFile) != flash.size() || fclose(pFile) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
