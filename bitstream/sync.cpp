// The four byte forms, their transforms and the sync word search.
#include "bitstream/sync.h"

#include <string.h>

static const uint8_t SYNC_WORDS[FORM_COUNT][BITSTREAM_SYNC_BYTES] = {
    {0xAA, 0x99, 0x55, 0x66},
    {0x55, 0x99, 0xAA, 0x66},
    {0x99, 0xAA, 0x66, 0x55},
    {0x99, 0x55, 0x66, 0xAA},
};

static const wchar_t* const FORM_NAMES[FORM_COUNT] = {
    L"as built",
    L"bits reversed in each byte",
    L"bytes swapped in each 16-bit word",
    L"bits reversed and bytes swapped",
};

static const char* const FORM_KEYS[FORM_COUNT] = {"as_built", "bits_reversed", "bytes_swapped", "both"};

// Indexed by the exclusive or of the two forms.
static const wchar_t* const TRANSFORM_NAMES[FORM_COUNT] = {
    L"",
    L"reversed the bits of each byte",
    L"swapped the bytes of each 16-bit word",
    L"reversed the bits of each byte and swapped the bytes of each 16-bit word",
};

const uint8_t* bitstream_sync_bytes(BitstreamForm form) { return SYNC_WORDS[form]; }
const wchar_t* bitstream_form_name(BitstreamForm form) { return FORM_NAMES[form]; }
const char* bitstream_form_key(BitstreamForm form) { return FORM_KEYS[form]; }

const wchar_t* bitstream_transform_name(BitstreamForm from, BitstreamForm to)
{
    return TRANSFORM_NAMES[(unsigned)from ^ (unsigned)to];
}

static uint8_t reverse_bits(uint8_t byte)
{
    byte = (uint8_t)(((byte & 0xF0u) >> 4) | ((byte & 0x0Fu) << 4));
    byte = (uint8_t)(((byte & 0xCCu) >> 2) | ((byte & 0x33u) << 2));
    byte = (uint8_t)(((byte & 0xAAu) >> 1) | ((byte & 0x55u) << 1));
    return byte;
}

uint32_t bitstream_converted_length(uint32_t length, BitstreamForm from, BitstreamForm to)
{
    const unsigned transform = (unsigned)from ^ (unsigned)to;
    return (transform & FORM_BYTE_SWAP) != 0 && length % 2 != 0 ? length + 1u : length;
}

uint32_t bitstream_convert(uint8_t* data, uint32_t length, BitstreamForm from, BitstreamForm to)
{
    const unsigned transform = (unsigned)from ^ (unsigned)to;
    const uint32_t converted = bitstream_converted_length(length, from, to);
    if (converted != length)
        data[length] = 0xFF;  // the erased byte that pairs with the last one
    if ((transform & FORM_BIT_REVERSE) != 0) {
        uint8_t table[256];
        for (unsigned i = 0; i < 256; i++)
            table[i] = reverse_bits((uint8_t)i);
        for (uint32_t i = 0; i < converted; i++)
            data[i] = table[data[i]];
    }
    if ((transform & FORM_BYTE_SWAP) != 0) {
        for (uint32_t i = 0; i + 1 < converted; i += 2) {
            const uint8_t first = data[i];
            data[i] = data[i + 1];
            data[i + 1] = first;
        }
    }
    return converted;
}

uint32_t bitstream_word_as_built(const uint8_t raw[4], BitstreamForm form)
{
    uint8_t bytes[4];
    memcpy(bytes, raw, sizeof(bytes));
    bitstream_convert(bytes, sizeof(bytes), form, FORM_AS_BUILT);
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

void bitstream_find_sync(const uint8_t* data, size_t length, SyncFind* pFind)
{
    *pFind = SyncFind{};
    const size_t head = length < BITSTREAM_HEAD_BYTES ? length : BITSTREAM_HEAD_BYTES;
    for (size_t offset = 0; offset + BITSTREAM_SYNC_BYTES <= head; offset++) {
        for (unsigned form = 0; form < FORM_COUNT; form++) {
            if ((form & FORM_BYTE_SWAP) != 0 && offset % 2 != 0)
                continue;
            if ((pFind->forms_seen & (1u << form)) != 0)
                continue;
            if (memcmp(data + offset, SYNC_WORDS[form], BITSTREAM_SYNC_BYTES) == 0) {
                pFind->forms_seen |= 1u << form;
                pFind->first[form] = (uint32_t)offset;
            }
        }
    }
    unsigned count = 0;
    for (unsigned form = 0; form < FORM_COUNT; form++) {
        if ((pFind->forms_seen & (1u << form)) != 0) {
            count++;
            pFind->form = (BitstreamForm)form;
            pFind->offset = pFind->first[form];
        }
    }
    pFind->result = count == 0 ? SYNC_NONE : count == 1 ? SYNC_FOUND : SYNC_SEVERAL_FORMS;
    if (pFind->result != SYNC_FOUND) {
        pFind->form = FORM_AS_BUILT;
        pFind->offset = 0;
    }
}

bool bitstream_find_sync_word(const uint8_t* data, size_t length, uint32_t* pOffset)
{
    SyncFind find;
    bitstream_find_sync(data, length, &find);
    if (find.result != SYNC_FOUND)
        return false;
    *pOffset = find.offset;
    return true;
}
