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
#include "session/interrupt.h"
#include "session/entry.h"
#include "vkrcard/commands.h"
#include "vkrcard/options.h"
#include "vkrcard/report.h"
#include "vkrcard/status.h"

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
    int32_t wanted = pCommand->takesFile ? PARAM_COMMAND_AND_FILE : PARAM_COMMAND_ONLY;
    if (pArgs->nParamSupplied < wanted) {
        report_print(pReport, L"The %ls command needs a file. Use %ls /? to get help.\n", pCommand->pName,
                     pArgs->pProgramName);
        return nullptr;
    }
    if (pArgs->nParamSupplied > wanted) {
        report_print(pReport, L"Too many parameters supplied for %ls. Use %ls /? to get help.\n", pCommand->pName,
                     pArgs->pProgramName);
        return nullptr;
    }
    return pCommand;
}

static int32_t run_command(const SampleArgs* pArgs, const SampleOption* pOption)
{
    Report report;
    report_begin(&report, pOption[VKRCARD_OPTION_JSON].value.boolValue,
                 pArgs->pParamValue[VKRCARD_PARAM_COMMAND].pText);
    const Command* pCommand = find_command_of(&report, pArgs);
    if (!pCommand)
        return report_finish(&report, VKRCARD_EXIT_USAGE);

    CommandRun run;
    run.index = pOption[VKRCARD_OPTION_INDEX].value.uintValue;
    run.failsafe = pOption[VKRCARD_OPTION_FAILSAFE].value.boolValue;
    run.force = pOption[VKRCARD_OPTION_FORCE].value.boolValue;
    run.pFile = pCommand->takesFile ? pArgs->pParamValue[VKRCARD_PARAM_FILE].pText : nullptr;
    // A control character in the file word would overwrite or break a line.
    wchar_t* pShown = run.pFile != nullptr ? visible_copy(run.pFile) : nullptr;
    run.pShown = pShown != nullptr ? pShown : run.pFile;
    run.pReport = &report;
    int32_t status = report_finish(&report, pCommand->run(&run));
    free(pShown);
    return status;
}

// Whether a command line that could not be read asks for the document: the
// last of the words +json and -json decides, wherever the parse stopped.
static int32_t json_asked(int argc, wchar_t** argv)
{
    int32_t json = 0;
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"+json") == 0)
            json = 1;
        else if (wcscmp(argv[i], L"-json") == 0)
            json = 0;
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
    interrupt_install();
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
    if (parsed == 0)
        status = run_command(&args, options);
    else
        status = refuse_command_line(said.c_str(), json_asked(argc, argv));
    fflush(stdout);
    sampleFreeArgs(&args);
    return status;
}
