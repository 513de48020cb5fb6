// Fuzzes the bitstream module's parsers and its packet walk.  The first
// input byte picks the target and its setting, the rest is the file:
//   0: the bitstream file header;
//   1: Intel-hex text, the low bit of the byte's high half choosing the region;
//   2: the packet walk from the sync word found in the bytes (or from the
//      byte's high half as an offset), in the form the high half's low
//      bits give, through the payloads of several dies; then the CRC-32
//      of the bitstream's length.
// Each checks what a caller relies on: a header's fields inside the file,
// an image no larger than its region (and its capacity no more than the
// region and one byte), no word asked for outside the image, and every
// die listed lying inside the bitstream's length.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "bitstream/bit_file.h"
#include "bitstream/mcs_file.h"
#include "bitstream/packets.h"
#include "bitstream/sync.h"

static const McsRegion REGIONS[MCS_REGIONS] = {{0x000000u, 0x800000u}, {0x800000u, 0x800000u}};

static void fuzz_bit(const uint8_t* data, size_t size)
{
    BitHeader header;
    if (!bit_parse(data, size, &header))
        return;
    for (unsigned i = 0; i < BIT_TEXT_FIELDS; i++) {
        if ((uint64_t)header.texts[i].offset + header.texts[i].length + 1u > size ||
            data[header.texts[i].offset + header.texts[i].length] != 0)
            abort();
    }
    if ((uint64_t)header.payload_offset + header.payload_length != size)
        abort();
}

static void fuzz_mcs(const uint8_t* data, size_t size, unsigned chosen)
{
    McsImage image;
    const bool ok = mcs_parse(data, size, REGIONS, chosen, &image);
    if (!ok && image.pBytes != nullptr)
        abort();
    if (image.pBytes != nullptr) {
        if (image.length > REGIONS[chosen].bytes || image.capacity > REGIONS[chosen].bytes + 1u ||
            image.capacity < image.length + 1u)
            abort();
        volatile uint8_t last = image.pBytes[image.capacity - 1];
        (void)last;
    }
    free(image.pBytes);
}

struct Bounded {
    BitstreamBytes bytes;
};

static bool bounded_read(void* pContext, uint32_t offset, uint32_t* pWord)
{
    Bounded* pBounded = (Bounded*)pContext;
    if ((uint64_t)offset + 4u > pBounded->bytes.length)
        abort();  // the walk asked for a word outside the image
    return bitstream_read_memory(&pBounded->bytes, offset, pWord);
}

static void fuzz_packets(const uint8_t* data, size_t size, unsigned setting)
{
    SyncFind find;
    bitstream_find_sync(data, size, &find);
    uint32_t sync = find.result == SYNC_FOUND ? find.offset : setting;
    Bounded bounded = {{data, (uint32_t)size, find.result == SYNC_FOUND ? find.form : (BitstreamForm)(setting % 4u)}};
    BitstreamIdentity identity;
    bitstream_decode(sync, (uint32_t)size, bounded_read, &bounded, &identity);
    if (!identity.recognised)
        return;
    if (identity.length > size || identity.die_count < 1 || identity.die_count > BITSTREAM_MAX_DIES)
        abort();
    for (uint32_t i = 0; i < identity.die_count; i++) {
        const BitstreamDie* pDie = &identity.dies[i];
        if (pDie->end > identity.length || pDie->end <= pDie->sync_offset)
            abort();
    }
    (void)bitstream_crc32_memory(data, identity.length, bounded.bytes.form);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned target = data[0] % 3u;
    const unsigned setting = data[0] / 16u;
    // A copy of just the file's bytes, so that a read past them is caught.
    uint8_t* file = (uint8_t*)malloc(size - 1 == 0 ? 1 : size - 1);
    if (file == nullptr)
        return 0;
    for (size_t i = 1; i < size; i++)
        file[i - 1] = data[i];
    if (target == 0)
        fuzz_bit(file, size - 1);
    else if (target == 1)
        fuzz_mcs(file, size - 1, setting % 2u);
    else
        fuzz_packets(file, size - 1, setting);
    free(file);
    return 0;
}
