// bench_walk: the packet walk over streams of four dies of 1, 4 and 8 MiB,
// made in memory by the tests' generator: the words it reads (what the walk
// costs on the card, two bus reads a word), its processor time, and beside
// it the processor time of the CRC-32 of the stream's bytes, which reads
// them all.  The best of a few rounds is printed.
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "bitstream/packets.h"
#include "bitstream/sync.h"
#include "common/bitstreams.h"

#define BENCH_ROUNDS 5

static double cpu_seconds(void)
{
    return (double)clock() / CLOCKS_PER_SEC;
}

int main(void)
{
    const uint32_t sizes[] = {0x100000u, 0x400000u, 0x800000u};
    for (uint32_t size : sizes) {
        std::vector<GenDesign> dies(4);
        for (size_t i = 0; i < dies.size(); i++) {
            dies[i].idcode = 0x04B31093u + (uint32_t)i * 0x1000u;
            dies[i].frame_words = (size - 1024u) / 16u;
            dies[i].seed = (uint32_t)i + 1u;
        }
        GenDies where;
        std::string image = gen_dies(dies, &where);
        image.resize(size, '\xFF');
        SyncFind find;
        bitstream_find_sync((const uint8_t*)image.data(), image.size(), &find);
        double walk = 1e9, crc = 1e9;
        BitstreamIdentity identity = {};
        for (int round = 0; round < BENCH_ROUNDS; round++) {
            double started = cpu_seconds();
            for (int i = 0; i < 1000; i++)
                bitstream_decode_memory((const uint8_t*)image.data(), (uint32_t)image.size(), &find, &identity);
            const double seconds = (cpu_seconds() - started) / 1000.0;
            if (seconds < walk)
                walk = seconds;
            started = cpu_seconds();
            (void)bitstream_crc32_memory((const uint8_t*)image.data(), identity.length, FORM_AS_BUILT);
            const double crcSeconds = cpu_seconds() - started;
            if (crcSeconds < crc)
                crc = crcSeconds;
        }
        if (!identity.recognised || identity.die_count != dies.size() || identity.length != where.length) {
            fprintf(stderr, "identity not recognised\n");
            return 1;
        }
        printf("%lu MiB, %lu dies: walk reads %lu words in %.1f us; CRC-32 of %lu bytes %.4f s of processor time\n",
               (unsigned long)(size >> 20), (unsigned long)identity.die_count, (unsigned long)identity.words_read,
               walk * 1e6, (unsigned long)identity.length, crc);
    }
    return 0;
}
