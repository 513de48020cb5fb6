// A command on several cards: the parent of one child per card.
//
// Each child is this executable again, run on one card with its /index (or
// /serial for a flash number), +json and the user's other options; it
// takes its card's lock and does what a single run does.  Its standard
// output is its JSON document; its standard error carries its progress
// records (rack_progress.h) and whatever else it writes there, which the
// parent passes on.  One thread per child reads its output, waits for it
// and marks it done; the parent's own thread refreshes the progress lines,
// reports each card as it ends and hands interruption requests on
// (rack_run.h lists the parts).
#include "vkrcard/rack/rack.h"

#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "console/console.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/commands/status.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/rack/rack_list.h"
#include "vkrcard/rack/rack_progress.h"
#include "vkrcard/rack/rack_run.h"
#include "vkrcard/rack/spawn.h"

bool rack_requested(const SampleOption* pOption)
{
    return pOption[VKRCARD_OPTION_CARDS].bSpecified != 0;
}

// The order of seriousness: interrupted, failure, refused, differs, success.
static int32_t seriousness(int32_t status)
{
    switch (status) {
    case VKRCARD_EXIT_OK: return 0;
    case VKRCARD_EXIT_DIFFERS: return 1;
    case VKRCARD_EXIT_REFUSED: return 2;
    case VKRCARD_EXIT_INTERRUPTED: return 4;
    default: return 3;  // a failure, and any status a card run never gives
    }
}

int32_t rack_combine_status(int32_t soFar, int32_t card)
{
    int32_t status = seriousness(card) == 3 ? VKRCARD_EXIT_FAILED : card;
    return seriousness(status) > seriousness(soFar) ? status : soFar;
}

// ---- The command -----------------------------------------------------------------

// The terminal takes the cursor movements of the progress lines; on
// Windows they need the console's virtual terminal mode.
static bool terminal_takes_progress(void)
{
    if (!stdout_is_terminal())
        return false;
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return true;
#endif
}

int32_t rack_command(Report* pReport, const Command* pCommand, const SampleArgs* pArgs, const SampleOption* pOption)
{
    const wchar_t* pSingle = rack_single_card_option(pArgs);
    if (pSingle != nullptr) {
        const std::wstring why = L"/cards cannot be given with /" + std::wstring(pSingle);
        rack_print_usage_error(pReport, pArgs, why.c_str());
        return VKRCARD_EXIT_USAGE;
    }
    RackList list;
    wchar_t why[RACK_WHY_CHARS];
    if (rack_list_parse(pOption[VKRCARD_OPTION_CARDS].value.pText, &list, why, RACK_WHY_CHARS) != 0) {
        const std::wstring line = L"/cards " + std::wstring(why);
        rack_print_usage_error(pReport, pArgs, line.c_str());
        return VKRCARD_EXIT_USAGE;
    }

    RackRun run;
    run.pReport = pReport;
    run.pCommand = pCommand;
    run.options = rack_options_handed_on(pArgs);
    run.progressShown = false;
    run.linesShown = 0;
    spawn_parent_signals_install();
    if (list.all)
        rack_find_all_cards(&run.cards);
    for (const RackTarget& target : list.targets)
        run.cards.push_back(rack_new_card(target.byNumber ? RACK_INDEX_UNKNOWN : target.index, target.byNumber,
                                     target.flashNumber));
    if (run.cards.empty()) {
        report_print(pReport, L"*** No card found at indices 0 to %lu\n", (unsigned long)RACK_MAX_INDEX);
        return VKRCARD_EXIT_FAILED;
    }
#ifdef _WIN32
    SetEnvironmentVariableW(L"" PROGRESS_RECORDS_ENV, L"1");
#else
    setenv(PROGRESS_RECORDS_ENV, "1", 1);
#endif
    int32_t status = rack_find_numbered_cards(&run, pArgs);
    if (status != VKRCARD_EXIT_OK)
        return status;
    const wchar_t* pFile = pCommand->takesFile ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText : L"";
    status = rack_name_files(&run, pArgs, pFile);
    if (status != VKRCARD_EXIT_OK)
        return status;
    run.progressShown = !pReport->json && terminal_takes_progress();
    const bool interrupted = rack_run_children(&run, pCommand->pName);

    nlohmann::json runs = nlohmann::json::array();
    for (const RackCard& card : run.cards) {
        status = rack_combine_status(status, card.status);
        runs.push_back(card.doc);
    }
    pReport->doc["runs"] = runs;
    // The parent's own processor time, its threads' and not its children's.
    pReport->doc["times"]["cpu_s"] = spawn_own_cpu_seconds();
    rack_print_table(&run);
    return interrupted ? VKRCARD_EXIT_INTERRUPTED : status;
}

