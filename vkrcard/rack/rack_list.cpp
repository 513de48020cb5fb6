// Reading /cards and naming read's files per card.
#include "vkrcard/rack/rack_list.h"

#include <wctype.h>

#include "console/console.h"

#define RACK_INDEX_DIGITS 2u   // "15"

static bool is_decimal(const std::wstring& text)
{
    if (text.empty() || text.size() > RACK_INDEX_DIGITS)
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

static bool is_flash_number(const std::wstring& text)
{
    if (text.size() != RACK_FLASH_NUMBER_DIGITS)
        return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

// An index of 0 to 15 from the decimal text; false for anything else.
static bool read_index(const std::wstring& text, uint32_t* pIndex)
{
    if (!is_decimal(text))
        return false;
    uint32_t value = 0;
    for (wchar_t c : text)
        value = value * 10u + (uint32_t)(c - L'0');
    if (value > RACK_MAX_INDEX)
        return false;
    *pIndex = value;
    return true;
}

static std::wstring lower(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        out += (wchar_t)towlower((wint_t)c);
    return out;
}

// Adds one card; false when it is named already.
static bool add_target(RackList* pList, const RackTarget& target)
{
    for (const RackTarget& known : pList->targets) {
        if (known.byNumber == target.byNumber &&
            (target.byNumber ? known.flashNumber == target.flashNumber : known.index == target.index))
            return false;
    }
    pList->targets.push_back(target);
    return true;
}

// One entry of the list, text: an index, a range or a flash number.
static int32_t parse_entry(const std::wstring& text, RackList* pList, wchar_t* pWhy, size_t whyChars)
{
    RackTarget target;
    target.byNumber = 0;
    target.index = 0;
    if (is_flash_number(text)) {
        target.byNumber = 1;
        target.flashNumber = lower(text);
        if (!add_target(pList, target)) {
            console_format(pWhy, whyChars, L"flash number %ls is named twice", target.flashNumber.c_str());
            return -1;
        }
        return 0;
    }
    size_t dash = text.find(L'-');
    uint32_t first = 0, last = 0;
    bool ok = dash == std::wstring::npos ? read_index(text, &first) && (last = first, true)
                                         : read_index(text.substr(0, dash), &first) &&
                                               read_index(text.substr(dash + 1), &last) && first <= last;
    if (!ok) {
        console_format(pWhy, whyChars,
                       L"\"%ls\" is no card index from 0 to %lu, range of them or flash number of %lu hexadecimal "
                       L"digits",
                       text.c_str(), (unsigned long)RACK_MAX_INDEX, (unsigned long)RACK_FLASH_NUMBER_DIGITS);
        return -1;
    }
    for (uint32_t index = first; index <= last; index++) {
        target.index = index;
        if (!add_target(pList, target)) {
            console_format(pWhy, whyChars, L"card %lu is named twice", (unsigned long)index);
            return -1;
        }
    }
    return 0;
}

int32_t rack_list_parse(const wchar_t* pWord, RackList* pList, wchar_t* pWhy, size_t whyChars)
{
    pList->all = 0;
    pList->targets.clear();
    const std::wstring word = pWord != nullptr ? pWord : L"";
    if (word == L"all") {
        pList->all = 1;
        return 0;
    }
    size_t start = 0;
    for (;;) {
        size_t comma = word.find(L',', start);
        std::wstring entry = word.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        if (parse_entry(entry, pList, pWhy, whyChars) != 0)
            return -1;
        if (comma == std::wstring::npos)
            return 0;
        start = comma + 1;
    }
}

bool rack_name_has_key(const wchar_t* pName)
{
    return wcsstr(pName, RACK_KEY_INDEX) != nullptr || rack_name_has_serial(pName);
}

bool rack_name_has_serial(const wchar_t* pName)
{
    return wcsstr(pName, RACK_KEY_SERIAL) != nullptr;
}

static void replace_all(std::wstring* pText, const std::wstring& key, const std::wstring& value)
{
    for (size_t at = pText->find(key); at != std::wstring::npos; at = pText->find(key, at + value.size()))
        pText->replace(at, key.size(), value);
}

std::wstring rack_name_for(const wchar_t* pName, uint32_t index, const std::wstring& flashNumber)
{
    std::wstring name = pName;
    replace_all(&name, RACK_KEY_INDEX, std::to_wstring(index));
    replace_all(&name, RACK_KEY_SERIAL, flashNumber);
    return name;
}
