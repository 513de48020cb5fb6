// A bitstream's facts, in memory and on the card, and their words.
#include "vkrcard/input/bitstream_facts.h"

#include <string.h>

#include "console/console.h"
#include "flash/flash.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"

// The walk reads a few words at each packet header and skips the data
// between, so a handful of short lines keeps its reads close to the words
// it asks for: a line is 16 bus reads, and the words of one header and its
// value, or of a die payload's start, mostly share one.
#define FACTS_CACHE_LINE_BYTES 32u
#define FACTS_CACHE_LINES      8u

void facts_of_image(const uint8_t* image, uint32_t length, BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    bitstream_find_sync(image, length, &pFacts->sync);
    if (pFacts->sync.result != SYNC_FOUND)
        return;
    bitstream_decode_memory(image, length, &pFacts->sync, &pFacts->identity);
    if (pFacts->identity.recognised) {
        pFacts->crc = bitstream_crc32_memory(image, pFacts->identity.length, pFacts->sync.form);
        pFacts->has_crc = true;
    }
}

// Bytes of the flash as the view shows them.
static void view_read(const FlashView* pView, uint32_t address, uint8_t* data, uint32_t count)
{
    while (count != 0) {
        const FlashRegion* pWritten = pView->pWritten;
        uint32_t part = count;
        if (pWritten != nullptr && address >= pWritten->first && address - pWritten->first < pWritten->bytes) {
            const uint32_t at = address - pWritten->first;
            if (pWritten->bytes - at < part)
                part = pWritten->bytes - at;
            for (uint32_t i = 0; i < part; i++)
                data[i] = at + i < pView->imageLength ? pView->image[at + i] : 0xFFu;
        } else {
            if (pWritten != nullptr && address < pWritten->first && pWritten->first - address < part)
                part = pWritten->first - address;
            flash_read_range(pView->pDevice, address, data, part);
        }
        address += part;
        data += part;
        count -= part;
    }
}

struct CacheLine {
    bool valid;
    uint32_t offset;    // of its first byte, from the source's first byte
    uint8_t bytes[FACTS_CACHE_LINE_BYTES];
};

// The bytes of the flash from first: the head from memory, the rest through
// the view, the walk's words through the cache.
struct FlashSource {
    const FlashView* pView;
    uint32_t first;
    uint32_t bytes;
    const uint8_t* head;
    uint32_t headBytes;
    BitstreamForm form;
    CacheLine lines[FACTS_CACHE_LINES];
    uint32_t nextLine;  // the one a miss replaces
};

static void read_source_bytes(void* pContext, uint32_t offset, uint8_t* data, uint32_t count)
{
    const FlashSource* pSource = (const FlashSource*)pContext;
    uint32_t fromHead = 0;
    if (offset < pSource->headBytes) {
        fromHead = pSource->headBytes - offset < count ? pSource->headBytes - offset : count;
        memcpy(data, pSource->head + offset, fromHead);
    }
    if (fromHead < count)
        view_read(pSource->pView, pSource->first + offset + fromHead, data + fromHead, count - fromHead);
}

static uint8_t cached_byte(FlashSource* pSource, uint32_t offset)
{
    if (offset < pSource->headBytes)
        return pSource->head[offset];
    const uint32_t base = offset & ~(FACTS_CACHE_LINE_BYTES - 1u);
    for (CacheLine& line : pSource->lines) {
        if (line.valid && line.offset == base)
            return line.bytes[offset - base];
    }
    CacheLine* pLine = &pSource->lines[pSource->nextLine];
    pSource->nextLine = (pSource->nextLine + 1u) % FACTS_CACHE_LINES;
    const uint32_t count = pSource->bytes - base < FACTS_CACHE_LINE_BYTES ? pSource->bytes - base
                                                                          : FACTS_CACHE_LINE_BYTES;
    memset(pLine->bytes, 0xFF, sizeof(pLine->bytes));
    view_read(pSource->pView, pSource->first + base, pLine->bytes, count);
    pLine->valid = true;
    pLine->offset = base;
    return pLine->bytes[offset - base];
}

static bool read_source_word(void* pContext, uint32_t offset, uint32_t* pWord)
{
    FlashSource* pSource = (FlashSource*)pContext;
    if (offset > pSource->bytes || pSource->bytes - offset < 4u)
        return false;
    uint8_t raw[4];
    for (uint32_t i = 0; i < 4u; i++)
        raw[i] = cached_byte(pSource, offset + i);
    *pWord = bitstream_word_as_built(raw, pSource->form);
    return true;
}

// The facts of the source, whose head is read.
static void facts_of_source(FlashSource* pSource, FactsCrc crc, BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    bitstream_find_sync(pSource->head, pSource->headBytes, &pFacts->sync);
    if (pFacts->sync.result != SYNC_FOUND)
        return;
    pSource->form = pFacts->sync.form;
    bitstream_decode(pFacts->sync.offset, pSource->bytes, read_source_word, pSource, &pFacts->identity);
    if (pFacts->identity.recognised && crc == FACTS_WITH_CRC) {
        pFacts->crc = bitstream_crc32(pFacts->identity.length, pFacts->sync.form, read_source_bytes, pSource);
        pFacts->has_crc = true;
    }
}

static void source_init(FlashSource* pSource, const FlashView* pView, uint32_t first, uint32_t bytes,
                        const uint8_t* head, uint32_t headBytes)
{
    *pSource = FlashSource{};
    pSource->pView = pView;
    pSource->first = first;
    pSource->bytes = bytes;
    pSource->head = head;
    pSource->headBytes = headBytes;
}

void facts_at_flash(const FlashView* pView, uint32_t first, uint32_t bytes, FactsCrc crc, BitstreamFacts* pFacts)
{
    uint8_t head[BITSTREAM_HEAD_BYTES];
    const uint32_t headBytes = bytes < BITSTREAM_HEAD_BYTES ? bytes : BITSTREAM_HEAD_BYTES;
    view_read(pView, first, head, headBytes);
    FlashSource source;
    source_init(&source, pView, first, bytes, head, headBytes);
    facts_of_source(&source, crc, pFacts);
}

void facts_of_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* head, FactsCrc crc,
                     BitstreamFacts* pFacts)
{
    const FlashView card = {pDevice, nullptr, nullptr, 0};
    FlashSource source;
    source_init(&source, &card, pRegion->first, pRegion->bytes, head, BITSTREAM_HEAD_BYTES);
    facts_of_source(&source, crc, pFacts);
}

void facts_of_card_region(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                          BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    if (!region_lies_in_flash(pRegion, flashSize))
        return;
    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pDevice, pRegion->first, head, sizeof(head));
    facts_of_region(pDevice, pRegion, head, FACTS_WITH_CRC, pFacts);
}

uint32_t facts_wbstar_flash_address(uint32_t wbstar)
{
    return (wbstar & WBSTAR_START_ADDR_MASK) * 2u;
}

void facts_form_text(BitstreamForm form, wchar_t* text, size_t chars)
{
    const uint8_t* sync = bitstream_sync_bytes(form);
    console_format(text, chars, L"%ls (%02X %02X %02X %02X)", bitstream_form_name(form), (unsigned)sync[0],
                   (unsigned)sync[1], (unsigned)sync[2], (unsigned)sync[3]);
}

void facts_sync_text(const SyncFind* pSync, wchar_t* text, size_t chars)
{
    if (pSync->result == SYNC_NONE) {
        console_format(text, chars, L"no sync word in the first %lu bytes", (unsigned long)BITSTREAM_HEAD_BYTES);
        return;
    }
    if (pSync->result == SYNC_SEVERAL_FORMS) {
        console_format(text, chars, L"the sync word in more than one form in the first %lu bytes",
                       (unsigned long)BITSTREAM_HEAD_BYTES);
        return;
    }
    wchar_t form[FACTS_TEXT_CHARS];
    facts_form_text(pSync->form, form, FACTS_TEXT_CHARS);
    console_format(text, chars, L"sync word %ls at offset 0x%lx", form, (unsigned long)pSync->offset);
}

// Appends to text.
template <typename... A>
static void append(wchar_t* text, size_t chars, ConsoleFormat<A...> format, A... args)
{
    const size_t used = wcslen(text);
    console_format(text + used, chars - used, format, args...);
}

void facts_idcodes_text(const BitstreamIdentity* pId, wchar_t* text, size_t chars)
{
    text[0] = L'\0';
    if (pId->die_count <= 1u) {
        if (pId->has_idcode)
            append(text, chars, L"ID code 0x%08lx", (unsigned long)pId->idcode);
        else
            append(text, chars, L"no ID code");
        return;
    }
    append(text, chars, L"ID codes");
    for (uint32_t i = 0; i < pId->die_count && i < BITSTREAM_MAX_DIES; i++) {
        const BitstreamDie* pDie = &pId->dies[i];
        append(text, chars, L"%ls ", i == 0 ? L"" : L",");
        if (pDie->has_idcode)
            append(text, chars, L"0x%08lx", (unsigned long)pDie->idcode);
        else
            append(text, chars, L"none");
        if (i == 0)
            append(text, chars, L" (checked)");
    }
}

void facts_identity_text(const BitstreamFacts* pFacts, wchar_t* text, size_t chars)
{
    const BitstreamIdentity* pId = &pFacts->identity;
    if (!pId->recognised) {
        console_format(text, chars, L"identity not recognised");
        return;
    }
    facts_idcodes_text(pId, text, chars);
    append(text, chars, L", length %lu (0x%lx)", (unsigned long)pId->length, (unsigned long)pId->length);
    if (pFacts->has_crc)
        append(text, chars, L", CRC-32 0x%08lx", (unsigned long)pFacts->crc);
    if (pId->has_crc_register)
        append(text, chars, L", CRC register 0x%08lx", (unsigned long)pId->crc_register);
    append(text, chars, L", %lu die%ls, %ls, %ls", (unsigned long)pId->die_count, pId->die_count == 1u ? L"" : L"s",
           pId->compressed ? L"compressed" : L"not compressed", pId->encrypted ? L"encrypted" : L"not encrypted");
    if (pId->has_iprog && pId->has_wbstar)
        append(text, chars, L", restarts from WBSTAR 0x%lx (flash 0x%lx)", (unsigned long)pId->wbstar,
               (unsigned long)facts_wbstar_flash_address(pId->wbstar));
    else if (pId->has_iprog)
        append(text, chars, L", restarts from WBSTAR, which it does not set");
}

static nlohmann::json die_json(const BitstreamDie* pDie)
{
    const nlohmann::json null = nullptr;
    return {{"sync_word_offset", pDie->sync_offset},
            {"end", pDie->end},
            {"idcode", pDie->has_idcode ? nlohmann::json(pDie->idcode) : null},
            {"crc_register", pDie->has_crc_register ? nlohmann::json(pDie->crc_register) : null},
            {"compressed", pDie->compressed},
            {"encrypted", pDie->decryption || pDie->has_iv}};
}

nlohmann::json facts_json(const BitstreamFacts* pFacts)
{
    const SyncFind* pSync = &pFacts->sync;
    const BitstreamIdentity* pId = &pFacts->identity;
    const bool found = pSync->result == SYNC_FOUND;
    nlohmann::json forms = nlohmann::json::array();
    for (unsigned form = 0; form < FORM_COUNT; form++) {
        if ((pSync->forms_seen & (1u << form)) != 0)
            forms.push_back({{"form", bitstream_form_key((BitstreamForm)form)}, {"offset", pSync->first[form]}});
    }
    nlohmann::json doc = {{"form", found ? nlohmann::json(bitstream_form_key(pSync->form)) : nlohmann::json(nullptr)},
                          {"sync_word_offset", found ? nlohmann::json(pSync->offset) : nlohmann::json(nullptr)},
                          {"sync_words", forms}};
    if (!found) {
        doc["identity"] = nullptr;
        return doc;
    }
    const nlohmann::json null = nullptr;
    const bool known = pId->recognised;
    nlohmann::json dies = nlohmann::json::array();
    for (uint32_t i = 0; known && i < pId->die_count && i < BITSTREAM_MAX_DIES; i++)
        dies.push_back(die_json(&pId->dies[i]));
    doc["identity"] = {
        {"recognised", known},
        {"idcode", known && pId->has_idcode ? nlohmann::json(pId->idcode) : null},
        {"length", known ? nlohmann::json(pId->length) : null},
        {"crc32", known && pFacts->has_crc ? nlohmann::json(pFacts->crc) : null},
        {"crc_register", known && pId->has_crc_register ? nlohmann::json(pId->crc_register) : null},
        {"compressed", known ? nlohmann::json(pId->compressed) : null},
        {"encrypted", known ? nlohmann::json(pId->encrypted) : null},
        {"die_count", known ? nlohmann::json(pId->die_count) : null},
        {"dies", dies},
        {"iprog", known && pId->has_iprog},
        {"iprog_offset", known && pId->has_iprog ? nlohmann::json(pId->iprog_offset) : null},
        {"wbstar", known && pId->has_wbstar ? nlohmann::json(pId->wbstar) : null},
        {"wbstar_flash_address",
         known && pId->has_wbstar ? nlohmann::json(facts_wbstar_flash_address(pId->wbstar)) : null}};
    return doc;
}

void facts_print(Report* pReport, const wchar_t* pLead, const BitstreamFacts* pFacts)
{
    if (pFacts->sync.result != SYNC_FOUND)
        return;
    wchar_t sync[FACTS_TEXT_CHARS], identity[FACTS_TEXT_CHARS];
    facts_sync_text(&pFacts->sync, sync, FACTS_TEXT_CHARS);
    facts_identity_text(pFacts, identity, FACTS_TEXT_CHARS);
    report_print(pReport, L"%ls: %ls; %ls\n", pLead, sync, identity);
}
