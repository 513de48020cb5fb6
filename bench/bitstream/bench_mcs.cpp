// bench_mcs: the processor time of parsing an Intel-hex file of a full
// 8 MiB default-region image (16 data bytes a record, CRLF: about 23 MB of
// text), converting its image from the bit-reversed form to the as-built
// one, and finding its sync word and identity.  The file is made in memory
// by the tests' generator; the best of a few rounds is printed.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "bitstream/mcs_file.h"
#include "bitstream/packets.h"
#include "bitstream/sync.h"
#include "common/bitstreams.h"

#define BENCH_REGION_BYTES 0x800000u
#define BENCH_ROUNDS 5

static double cpu_seconds(void)
{
    return (double)clock() / CLOCKS_PER_SEC;
}

int main(void)
{
    GenDesign design;
    design.frame_words = (BENCH_REGION_BYTES - 256u) / 4u;
    design.trailing_noops = 0;
    std::string image = gen_bitstream(design);
    image.resize(BENCH_REGION_BYTES, '\xFF');
    const std::string text = gen_mcs_file(gen_in_form(image, FORM_BITS_REVERSED), 0x800000u);
    const McsRegion regions[MCS_REGIONS] = {{0x000000u, BENCH_REGION_BYTES}, {0x800000u, BENCH_REGION_BYTES}};

    double best = 1e9;
    for (int round = 0; round < BENCH_ROUNDS; round++) {
        const double started = cpu_seconds();
        McsImage parsed;
        if (!mcs_parse((const uint8_t*)text.data(), text.size(), regions, 1, &parsed)) {
            fprintf(stderr, "parse failed at line %lu\n", (unsigned long)parsed.line);
            return 1;
        }
        SyncFind find;
        bitstream_find_sync(parsed.pBytes, parsed.length, &find);
        const uint32_t length = bitstream_convert(parsed.pBytes, parsed.length, find.form, FORM_AS_BUILT);
        find.form = FORM_AS_BUILT;
        BitstreamIdentity identity;
        bitstream_decode_memory(parsed.pBytes, length, &find, &identity);
        const double seconds = cpu_seconds() - started;
        if (seconds < best)
            best = seconds;
        if (!identity.recognised || identity.idcode != design.idcode) {
            fprintf(stderr, "identity not recognised\n");
            return 1;
        }
        free(parsed.pBytes);
    }
    printf("Intel-hex of %lu bytes (%lu bytes of text): parse, convert and decode %.3f s of processor time\n",
           (unsigned long)BENCH_REGION_BYTES, (unsigned long)text.size(), best);
    return 0;
}
