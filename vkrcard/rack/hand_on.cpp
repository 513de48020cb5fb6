// The options of a run on several cards that each child gets again, and
// the command-line errors of /cards.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/visible.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/rack/rack_run.h"

// The options a child is not given as the user typed them: its card comes
// from the list, and it always prints its document.
// /backup goes to each child with the card's own name for its file.
static const wchar_t* const NOT_HANDED_ON[] = {L"index", L"serial", L"cards", L"json", L"backup"};

static bool handed_on(const wchar_t* pName)
{
    for (const wchar_t* pSkipped : NOT_HANDED_ON)
        if (wcscmp(pName, pSkipped) == 0)
            return false;
    return true;
}

// The user's options in the words that give them again: a boolean not at
// its default as +name or -name (the child refuses a -name that changes
// nothing), the others as /name and their value when given.
std::vector<std::wstring> rack_options_handed_on(const SampleArgs* pArgs)
{
    std::vector<std::wstring> words;
    for (int32_t i = 0; i < pArgs->nOption; i++) {
        const SampleOption* pOption = &pArgs->pOption[i];
        if (!handed_on(pOption->pName))
            continue;
        if (pOption->type == ARGTYPE_BOOLEAN) {
            if (pOption->value.boolValue == pOption->defaultValue.boolValue)
                continue;
            words.push_back((pOption->value.boolValue ? L"+" : L"-") + std::wstring(pOption->pName));
            continue;
        }
        if (!pOption->bSpecified)
            continue;
        words.push_back(L"/" + std::wstring(pOption->pName));
        const bool text = pOption->type == ARGTYPE_STRING || pOption->type == ARGTYPE_PATH;
        words.push_back(text ? std::wstring(pOption->value.pText) : std::wstring(format_value(&pOption->value,
                                                                                               pOption->type)));
    }
    return words;
}

// An option that names one card, given beside /cards.
const wchar_t* rack_single_card_option(const SampleArgs* pArgs)
{
    static const wchar_t* const SINGLE[] = {L"index", L"serial"};
    for (const wchar_t* pName : SINGLE) {
        const SampleOption* pOption = find_option(pArgs->nOption, pArgs->pOption, pName);
        if (pOption != nullptr && pOption->bSpecified)
            return pName;
    }
    return nullptr;
}

void rack_print_usage_error(Report* pReport, const SampleArgs* pArgs, const wchar_t* pWhy)
{
    wchar_t* pShown = visible_copy(pWhy);
    report_print(pReport, L"%ls. Use %ls /? to get help.\n", pShown != nullptr ? pShown : pWhy,
                 pArgs->pProgramName);
    free(pShown);
}


// The child reads its options wherever they stand, so a file word that
// begins with a prefix would read as one: "--" before it ends the options.
void rack_file_handed_on(std::vector<std::wstring>* pWords, const std::wstring& file)
{
    if (!file.empty() && (file[0] == L'-' || file[0] == L'/' || file[0] == L'+'))
        pWords->push_back(L"--");
    pWords->push_back(file);
}
