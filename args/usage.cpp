// The help text, built from the argument record.
#include "args/internal.h"
#include "console/console.h"

#include <stdio.h>

const wchar_t* option_prefix_text(SampleArgType type)
{
    return type == ARGTYPE_BOOLEAN ? L"-/+" : L"/";
}

static void show_row(const wchar_t* pOption, const wchar_t* pType, const wchar_t* pDefault, const wchar_t* pMeaning)
{
    console_print(L"%12ls  %7ls  %12ls  %ls\n", pOption, pType, pDefault, pMeaning);
}

// The option column holds the prefix and the name right-aligned. It is printed
// in two pieces rather than built in a fixed buffer, so a long name is shown
// whole and pushes the rest of its row to the right.
void show_option_row(const SampleOption* pOption)
{
    const wchar_t* pPrefix = option_prefix_text(pOption->type);
    int width = (int)(wcslen(pPrefix) + wcslen(pOption->pName));
    int pad = width < OPTION_COLUMN_WIDTH ? OPTION_COLUMN_WIDTH - width : 0;
    console_print(L"%*ls%ls%ls", pad, L"", pPrefix, pOption->pName);
    console_print(L"  %7ls  %12ls  %ls\n", type_name(pOption->type), format_value(&pOption->defaultValue, pOption->type),
            pOption->pMeaning);
}

void show_option_heading(void)
{
    console_print(L"%12ls  %7ls  %12ls  %ls\n\n", L"Option", L"Type", L"Default", L"Meaning");
}

void show_usage(const SampleArgs* pArgs)
{
    const wchar_t* pProgram = pArgs->pProgramName != nullptr ? pArgs->pProgramName
                              : pArgs->pToolName != nullptr  ? pArgs->pToolName
                                                             : PROGRAM_NAME;
    console_print(L"Usage: %ls [option ...]", pProgram);
    for (int32_t j = 0; j < pArgs->nParam; j++) {
        int32_t optional = j >= pArgs->nParamRequired;
        console_print(L" %ls%ls%ls", optional ? L"[" : L"", pArgs->pParamName[j], optional ? L"]" : L"");
    }
    if (pArgs->nParam != 0) {
        console_print(L"\n");
    }
    console_print(L"\n");
    for (int32_t j = 0; j < pArgs->nParam; j++) {
        console_print(L"%10ls = %ls\n", pArgs->pParamName[j], pArgs->pParamMeaning[j]);
    }
    console_print(L"\n");
    show_option_heading();
    show_row(L"/h /? /help", L"", L"", L"Show this help");
    show_row(L"/sdk", L"string", L"", L"Specify base directory of VKR SDK");
    show_row(L"/bitdir", L"string", L"", L"Specify bitstream directory");
    if (pArgs->pOption != nullptr) {
        for (int32_t i = 0; i < pArgs->nOption; i++) {
            show_option_row(&pArgs->pOption[i]);
        }
    }
    if (pArgs->pHelpClosing != nullptr) {
        console_print(L"\n");
        for (const wchar_t* const* pLine = pArgs->pHelpClosing; *pLine != nullptr; pLine++) {
            console_print(L"%ls\n", *pLine);
        }
    }
    fflush(stdout);
}
