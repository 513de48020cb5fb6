// The safety checks of a write, their names and their lines.
#include "vkrcard/engine/write_checks.h"

#include "console/console.h"
#include "bitstream/bit_file.h"
#include "bitstream/sync.h"

#define CHECK_REASON_CHARS 1024

struct CheckText {
    const wchar_t* name;
    const char* key;
    bool forceable;
};

static const CheckText CHECK_TEXTS[WRITE_CHECK_COUNT] = {
    {L"failsafe region", "failsafe_region", true},
    {L"image size", "image_size", false},
    {L"file format", "file_format", false},
    {L"empty image", "empty_image", true},
    {L"container header", "container_header", true},
    {L"text encoding", "text_encoding", true},
    {L"sync word", "sync_word", true},
    {L"other region", "other_region", true},
    {L"byte form", "byte_form", true},
    {L"ID code", "id_code", true},
    {L"conversion", "conversion", false},
};

void checks_init(WriteChecks* pChecks, uint32_t region_bytes)
{
    *pChecks = WriteChecks{};
    pChecks->region_bytes = region_bytes;
}

void check_set(WriteChecks* pChecks, WriteCheck check, bool failed)
{
    pChecks->ran[check] = true;
    pChecks->failed[check] = failed;
}

void checks_on_file(WriteChecks* pChecks, bool failsafe, bool unparsed, bool too_large)
{
    check_set(pChecks, WRITE_CHECK_FAILSAFE, failsafe);
    check_set(pChecks, WRITE_CHECK_FILE_FORMAT, unparsed);
    if (!unparsed)
        check_set(pChecks, WRITE_CHECK_SIZE, too_large);
}

void check_other_region(WriteChecks* pChecks, bool other_boots)
{
    check_set(pChecks, WRITE_CHECK_OTHER_REGION, !other_boots);
}

void checks_against_card(WriteChecks* pChecks, const BitstreamFacts* pImage, bool raw, const BitstreamFacts* pOther,
                         BitstreamForm card_form)
{
    pChecks->image_form = pImage->sync.form;
    pChecks->card_form = card_form;
    check_set(pChecks, WRITE_CHECK_FORM, raw && pImage->sync.form != card_form);
    const BitstreamIdentity* pA = &pImage->identity;
    const BitstreamIdentity* pB = &pOther->identity;
    pChecks->image_idcode = pA->idcode;
    pChecks->card_idcode = pB->idcode;
    check_set(pChecks, WRITE_CHECK_ID_CODE, pA->recognised && pB->recognised && pA->has_idcode && pB->has_idcode &&
                                                pA->idcode != pB->idcode);
}

void check_conversion(WriteChecks* pChecks, const BitstreamFacts* pImage, bool raw, BitstreamForm card_form)
{
    const SyncFind* pSync = &pImage->sync;
    if (raw || pSync->result != SYNC_FOUND)
        return;
    pChecks->image_form = pSync->form;
    pChecks->card_form = card_form;
    pChecks->sync_offset = pSync->offset;
    const bool swapped = (((unsigned)pSync->form ^ (unsigned)card_form) & FORM_BYTE_SWAP) != 0;
    check_set(pChecks, WRITE_CHECK_CONVERSION, swapped && (pSync->offset & 1u) != 0);
}

void checks_on_image(WriteChecks* pChecks, const uint8_t* image, uint32_t length, bool has_sync)
{
    check_set(pChecks, WRITE_CHECK_EMPTY, length == 0);
    if (length == 0) {
        return;
    }
    check_set(pChecks, WRITE_CHECK_CONTAINER, bit_is_file(image, length));
    check_set(pChecks, WRITE_CHECK_TEXT, bitstream_is_text(image, length));
    check_set(pChecks, WRITE_CHECK_SYNC_WORD, !has_sync);
}

const wchar_t* check_failsafe_reason(void)
{
    return L"the failsafe region holds the image the card falls back to";
}

bool check_forceable(WriteCheck check) { return CHECK_TEXTS[check].forceable; }
const wchar_t* check_name(WriteCheck check) { return CHECK_TEXTS[check].name; }
const char* check_key(WriteCheck check) { return CHECK_TEXTS[check].key; }

void check_reason(const WriteChecks* pChecks, WriteCheck check, const wchar_t* path, const wchar_t* other,
                  wchar_t* text, size_t chars)
{
    switch (check) {
    case WRITE_CHECK_FAILSAFE:
        console_format(text, chars, L"%ls", check_failsafe_reason());
        break;
    case WRITE_CHECK_SIZE:
        if (pChecks->image_size == pChecks->file_size)
            console_format(text, chars, L"%ls holds %llu bytes, more than the %lu-byte region", path,
                           (unsigned long long)pChecks->file_size, (unsigned long)pChecks->region_bytes);
        else
            console_format(text, chars, L"%ls holds an image of %llu bytes (the file %llu bytes), more than the "
                           L"%lu-byte region", path, (unsigned long long)pChecks->image_size,
                           (unsigned long long)pChecks->file_size, (unsigned long)pChecks->region_bytes);
        break;
    case WRITE_CHECK_FILE_FORMAT:
        console_format(text, chars, L"%ls is a bitstream or Intel-hex file that does not parse", path);
        break;
    case WRITE_CHECK_EMPTY:
        console_format(text, chars, L"%ls is empty", path);
        break;
    case WRITE_CHECK_CONTAINER:
        console_format(text, chars, L"%ls is a bitstream file with a header, not a raw image", path);
        break;
    case WRITE_CHECK_TEXT:
        console_format(text, chars, L"%ls is text (Intel-hex or another encoding), not a raw image", path);
        break;
    case WRITE_CHECK_SYNC_WORD:
        if (pChecks->several_sync_forms)
            console_format(text, chars, L"%ls holds the sync word in more than one byte form in its first 4 KiB", path);
        else
            console_format(text, chars, L"%ls holds no sync word (AA 99 55 66, in any of its four byte forms) in its "
                           L"first 4 KiB", path);
        break;
    case WRITE_CHECK_OTHER_REGION:
        console_format(text, chars, L"the %ls region holds no sync word in its first 4 KiB, so %ls would leave the "
                       L"card with no bootable image", other, pChecks->erasing ? L"the erase" : L"an interrupted write");
        break;
    case WRITE_CHECK_FORM: {
        const uint8_t* pImage = bitstream_sync_bytes(pChecks->image_form);
        const uint8_t* pCard = bitstream_sync_bytes(pChecks->card_form);
        console_format(text, chars,
                       L"%ls is a raw image %ls (%02X %02X %02X %02X), and the card's form, that of the %ls "
                       L"region's image, is %ls (%02X %02X %02X %02X)",
                       path, bitstream_form_name(pChecks->image_form), (unsigned)pImage[0], (unsigned)pImage[1],
                       (unsigned)pImage[2], (unsigned)pImage[3], other, bitstream_form_name(pChecks->card_form),
                       (unsigned)pCard[0], (unsigned)pCard[1], (unsigned)pCard[2], (unsigned)pCard[3]);
        break;
    }
    case WRITE_CHECK_ID_CODE:
        console_format(text, chars, L"%ls is for ID code 0x%08lx, and the %ls region's image for ID code 0x%08lx", path,
                       (unsigned long)pChecks->image_idcode, other, (unsigned long)pChecks->card_idcode);
        break;
    case WRITE_CHECK_CONVERSION: {
        const uint8_t* pCard = bitstream_sync_bytes(pChecks->card_form);
        console_format(text, chars,
                       L"%ls holds its sync word at the odd offset 0x%lx, which swapping the bytes of each 16-bit "
                       L"word into the card's form, %ls (%02X %02X %02X %02X), would split over two words, so the "
                       L"region would hold no sync word",
                       path, (unsigned long)pChecks->sync_offset, bitstream_form_name(pChecks->card_form),
                       (unsigned)pCard[0], (unsigned)pCard[1], (unsigned)pCard[2], (unsigned)pCard[3]);
        break;
    }
    case WRITE_CHECK_COUNT:
        text[0] = L'\0';
        break;
    }
}

bool checks_refuse(const WriteChecks* pChecks, bool force)
{
    for (int i = 0; i < WRITE_CHECK_COUNT; i++) {
        if (pChecks->failed[i] && (!force || !check_forceable((WriteCheck)i))) {
            return true;
        }
    }
    return false;
}

void check_line_for(WriteCheck check, bool force, const wchar_t* reason, wchar_t* text, size_t chars)
{
    if (!check_forceable(check)) {
        console_format(text, chars, L"*** Refused by the %ls check: %ls", check_name(check), reason);
    } else if (!force) {
        console_format(text, chars, L"*** Refused by the %ls check: %ls; +force overrides it", check_name(check),
                       reason);
    } else {
        console_format(text, chars, L"Forced past the %ls check: %ls", check_name(check), reason);
    }
}

void check_line(const WriteChecks* pChecks, WriteCheck check, bool force, const wchar_t* path, const wchar_t* other,
                wchar_t* text, size_t chars)
{
    wchar_t reason[CHECK_REASON_CHARS];
    check_reason(pChecks, check, path, other, reason, CHECK_REASON_CHARS);
    check_line_for(check, force, reason, text, chars);
}

const char* check_outcome(const WriteChecks* pChecks, WriteCheck check, bool force)
{
    if (!pChecks->ran[check]) {
        return nullptr;
    }
    if (!pChecks->failed[check]) {
        return "passed";
    }
    return force && check_forceable(check) ? "forced" : "refused";
}
