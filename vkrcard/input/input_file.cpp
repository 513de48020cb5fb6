// Loading and recognising the command's file.
#include "vkrcard/input/input_file.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "bitstream/bit_file.h"
#include "bitstream/mcs_file.h"
#include "console/visible.h"
#include "image/file_reason.h"
#include "image/image_file.h"
#include "vkrcard/output/report.h"
#include "vkrcard/commands/status.h"

#define FAULT_CHARS 512

// A header text in the visible form: each byte one character.
static std::wstring visible_text(const uint8_t* data, const BitText& text)
{
    std::wstring wide;
    for (uint32_t i = 0; i < text.length; i++)
        wide += (wchar_t)data[text.offset + i];
    wchar_t* pShown = visible_copy(wide.c_str());
    std::wstring shown = pShown != nullptr ? pShown : L"";
    free(pShown);
    return shown;
}

static void bit_fault_text(const BitHeader* pHeader, wchar_t* text, size_t chars)
{
    const wchar_t field[] = {L'\'', (wchar_t)pHeader->field, L'\'', L'\0'};
    const unsigned long at = (unsigned long)pHeader->fault_offset;
    switch (pHeader->fault) {
    case BIT_WRONG_KEY:
        console_format(text, chars, L"the %ls field does not begin at offset 0x%lx", field, at);
        break;
    case BIT_LENGTH_CUT:
        console_format(text, chars, L"the file ends inside the length of the %ls field at offset 0x%lx", field, at);
        break;
    case BIT_TEXT_OUTSIDE:
    case BIT_PAYLOAD_LENGTH:
        console_format(text, chars, L"the %ls field at offset 0x%lx gives %lu bytes of %ls, and %lu follow", field, at,
                       (unsigned long)pHeader->declared,
                       pHeader->fault == BIT_TEXT_OUTSIDE ? L"text" : L"bitstream", (unsigned long)pHeader->available);
        break;
    case BIT_NOT_TERMINATED:
        console_format(text, chars, L"the text of the %ls field at offset 0x%lx does not end with its one NUL", field,
                       at);
        break;
    case BIT_OK:
        text[0] = L'\0';
        break;
    }
}

static const wchar_t* mcs_fault_text(McsFault fault)
{
    switch (fault) {
    case MCS_NOT_A_RECORD: return L"not an Intel-hex record";
    case MCS_CHECKSUM: return L"the record's checksum is wrong";
    case MCS_RECORD_TYPE: return L"a record type other than 00 to 05";
    case MCS_BAD_END: return L"the end-of-file record carries data";
    case MCS_BAD_UPPER: return L"the upper-address record is not two bytes at address 0000";
    case MCS_CROSSES_64K: return L"the data record runs past the end of its 64 KiB segment";
    case MCS_BAD_SEGMENT: return L"the segment-address record is not two bytes at address 0000";
    case MCS_BAD_START: return L"the start-address record is not four bytes at address 0000";
    case MCS_SECOND_START: return L"a second start-address record";
    case MCS_OUTSIDE: return L"data outside both regions, beyond 0xffffff";
    case MCS_OVERLAP: return L"the data record overlaps data that an earlier record gave";
    case MCS_AFTER_END: return L"a line after the end-of-file record";
    case MCS_NO_END: return L"the file has no end-of-file record";
    case MCS_NO_MEMORY: return L"no memory for the region's image";
    case MCS_OK: break;
    }
    return L"";
}

// The payload of a bitstream file, moved to the front of the file's bytes.
static int32_t take_bit_file(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage)
{
    BitHeader header;
    if (!bit_parse(pImage->pBytes, pImage->length, &header)) {
        wchar_t fault[FAULT_CHARS];
        bit_fault_text(&header, fault, FAULT_CHARS);
        report_print(pRun->pReport, L"*** Refused: %ls is a bitstream file whose header does not parse: %ls\n",
                     pRun->pShown, fault);
        pRun->pReport->doc["file_format"] = "bit";
        return VKRCARD_EXIT_REFUSED;
    }
    const uint8_t* data = pImage->pBytes;
    report_print(pRun->pReport,
                 L"Bitstream file %ls: design \"%ls\", part \"%ls\", date %ls, time %ls, %lu (0x%lx) bytes of "
                 L"bitstream\n",
                 pRun->pShown, visible_text(data, header.texts[0]).c_str(), visible_text(data, header.texts[1]).c_str(),
                 visible_text(data, header.texts[2]).c_str(), visible_text(data, header.texts[3]).c_str(),
                 (unsigned long)header.payload_length, (unsigned long)header.payload_length);
    pRun->pReport->doc["bit_header"] = {{"design", utf8_of(visible_text(data, header.texts[0]).c_str())},
                                        {"part", utf8_of(visible_text(data, header.texts[1]).c_str())},
                                        {"date", utf8_of(visible_text(data, header.texts[2]).c_str())},
                                        {"time", utf8_of(visible_text(data, header.texts[3]).c_str())},
                                        {"payload_offset", header.payload_offset},
                                        {"payload_bytes", header.payload_length}};
    memmove(pImage->pBytes, pImage->pBytes + header.payload_offset, header.payload_length);
    pImage->length = header.payload_length;
    pImage->imageSize = header.payload_length;
    pImage->tooLarge = pImage->length > pRegion->bytes;
    return VKRCARD_EXIT_OK;
}

// The chosen region's image of an Intel-hex file, in place of its text.
static int32_t take_mcs_file(const CommandRun* pRun, const FlashRegion* pRegion, bool inspecting, InputImage* pImage)
{
    FlashRegion regions[MCS_REGIONS];
    region_choose(1, &regions[0]);
    region_choose(0, &regions[1]);
    const McsRegion spans[MCS_REGIONS] = {{regions[0].first, regions[0].bytes}, {regions[1].first, regions[1].bytes}};
    const unsigned chosen = pRun->failsafe != 0 ? 0u : 1u;
    const FlashRegion* pOther = &regions[1u - chosen];
    McsImage parsed;
    const bool ok = mcs_parse(pImage->pBytes, pImage->length, spans, chosen, &parsed);
    free(pImage->pBytes);
    pImage->pBytes = nullptr;
    pImage->length = 0;
    Report* pReport = pRun->pReport;
    if (!ok) {
        report_print(pReport, L"*** Refused: %ls, line %lu: %ls\n", pRun->pShown, (unsigned long)parsed.line,
                     mcs_fault_text(parsed.fault));
        return VKRCARD_EXIT_REFUSED;
    }
    pReport->doc["mcs"] = {{"lines", parsed.lines},
                           {"regions_with_data",
                            {{"failsafe", parsed.has_data[0]}, {"default", parsed.has_data[1]}}}};
    if (parsed.pBytes == nullptr) {
        if (parsed.has_data[1u - chosen])
            report_print(pReport, L"*** Refused: %ls holds data for the %ls region only, none for the %ls region\n",
                         pRun->pShown, pOther->pName, pRegion->pName);
        else
            report_print(pReport, L"*** Refused: %ls holds no data\n", pRun->pShown);
        return VKRCARD_EXIT_REFUSED;
    }
    pImage->pBytes = parsed.pBytes;
    pImage->length = parsed.length;
    report_print(pReport, L"Intel-hex file %ls: an image of %lu (0x%lx) bytes for the %ls region\n", pRun->pShown,
                 (unsigned long)parsed.length, (unsigned long)parsed.length, pRegion->pName);
    if (parsed.has_data[1u - chosen] && inspecting)
        report_print(pReport, L"%ls also holds data for the %ls region, which inspect %ls shows\n", pRun->pShown,
                     pOther->pName, chosen == 0 ? L"without +failsafe" : L"+failsafe");
    else if (parsed.has_data[1u - chosen])
        report_print(pReport, L"The %ls region's data in %ls was not used\n", pOther->pName, pRun->pShown);
    return VKRCARD_EXIT_OK;
}

// "*** Failed to load bitstream <file>: <reason> (the path tried: <full
// path>)": the reason in our own words, and the path as the system resolved
// it, which tells a wrong current folder from a wrong name.
static void print_load_failure(const CommandRun* pRun, const ImageLoad* pLoad)
{
    wchar_t reason[FAULT_CHARS];
    file_reason_text(pLoad->reason, pLoad->reasonCode, reason, FAULT_CHARS);
    wchar_t* pFull = file_full_path(pRun->pFile);
    wchar_t* pShown = pFull != nullptr ? visible_copy(pFull) : nullptr;
    report_print(pRun->pReport, L"*** Failed to load bitstream %ls: %ls (the path tried: %ls)\n", pRun->pShown, reason,
                 pShown != nullptr ? pShown : pRun->pShown);
    pRun->pReport->doc["file_failure"] = {{"reason", utf8_of(reason)},
                                          {"path", utf8_of(pShown != nullptr ? pShown : pRun->pShown)}};
    free(pShown);
    free(pFull);
}

static const char* format_key(FileFormat format)
{
    switch (format) {
    case FILE_FORMAT_BIT: return "bit";
    case FILE_FORMAT_MCS: return "mcs";
    case FILE_FORMAT_RAW: break;
    }
    return "raw";
}

static int32_t load_image(const CommandRun* pRun, const FlashRegion* pRegion, bool inspecting, InputImage* pImage)
{
    *pImage = InputImage{};
    ImageLoad load;
    const ImageLoadResult result = image_load(pRun->pFile, INPUT_FILE_LIMIT, &load);
    if (result == IMAGE_FAILED) {
        print_load_failure(pRun, &load);
        return VKRCARD_EXIT_FAILED;
    }
    pImage->fileSize = load.fileSize;
    pImage->imageSize = load.fileSize;
    if (result == IMAGE_TOO_LARGE) {
        pImage->tooLarge = true;
        return VKRCARD_EXIT_OK;
    }
    pImage->pBytes = load.pBytes;
    pImage->length = load.length;
    int32_t status = VKRCARD_EXIT_OK;
    if (bit_is_file(pImage->pBytes, pImage->length)) {
        pImage->format = FILE_FORMAT_BIT;
        status = take_bit_file(pRun, pRegion, pImage);
    } else if (bitstream_is_text(pImage->pBytes, pImage->length) && mcs_is_file(pImage->pBytes, pImage->length)) {
        pImage->format = FILE_FORMAT_MCS;
        status = take_mcs_file(pRun, pRegion, inspecting, pImage);
        pImage->imageSize = pImage->length;
    } else {
        pImage->tooLarge = pImage->length > pRegion->bytes;
    }
    pRun->pReport->doc["file_format"] = format_key(pImage->format);
    if (status != VKRCARD_EXIT_OK || pImage->tooLarge) {
        input_free_image(pImage);
        return status;
    }
    facts_of_image(pImage->pBytes, pImage->length, &pImage->facts);
    return VKRCARD_EXIT_OK;
}

int32_t input_load_image(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage)
{
    return load_image(pRun, pRegion, false, pImage);
}

int32_t input_inspect_image(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage)
{
    return load_image(pRun, pRegion, true, pImage);
}

void input_free_image(InputImage* pImage)
{
    free(pImage->pBytes);
    pImage->pBytes = nullptr;
    pImage->length = 0;
}

void input_print_facts(const CommandRun* pRun, const InputImage* pImage)
{
    pRun->pReport->doc["bitstream"] = facts_json(&pImage->facts);
    facts_print(pRun->pReport, pRun->pShown, &pImage->facts);
}

BitstreamForm input_card_form(const InputImage* pImage, const BitstreamFacts* pOther)
{
    if (pOther != nullptr && pOther->sync.result == SYNC_FOUND)
        return pOther->sync.form;
    return pImage->facts.sync.form;
}

bool input_convert_image(const CommandRun* pRun, InputImage* pImage, BitstreamForm form)
{
    const BitstreamForm from = pImage->facts.sync.form;
    if (pImage->format == FILE_FORMAT_RAW || pImage->facts.sync.result != SYNC_FOUND || from == form)
        return false;
    pImage->length = bitstream_convert(pImage->pBytes, pImage->length, from, form);
    wchar_t fromText[FACTS_TEXT_CHARS], toText[FACTS_TEXT_CHARS];
    facts_form_text(from, fromText, FACTS_TEXT_CHARS);
    facts_form_text(form, toText, FACTS_TEXT_CHARS);
    report_print(pRun->pReport, L"Converted the image of %ls from %ls to the card's form, %ls: %ls\n", pRun->pShown,
                 fromText, toText, bitstream_transform_name(from, form));
    facts_of_image(pImage->pBytes, pImage->length, &pImage->facts);
    pRun->pReport->doc["conversion"] = {{"from", bitstream_form_key(from)},
                                        {"to", bitstream_form_key(form)},
                                        {"image_bytes", pImage->length}};
    return true;
}
