// The help command: the help of the whole tool, or of one command from its
// table entry.  /? after a command's words shows the same (main.cpp).
#include <wchar.h>

#include <string>

#include "console/console.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/commands/status.h"

#define KNOWN_NAMES_CHARS 160

int32_t help_show(Report* pReport, const SampleArgs* pArgs, const wchar_t* pTopic)
{
    const Command* pCommand = pTopic != nullptr ? find_command(pTopic) : nullptr;
    if (pTopic != nullptr && pCommand == nullptr) {
        wchar_t known[KNOWN_NAMES_CHARS] = L"";
        join_command_names(known, KNOWN_NAMES_CHARS, -1);
        report_print(pReport, L"Unknown command: %ls, not one of %ls. Use %ls /? to get help.\n", pTopic, known,
                     pArgs->pProgramName);
        return VKRCARD_EXIT_USAGE;
    }
    // The help is printed whole, as the text it is, or kept whole for the
    // document, one message per line.
    console_capture_begin();
    if (pCommand != nullptr)
        vkrcard_show_command_help(pArgs, pCommand);
    else
        show_usage(pArgs);
    std::wstring text = console_capture_text();
    console_capture_end();
    if (pReport->json)
        report_keep(pReport, text.c_str());
    else
        console_print(L"%ls", text.c_str());
    return VKRCARD_EXIT_USAGE;
}

int32_t command_help(const CommandRun* pRun)
{
    return help_show(pRun->pReport, pRun->pArgs, pRun->pTopic);
}
