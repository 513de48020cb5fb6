// vkrcard's entry point: reads the command line, finds the command, runs
// it and turns its outcome into the exit status.  Each command locks,
// opens and closes its card itself, on every path.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "args/args.h"
#include "console/console.h"
#include "console/visible.h"
#include "flash/identify.h"
#include "session/interrupt.h"
#include "session/entry.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/card/flash_number.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/rack/rack.h"
#include "vkrcard/rack/rack_progress.h"
#include "vkrcard/output/report.h"
#include "vkrcard/records/history_file.h"
#include "vkrcard/records/same_file.h"
#include "vkrcard/commands/status.h"

#define PARAM_COMMAND_ONLY 1
#define PARAM_COMMAND_AND_FILE 2

// The command and its file from the parsed words; null after printing what
// is wrong with them.  Like the parser's own messages these are plain
// sentences.
static const Command* find_command_of(Report* pReport, const SampleArgs* pArgs)
{
    const wchar_t* pWord = pArgs->pParamValue[VKRCARD_PARAM_COMMAND].pText;
    const Command* pCommand = find_command(pWord);
    if (!pCommand) {
        // The word in its visible form, as the parser shows the words it quotes.
        wchar_t* pShown = visible_copy(pWord);
        report_print(pReport, L"Unknown command: %ls. Use %ls /? to get help.\n", pShown != nullptr ? pShown : pWord,
                     pArgs->pProgramName);
        free(pShown);
        return nullptr;
    }
    int32_t wanted = pCommand->takesFile || pCommand->takesTopic ? PARAM_COMMAND_AND_FILE : PARAM_COMMAND_ONLY;
    if (pArgs->nParamSupplied < wanted && !pCommand->takesTopic) {
        report_print(pReport, L"The %ls command needs a file. Use %ls /? to get help.\n", pCommand->pName,
                     pArgs->pProgramName);
        return nullptr;
    }
    if (pArgs->nParamSupplied > wanted) {
        report_print(pReport, L"Too many parameters supplied for %ls. Use %ls /? to get help.\n", pCommand->pName,
                     pArgs->pProgramName);
        return nullptr;
    }
    // An option the command does not use would be silently ignored, though
    // the line asked for it.
    for (int32_t i = 0; i < pArgs->nOption; i++) {
        const SampleOption* pOption = &pArgs->pOption[i];
        if (pOption->bGiven && !command_takes(pCommand, i)) {
            report_print(pReport, L"The %ls command does not take %lc%ls. Use %ls help %ls to get its help.\n",
                         pCommand->pName, (wint_t)(pOption->type == ARGTYPE_BOOLEAN ? L'+' : L'/'), pOption->pName,
                         pArgs->pProgramName, pCommand->pName);
            return nullptr;
        }
    }
    return pCommand;
}

// /serial, +dryrun and /backup from the options, each checked against the
// command and the others (find_command_of has checked that the command
// takes them); false after printing what is wrong, as for the command word.
static bool read_run_options(Report* pReport, const SampleArgs* pArgs, const SampleOption* pOption,
                               const Command* pCommand, RunOptions* pOptions)
{
    pOptions->indexGiven = pOption[VKRCARD_OPTION_INDEX].bSpecified;
    pOptions->serialGiven = pOption[VKRCARD_OPTION_SERIAL].bSpecified;
    pOptions->dryrun = pOption[VKRCARD_OPTION_DRYRUN].value.boolValue;
    pOptions->pBackup = pOption[VKRCARD_OPTION_BACKUP].bSpecified ? pOption[VKRCARD_OPTION_BACKUP].value.pText : nullptr;
    pOptions->crc = pOption[VKRCARD_OPTION_CRC].value.boolValue;
    const bool changes = pCommand->changesFlash;
    pOptions->readNumber = changes || pOptions->serialGiven;
    if (pOptions->serialGiven) {
        const wchar_t* pText = pOption[VKRCARD_OPTION_SERIAL].value.pText;
        if (!flash_number_parse(pText, &pOptions->serial)) {
            report_print(pReport, L"The /serial value %ls is not a flash number of 16 hexadecimal digits. Use %ls /? to get help.\n",
                         pText != nullptr ? pText : L"", pArgs->pProgramName);
            return false;
        }
        if (!flash_unique_number_available(pOptions->serial)) {
            report_print(pReport, L"The /serial value %ls names no card: a flash number of all zeros or all ones is not available. Use %ls /? to get help.\n",
                         pText, pArgs->pProgramName);
            return false;
        }
    }
    if (pOptions->dryrun && pOptions->pBackup != nullptr) {
        report_print(pReport, L"A dry run changes nothing, so /backup does not go with +dryrun; read saves the region. Use %ls /? to get help.\n",
                     pArgs->pProgramName);
        return false;
    }
    // The image is read before the backup is saved, but the file would then
    // hold the old region instead of the image.
    const wchar_t* pFile = pCommand->takesFile ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText : nullptr;
    if (pOptions->pBackup != nullptr && pFile != nullptr &&
        same_file_name(pOptions->pBackup, pFile)) {
        report_print(pReport, L"The /backup file must not be the file to write. Use %ls /? to get help.\n",
                     pArgs->pProgramName);
        return false;
    }
    // Nor the history, whose records it would replace.
    if (pOptions->pBackup != nullptr && pOptions->pBackup[0] != L'\0') {
        HistoryFile history;
        history_locate(&history, false);
        if (!history.path.empty() && same_file_name(pOptions->pBackup, history.path.c_str())) {
            report_print(pReport, L"The /backup file must not be the history file %ls. Use %ls /? to get help.\n",
                         history.path.c_str(), pArgs->pProgramName);
            return false;
        }
    }
    if (pOptions->pBackup != nullptr && pOptions->pBackup[0] == L'\0') {
        report_print(pReport, L"/backup needs a file name. Use %ls /? to get help.\n", pArgs->pProgramName);
        return false;
    }
    return true;
}

static int32_t run_command(const SampleArgs* pArgs, const SampleOption* pOption)
{
    Report report;
    // The document names a known command as the table does, whatever its case.
    const wchar_t* pWord = pArgs->pParamValue[VKRCARD_PARAM_COMMAND].pText;
    const Command* pKnown = find_command(pWord);
    report_begin(&report, pOption[VKRCARD_OPTION_JSON].value.boolValue, pKnown ? pKnown->pName : pWord);
    const Command* pCommand = find_command_of(&report, pArgs);
    if (!pCommand)
        return report_finish(&report, VKRCARD_EXIT_USAGE);
    if (rack_requested(pOption))
        return report_finish(&report, rack_command(&report, pCommand, pArgs, pOption));
    // Nothing a command does before it changes the flash needs undoing.
    report_set_stop_words(&report, L"the flash was not changed");

    RunOptions options = {};
    if (!read_run_options(&report, pArgs, pOption, pCommand, &options))
        return report_finish(&report, VKRCARD_EXIT_USAGE);
    wchar_t* pBackupShown = options.pBackup != nullptr ? visible_copy(options.pBackup) : nullptr;
    options.pBackupShown = pBackupShown != nullptr ? pBackupShown : options.pBackup;

    CommandRun run;
    run.pOptions = &options;
    run.index = pOption[VKRCARD_OPTION_INDEX].value.uintValue;
    run.failsafe = pOption[VKRCARD_OPTION_FAILSAFE].value.boolValue;
    run.force = pOption[VKRCARD_OPTION_FORCE].value.boolValue;
    run.pFile = pCommand->takesFile ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText : nullptr;
    // A control character in the file word would overwrite or break a line.
    wchar_t* pShown = run.pFile != nullptr ? visible_copy(run.pFile) : nullptr;
    run.pShown = pShown != nullptr ? pShown : run.pFile;
    run.pReport = &report;
    run.pArgs = pArgs;
    run.pTopic = pCommand->takesTopic && pArgs->nParamSupplied > VKRCARD_PARAM_FILE
                     ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText
                     : nullptr;
    int32_t status = report_finish(&report, pCommand->run(&run));
    free(pShown);
    free(pBackupShown);
    return status;
}

// Whether a command line that could not be read asks for the document: the
// last of the words +json and -json, in any case as the parser reads them,
// decides, wherever the parse stopped.
// The help a help word (/?, /h, /help) asked for, wherever it stood: of
// the command the words name ("write /?", "help write /?"), else of the
// whole tool.  Its status is 2, as the help's always is.
static int32_t show_help_asked(const SampleArgs* pArgs, int32_t json)
{
    const wchar_t* pTopic = pArgs->nParamSupplied > VKRCARD_PARAM_COMMAND
                                ? pArgs->pParamValue[VKRCARD_PARAM_COMMAND].pText
                                : nullptr;
    const Command* pCommand = pTopic != nullptr ? find_command(pTopic) : nullptr;
    if (pCommand != nullptr && pCommand->takesTopic && pArgs->nParamSupplied > VKRCARD_PARAM_FILE)
        pTopic = pArgs->pParamValue[VKRCARD_PARAM_FILE].pText;
    Report report;
    report_begin(&report, json, nullptr);
    return report_finish(&report, help_show(&report, pArgs, pTopic));
}

static int32_t json_asked(int argc, wchar_t** argv)
{
    int32_t json = 0;
    for (int i = 1; i < argc; i++) {
        if ((argv[i][0] == L'+' || argv[i][0] == L'-') && args_same_name(argv[i] + 1, L"json", 1))
            json = argv[i][0] == L'+';
    }
    return json;
}

// The end of a run whose command line was not read (the help, or an error
// the parser printed, held in pSaid): the text as it is, or with +json the
// document that carries its lines.
static int32_t refuse_command_line(const wchar_t* pSaid, int32_t json)
{
    Report report;
    report_begin(&report, json, nullptr);
    // Kept whole: the help is longer than one report line may be.
    if (json)
        report_keep(&report, pSaid);
    else
        console_print(L"%ls", pSaid);
    return report_finish(&report, VKRCARD_EXIT_USAGE);
}

int wmain(int argc, wchar_t** argv)
{
#ifdef _WIN32
    // Wide text leaves as UTF-8, as on POSIX (see vkrflash's entry point).
    _setmode(_fileno(stdout), _O_U8TEXT);
#endif
    // Whole lines leave at once, so that a run that a second interruption
    // request ends leaves no line of its own behind in a buffer.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    interrupt_install();
#ifndef _WIN32
    // A child of a run on several cards: its parent hands requests on.
    if (progress_records_wanted())
        interrupt_take_handed_on();
#endif
    SampleOption options[VKRCARD_OPTION_COUNT];
    SampleArgs args;
    vkrcard_fill_arg_table(&args, options);

    // What the parser prints is held back until the run knows whether it
    // goes into the document.
    console_capture_begin();
    int32_t parsed = sampleParseCommandLine(argc, argv, &args);
    std::wstring said = console_capture_text();
    console_capture_end();
    int32_t status = VKRCARD_EXIT_USAGE;  // the help, or a command-line error
    if (parsed == 0 && args.bHelpAsked)
        status = show_help_asked(&args, options[VKRCARD_OPTION_JSON].value.boolValue);
    else if (parsed == 0)
        status = run_command(&args, options);
    else
        status = refuse_command_line(said.c_str(), json_asked(argc, argv));
    fflush(stdout);
    sampleFreeArgs(&args);
    return status;
}
