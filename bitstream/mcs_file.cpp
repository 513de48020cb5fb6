// The strict Intel-hex parser.  Overlaps are found with a bitmap of the
// bytes given so far, kept in pages of 64 KiB of flash that are made only
// when a record first touches them; the chosen region's image grows to its
// last data byte.  Both therefore stay in proportion to the data given, at
// most the region's size and an eighth of the flash's.
#include "bitstream/mcs_file.h"

#include <stdlib.h>
#include <string.h>

#define MCS_PAGE_BYTES   0x10000u
#define MCS_PAGE_WORDS   (MCS_PAGE_BYTES / 64u)
#define MCS_RECORD_DATA  0x00u
#define MCS_RECORD_END   0x01u
#define MCS_RECORD_SEGMENT      0x02u
#define MCS_RECORD_START_SEGMENT 0x03u
#define MCS_RECORD_UPPER        0x04u
#define MCS_RECORD_START_LINEAR 0x05u
#define MCS_ERASED       0xFFu

bool mcs_is_file(const uint8_t* data, size_t length)
{
    return length > 0 && data[0] == ':';
}

// Hex digit values, 0xFF for anything else.
struct HexTable {
    uint8_t value[256];
};

static HexTable make_hex_table(void)
{
    HexTable table;
    memset(table.value, 0xFF, sizeof(table.value));
    for (unsigned i = 0; i < 10; i++)
        table.value['0' + i] = (uint8_t)i;
    for (unsigned i = 0; i < 6; i++) {
        table.value['A' + i] = (uint8_t)(10 + i);
        table.value['a' + i] = (uint8_t)(10 + i);
    }
    return table;
}

struct Parse {
    const McsRegion* regions;
    unsigned chosen;
    uint32_t span_first;        // the two regions' whole span, for the bitmap
    uint32_t span_pages;
    uint64_t** pages;           // a bitmap per 64 KiB page, or nullptr
    McsImage* pImage;
};

static void release(Parse* pParse)
{
    if (pParse->pages != nullptr) {
        for (uint32_t i = 0; i < pParse->span_pages; i++)
            free(pParse->pages[i]);
        free(pParse->pages);
    }
    pParse->pages = nullptr;
}

static int region_of(const Parse* pParse, uint32_t address)
{
    for (unsigned r = 0; r < MCS_REGIONS; r++) {
        if (address >= pParse->regions[r].first && address - pParse->regions[r].first < pParse->regions[r].bytes)
            return (int)r;
    }
    return -1;
}

// Marks the bytes given; MCS_OVERLAP when one was given before.
static McsFault mark(Parse* pParse, uint32_t address, uint32_t count)
{
    const uint32_t page = (address - pParse->span_first) / MCS_PAGE_BYTES;
    if (pParse->pages[page] == nullptr) {
        pParse->pages[page] = (uint64_t*)calloc(MCS_PAGE_WORDS, sizeof(uint64_t));
        if (pParse->pages[page] == nullptr)
            return MCS_NO_MEMORY;
    }
    uint64_t* bits = pParse->pages[page];
    const uint32_t start = (address - pParse->span_first) % MCS_PAGE_BYTES;
    for (uint32_t i = start; i < start + count; i++) {
        const uint64_t bit = (uint64_t)1 << (i % 64u);
        if ((bits[i / 64u] & bit) != 0)
            return MCS_OVERLAP;
        bits[i / 64u] |= bit;
    }
    return MCS_OK;
}

// Makes room in the image for offset + count bytes (and one more, for a
// conversion that pads an odd image), the new bytes erased.
static bool grow(McsImage* pImage, uint32_t end, uint32_t region_bytes)
{
    if (end + 1u <= pImage->capacity)
        return true;
    uint64_t capacity = pImage->capacity < 0x10000u ? 0x10000u : (uint64_t)pImage->capacity * 2u;
    while (capacity < (uint64_t)end + 1u)
        capacity *= 2u;
    if (capacity > (uint64_t)region_bytes + 1u)
        capacity = (uint64_t)region_bytes + 1u;
    uint8_t* pBytes = (uint8_t*)realloc(pImage->pBytes, (size_t)capacity);
    if (pBytes == nullptr)
        return false;
    memset(pBytes + pImage->capacity, MCS_ERASED, (size_t)capacity - pImage->capacity);
    pImage->pBytes = pBytes;
    pImage->capacity = (uint32_t)capacity;
    return true;
}

// The bytes of a data record that lie in one 64 KiB page of the flash.
static McsFault page_data(Parse* pParse, uint32_t address, const uint8_t* bytes, uint32_t count)
{
    // A page lies wholly in a region or outside both, as the regions' bounds
    // are whole pages.
    const int region = region_of(pParse, address);
    if (region < 0 || region_of(pParse, address + count - 1u) != region)
        return MCS_OUTSIDE;
    const McsFault marked = mark(pParse, address, count);
    if (marked != MCS_OK)
        return marked;
    McsImage* pImage = pParse->pImage;
    pImage->has_data[region] = true;
    if ((unsigned)region != pParse->chosen)
        return MCS_OK;
    const McsRegion* pRegion = &pParse->regions[region];
    const uint32_t offset = address - pRegion->first;
    if (!grow(pImage, offset + count, pRegion->bytes))
        return MCS_NO_MEMORY;
    memcpy(pImage->pBytes + offset, bytes, count);
    if (offset + count > pImage->length)
        pImage->length = offset + count;
    return MCS_OK;
}

// A data record's count bytes from address on, page by page.
static McsFault data_record(Parse* pParse, uint64_t address, const uint8_t* bytes, uint32_t count)
{
    if (address + count > (uint64_t)1 << 32)
        return MCS_OUTSIDE;
    while (count > 0) {
        const uint32_t at = (uint32_t)address;
        const uint32_t room = MCS_PAGE_BYTES - (at & (MCS_PAGE_BYTES - 1u));
        const uint32_t part = count < room ? count : room;
        const McsFault fault = page_data(pParse, at, bytes, part);
        if (fault != MCS_OK)
            return fault;
        address += part;
        bytes += part;
        count -= part;
    }
    return MCS_OK;
}

// Decodes one line (without its line end) into record fields.
struct Record {
    uint32_t count;
    uint32_t address;
    uint32_t type;
    uint8_t bytes[256 + 5];
};

static McsFault decode(const HexTable* pHex, const uint8_t* line, size_t length, Record* pRecord)
{
    if (length < 11 || line[0] != ':' || (length - 1) % 2 != 0)
        return MCS_NOT_A_RECORD;
    const size_t pairs = (length - 1) / 2;
    if (pairs > sizeof(pRecord->bytes))
        return MCS_NOT_A_RECORD;
    uint8_t sum = 0;
    for (size_t i = 0; i < pairs; i++) {
        const uint8_t high = pHex->value[line[1 + 2 * i]];
        const uint8_t low = pHex->value[line[2 + 2 * i]];
        if ((high | low) > 0x0F)
            return MCS_NOT_A_RECORD;
        pRecord->bytes[i] = (uint8_t)(high << 4 | low);
        sum = (uint8_t)(sum + pRecord->bytes[i]);
    }
    pRecord->count = pRecord->bytes[0];
    if (pairs != pRecord->count + 5u)
        return MCS_NOT_A_RECORD;
    if (sum != 0)
        return MCS_CHECKSUM;
    pRecord->address = (uint32_t)pRecord->bytes[1] << 8 | pRecord->bytes[2];
    pRecord->type = pRecord->bytes[3];
    return MCS_OK;
}

static bool fail(Parse* pParse, McsFault fault, uint32_t line)
{
    release(pParse);
    McsImage* pImage = pParse->pImage;
    free(pImage->pBytes);
    pImage->pBytes = nullptr;
    pImage->length = 0;
    pImage->capacity = 0;
    pImage->fault = fault;
    pImage->line = line;
    return false;
}

bool mcs_parse(const uint8_t* text, size_t length, const McsRegion regions[MCS_REGIONS], unsigned chosen,
               McsImage* pImage)
{
    *pImage = McsImage{};
    const HexTable hex = make_hex_table();
    Parse parse;
    parse.regions = regions;
    parse.chosen = chosen;
    parse.pImage = pImage;
    uint32_t first = regions[0].first, end = regions[0].first + regions[0].bytes;
    for (unsigned r = 1; r < MCS_REGIONS; r++) {
        if (regions[r].first < first)
            first = regions[r].first;
        if (regions[r].first + regions[r].bytes > end)
            end = regions[r].first + regions[r].bytes;
    }
    parse.span_first = first & ~(MCS_PAGE_BYTES - 1u);
    parse.span_pages = (end - parse.span_first + MCS_PAGE_BYTES - 1u) / MCS_PAGE_BYTES;
    parse.pages = (uint64_t**)calloc(parse.span_pages, sizeof(uint64_t*));
    if (parse.pages == nullptr)
        return fail(&parse, MCS_NO_MEMORY, 0);

    uint32_t base = 0;          // from the last 02 or 04 record
    bool segmented = false;     // that record was an 02
    bool started = false;       // a start-address record was seen
    bool ended = false;
    uint32_t line = 0;
    size_t at = 0;
    while (at < length) {
        line++;
        const uint8_t* pLine = text + at;
        const uint8_t* pEnd = (const uint8_t*)memchr(pLine, '\n', length - at);
        size_t lineLength = pEnd != nullptr ? (size_t)(pEnd - pLine) : length - at;
        at += lineLength + (pEnd != nullptr ? 1 : 0);
        if (lineLength > 0 && pLine[lineLength - 1] == '\r')
            lineLength--;
        if (ended) {
            if (lineLength != 0)
                return fail(&parse, MCS_AFTER_END, line);
            continue;
        }
        Record record;
        const McsFault decoded = decode(&hex, pLine, lineLength, &record);
        if (decoded != MCS_OK)
            return fail(&parse, decoded, line);
        McsFault fault = MCS_OK;
        switch (record.type) {
        case MCS_RECORD_DATA:
            if (segmented && record.address + record.count > MCS_PAGE_BYTES)
                fault = MCS_CROSSES_64K;
            else
                fault = data_record(&parse, (uint64_t)base + record.address, record.bytes + 4, record.count);
            break;
        case MCS_RECORD_END:
            if (record.count != 0)
                fault = MCS_BAD_END;
            ended = true;
            break;
        case MCS_RECORD_UPPER:
            if (record.count != 2 || record.address != 0)
                fault = MCS_BAD_UPPER;
            base = ((uint32_t)record.bytes[4] << 8 | record.bytes[5]) << 16;
            segmented = false;
            break;
        case MCS_RECORD_SEGMENT:
            if (record.count != 2 || record.address != 0)
                fault = MCS_BAD_SEGMENT;
            base = ((uint32_t)record.bytes[4] << 8 | record.bytes[5]) << 4;
            segmented = true;
            break;
        case MCS_RECORD_START_SEGMENT:
        case MCS_RECORD_START_LINEAR:
            if (record.count != 4 || record.address != 0)
                fault = MCS_BAD_START;
            else if (started)
                fault = MCS_SECOND_START;
            started = true;
            break;
        default:
            fault = MCS_RECORD_TYPE;
            break;
        }
        if (fault != MCS_OK)
            return fail(&parse, fault, line);
    }
    if (!ended)
        return fail(&parse, MCS_NO_END, line);
    release(&parse);
    pImage->lines = line;
    return true;
}
