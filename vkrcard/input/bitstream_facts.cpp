// A bitstream's facts, in memory and on the card, and their words.
#include "vkrcard/input/bitstream_facts.h"

#include <string.h>

#include <zlib.h>

#include "console/console.h"
#include "flash/flash.h"
#include "vkrcard/card/region.h"
#include "vkrcard/output/report.h"

#define FACTS_CRC_CHUNK 0x1000u

// Raw bytes of the image: count bytes from offset into data.
typedef void (*ReadBytes)(void* pContext, uint32_t offset, uint8_t* data, uint32_t count);

// The CRC-32 of the image's first length bytes taken in the as-built form,
// so that one design shows one CRC in every form.  A form that swaps bytes
// has its sync word, and so the length, at an even offset; chunks start
// even, so each converts by itself.
static uint32_t crc_as_built(uint32_t length, BitstreamForm form, ReadBytes read, void* pContext)
{
    uint8_t chunk[FACTS_CRC_CHUNK + 1];
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint32_t at = 0; at < length; at += FACTS_CRC_CHUNK) {
        const uint32_t count = length - at < FACTS_CRC_CHUNK ? length - at : FACTS_CRC_CHUNK;
        read(pContext, at, chunk, count);
        bitstream_convert(chunk, count, form, FORM_AS_BUILT);
        crc = crc32(crc, chunk, count);
    }
    return (uint32_t)crc;
}

static void read_memory_bytes(void* pContext, uint32_t offset, uint8_t* data, uint32_t count)
{
    const BitstreamBytes* pBytes = (const BitstreamBytes*)pContext;
    memcpy(data, pBytes->data + offset, count);
}

void facts_of_image(const uint8_t* image, uint32_t length, BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    bitstream_find_sync(image, length, &pFacts->sync);
    if (pFacts->sync.result != SYNC_FOUND)
        return;
    bitstream_decode_memory(image, length, &pFacts->sync, &pFacts->identity);
    if (pFacts->identity.recognised) {
        BitstreamBytes bytes = {image, length, pFacts->sync.form};
        pFacts->crc = crc_as_built(pFacts->identity.length, pFacts->sync.form, read_memory_bytes, &bytes);
    }
}

// The region on the card: the head from memory, the rest from the flash.
struct RegionSource {
    const FlashDevice* pDevice;
    const FlashRegion* pRegion;
    const uint8_t* head;
    BitstreamForm form;
};

static void read_region_bytes(void* pContext, uint32_t offset, uint8_t* data, uint32_t count)
{
    const RegionSource* pSource = (const RegionSource*)pContext;
    uint32_t fromHead = 0;
    if (offset < BITSTREAM_HEAD_BYTES) {
        fromHead = BITSTREAM_HEAD_BYTES - offset < count ? BITSTREAM_HEAD_BYTES - offset : count;
        memcpy(data, pSource->head + offset, fromHead);
    }
    if (fromHead < count)
        flash_read_range(pSource->pDevice, pSource->pRegion->first + offset + fromHead, data + fromHead, count - fromHead);
}

static bool read_region_word(void* pContext, uint32_t offset, uint32_t* pWord)
{
    const RegionSource* pSource = (const RegionSource*)pContext;
    if (offset > pSource->pRegion->bytes || pSource->pRegion->bytes - offset < 4u)
        return false;
    uint8_t raw[4];
    read_region_bytes(pContext, offset, raw, sizeof(raw));
    *pWord = bitstream_word_as_built(raw, pSource->form);
    return true;
}

void facts_of_region(const FlashDevice* pDevice, const FlashRegion* pRegion, const uint8_t* head,
                     BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    bitstream_find_sync(head, BITSTREAM_HEAD_BYTES, &pFacts->sync);
    if (pFacts->sync.result != SYNC_FOUND)
        return;
    RegionSource source = {pDevice, pRegion, head, pFacts->sync.form};
    bitstream_decode(pFacts->sync.offset, pRegion->bytes, read_region_word, &source, &pFacts->identity);
    if (pFacts->identity.recognised)
        pFacts->crc = crc_as_built(pFacts->identity.length, pFacts->sync.form, read_region_bytes, &source);
}

void facts_of_card_region(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                          BitstreamFacts* pFacts)
{
    *pFacts = BitstreamFacts{};
    if (!region_lies_in_flash(pRegion, flashSize))
        return;
    uint8_t head[BITSTREAM_HEAD_BYTES];
    flash_read_range(pDevice, pRegion->first, head, sizeof(head));
    facts_of_region(pDevice, pRegion, head, pFacts);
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

void facts_identity_text(const BitstreamFacts* pFacts, wchar_t* text, size_t chars)
{
    const BitstreamIdentity* pId = &pFacts->identity;
    if (!pId->recognised) {
        console_format(text, chars, L"identity not recognised");
        return;
    }
    wchar_t idcode[32];
    if (pId->has_idcode)
        console_format(idcode, 32, L"ID code 0x%08lx", (unsigned long)pId->idcode);
    else
        console_format(idcode, 32, L"no ID code");
    wchar_t restart[64] = L"";
    if (pId->has_iprog && pId->has_wbstar)
        console_format(restart, 64, L", restarts from WBSTAR 0x%lx", (unsigned long)pId->wbstar);
    else if (pId->has_iprog)
        console_format(restart, 64, L", restarts from WBSTAR, which it does not set");
    console_format(text, chars, L"%ls, length %lu (0x%lx), CRC-32 0x%08lx%ls", idcode, (unsigned long)pId->length,
                   (unsigned long)pId->length, (unsigned long)pFacts->crc, restart);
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
    doc["identity"] = {
        {"recognised", pId->recognised},
        {"idcode", pId->recognised && pId->has_idcode ? nlohmann::json(pId->idcode) : null},
        {"length", pId->recognised ? nlohmann::json(pId->length) : null},
        {"crc32", pId->recognised ? nlohmann::json(pFacts->crc) : null},
        {"iprog", pId->recognised && pId->has_iprog},
        {"iprog_offset", pId->recognised && pId->has_iprog ? nlohmann::json(pId->iprog_offset) : null},
        {"wbstar", pId->recognised && pId->has_wbstar ? nlohmann::json(pId->wbstar) : null}};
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
