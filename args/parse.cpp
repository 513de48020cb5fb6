// The command-line parser: the environment's SDK directory, options with
// their built-in names, then the positional parameters, read by the rules
// the tool asked for (args.h). Each command-line
// error is reported in one line and ends the parse with -1; the record is
// always left so that sampleFreeArgs frees exactly what was allocated.
//
// A heap copy that cannot be allocated (program name, option texts, /sdk and
// /bitdir texts, parameter array and texts) also ends the parse with -1; no
// message is printed for it.
#include "args/internal.h"

#include <stdlib.h>
#include <string.h>

#define SDK_ENVIRONMENT L"CARDLIB_SDK"
// Appended to the SDK directory when no bitstream directory is given.
#define BIT_SUBDIRECTORY L"\\bit"
// The prefix the messages show for /sdk and /bitdir, whichever one was typed.
#define MESSAGE_PREFIX L'/'

static int32_t is_prefix(wchar_t c)
{
    return c == L'-' || c == L'/' || c == L'+';
}

static int32_t init_options(SampleArgs* pArgs)
{
    int32_t result = 0;
    if (pArgs->pOption == nullptr) {
        return 0;
    }
    // Every entry is set even after a failed copy, so none is left undefined.
    for (int32_t i = 0; i < pArgs->nOption; i++) {
        if (init_option(&pArgs->pOption[i]) != 0) {
            result = -1;
        }
    }
    return result;
}

static int32_t read_sdk_environment(SampleArgs* pArgs)
{
    size_t length = get_environment_length(SDK_ENVIRONMENT);
    if (length == 0) {
        return 0;
    }
    wchar_t* pBuffer = (wchar_t*)args_alloc(length * sizeof(wchar_t));
    if (pBuffer == nullptr) {
        show_message(L"sampleParseCommandLine(): failed to allocate string storage for getting %ls environment variable\n",
                     SDK_ENVIRONMENT);
        return -1;
    }
    if (read_environment(SDK_ENVIRONMENT, pBuffer, length) != 0) {
        // The variable went away or changed between the two looks: not set.
        free(pBuffer);
        return 0;
    }
    // The buffer is sized exactly for the value, so it becomes the copy.
    pArgs->pSdkPath = pBuffer;
    clean_path(pArgs->pSdkPath);
    return 0;
}

static int32_t replace_directory(wchar_t** ppPath, const wchar_t* pWord)
{
    free(*ppPath);
    *ppPath = copy_text(pWord);
    if (*ppPath == nullptr) {
        return -1;
    }
    clean_path(*ppPath);
    return 0;
}

// An option word that names no option.  Where options stand among the
// parameters, a word that looks like a path is most likely a file; the line
// shows how to name it as one, after the parameter words read so far
// (pCommand, the first of them, or nullptr).
static void show_unknown_option(const SampleArgs* pArgs, const wchar_t* pWord, const wchar_t* pCommand)
{
    const int32_t path = (pArgs->rules & ARGS_RULE_OPTIONS_ANYWHERE) &&
                         (wcschr(pWord + 1, L'/') != nullptr || word_names_file(pWord));
    if (path) {
        show_message(L"Unknown option: %ls. A file whose name begins with %lc follows -- (%ls %ls -- %ls). "
                     L"Use %ls %lc? to get help.\n",
                     pWord, (wint_t)pWord[0], pArgs->pProgramName, pCommand != nullptr ? pCommand : L"<command>",
                     pWord, pArgs->pProgramName, (wint_t)MESSAGE_PREFIX);
    } else if (pArgs->rules & ARGS_RULE_UNKNOWN_HINT) {
        show_message(L"Unknown option: %ls. Use %ls %lc? to get help.\n", pWord, pArgs->pProgramName,
                     (wint_t)MESSAGE_PREFIX);
    } else {
        show_message(L"Unknown option: %ls\n", pWord);
    }
}

// Reads one option word.  pWord is the word as typed, pOption its prefix
// and name (the part before the colon of "/name:value"), pInline the value
// after that colon or nullptr, pNext the next word or nullptr when there is
// none, pCommand the first parameter word read so far or nullptr.  0 with *pWords the words taken (1, or 2 when the value was the
// next word), or -1 when the parse ends here.
static int32_t read_option(SampleArgs* pArgs, const wchar_t* pWord, const wchar_t* pOption, const wchar_t* pInline,
                           const wchar_t* pNext, const wchar_t* pCommand, int32_t* pWords)
{
    const int32_t anyCase = (pArgs->rules & ARGS_RULE_ANY_CASE) != 0;
    const wchar_t* pName = pOption + 1;
    const wchar_t* pValue = pInline != nullptr ? pInline : pNext;
    *pWords = pInline != nullptr ? 1 : 2;
    if (args_same_name(pName, OPTION_NAME_HELP_SHORT, anyCase) || args_same_name(pName, OPTION_NAME_HELP, anyCase) ||
        args_same_name(pName, OPTION_NAME_HELP_MARK, anyCase)) {
        if (pArgs->rules & ARGS_RULE_HELP_TO_CALLER) {
            *pWords = 1;
            pArgs->bHelpAsked = 1;
            return 0;
        }
        show_usage(pArgs);
        return -1;
    }
    if (args_same_name(pName, OPTION_NAME_SDK, anyCase)) {
        if (pValue == nullptr) {
            show_message(L"%lcsdk option requires parameter: path to VKR SDK root\n", (wint_t)MESSAGE_PREFIX);
            return -1;
        }
        return replace_directory(&pArgs->pSdkPath, pValue);
    }
    if (args_same_name(pName, OPTION_NAME_BITDIR, anyCase)) {
        if (pValue == nullptr) {
            show_message(L"%lcbitdir option requires parameter: path to bitstream directory\n",
                         (wint_t)MESSAGE_PREFIX);
            return -1;
        }
        return replace_directory(&pArgs->pBitPath, pValue);
    }
    SampleOption* pEntry = find_option_named(pArgs->nOption, pArgs->pOption, pName, anyCase);
    if (pEntry == nullptr) {
        show_unknown_option(pArgs, pWord, pCommand);
        return -1;
    }
    if (pEntry->type == ARGTYPE_BOOLEAN) {
        *pWords = 1;
        if (pOption[0] == L'/') {
            show_message(L"Boolean option %ls should be specified as -%ls or +%ls\n",
                         pEntry->pName, pEntry->pName, pEntry->pName);
            return -1;
        }
        if (pOption[0] == L'-' && (pArgs->rules & ARGS_RULE_NO_OFF_WORD) && !pEntry->defaultValue.boolValue) {
            const wchar_t* pOn = pEntry->pOnText != nullptr ? pEntry->pOnText : pEntry->pName;
            show_message(L"%ls turns %ls off, which it is by default; %ls is +%ls. Use %ls %lc? to get help.\n",
                         pOption, pOn, pOn, pEntry->pName, pArgs->pProgramName, (wint_t)MESSAGE_PREFIX);
            return -1;
        }
        pEntry->value.boolValue = pOption[0] == L'+' ? 1 : 0;
        pEntry->bGiven = 1;
        return 0;
    }
    if (pValue == nullptr) {
        show_message(L"%ls option requires parameter: %ls\n", pOption, pEntry->pMeaning);
        return -1;
    }
    if (pEntry->bWholeNumber) {
        if (set_whole_value(pValue, &pEntry->value, pEntry->type) != 0) {
            show_message(L"Value of %ls option %ls is invalid: %ls\n", type_name(pEntry->type), pOption, pValue);
            return -1;
        }
    } else {
        // A value that holds no number is not an error; only a lost copy is.
        set_value(pValue, &pEntry->value, pEntry->type);
        if (is_text_type(pEntry->type) && pEntry->value.pText == nullptr) {
            return -1;
        }
    }
    pEntry->bSpecified = 1;
    pEntry->bGiven = 1;
    return 0;
}

// Reads the options from word 1 on and notes the parameter words, by their
// index in argv, in pParam (argc entries), *pnParam of them: the words from
// the first that is no option on, or, under ARGS_RULE_OPTIONS_ANYWHERE,
// every word without a prefix and every word after "--" or a lone prefix.
static int32_t read_options(int32_t argc, wchar_t** argv, SampleArgs* pArgs, int32_t* pParam, int32_t* pnParam)
{
    const int32_t anywhere = (pArgs->rules & ARGS_RULE_OPTIONS_ANYWHERE) != 0;
    int32_t n = 0;
    int32_t i = 1;
    while (i < argc) {
        const wchar_t* w = argv[i];
        if (!is_prefix(w[0])) {
            if (!anywhere) {
                break;
            }
            pParam[n++] = i++;
            continue;
        }
        if (w[1] == L'\0' || (anywhere && wcscmp(w, L"--") == 0)) {
            i++;
            break;
        }
        // "/name:value": the name is read from a copy cut at the colon.
        wchar_t* pCut = nullptr;
        const wchar_t* pInline = nullptr;
        const wchar_t* pColon = w[0] == L'/' && (pArgs->rules & ARGS_RULE_COLON_VALUE) ? wcschr(w, L':') : nullptr;
        if (pColon != nullptr) {
            pCut = copy_text(w);
            if (pCut == nullptr) {
                return -1;
            }
            pCut[pColon - w] = L'\0';
            pInline = pColon + 1;
        }
        int32_t words = 1;
        int32_t result = read_option(pArgs, w, pCut != nullptr ? pCut : w, pInline, i + 1 < argc ? argv[i + 1] : nullptr,
                                     n > 0 ? argv[pParam[0]] : nullptr, &words);
        free(pCut);
        if (result != 0) {
            return -1;
        }
        i += words;
    }
    while (i < argc) {
        pParam[n++] = i++;
    }
    *pnParam = n;
    return 0;
}

static int32_t read_parameters(wchar_t** argv, SampleArgs* pArgs, const int32_t* pParam, int32_t n)
{
    pArgs->nParamSupplied = 0;
    pArgs->pParamValue = nullptr;
    if (n <= 0) {
        return 0;
    }
    size_t size = (size_t)n * sizeof(SampleValue);
    pArgs->pParamValue = (SampleValue*)args_alloc(size);
    if (pArgs->pParamValue == nullptr) {
        return -1;
    }
    memset(pArgs->pParamValue, 0, size);  // every text slot starts as none
    pArgs->nParamSupplied = n;
    for (int32_t j = 0; j < n; j++) {
        int32_t p = pParam[j];
        SampleValue* pSlot = &pArgs->pParamValue[j];
        if (j >= pArgs->nParam) {
            pSlot->pText = copy_text(argv[p]);
            if (pSlot->pText == nullptr) {
                return -1;
            }
            continue;
        }
        SampleArgType type = pArgs->pParamType[j];
        int32_t result = set_value(argv[p], pSlot, type);
        if (is_text_type(type) && pSlot->pText == nullptr) {
            return -1;
        }
        if (result != 0) {
            show_message(L"Value of %ls parameter %d is invalid: %ls\n", type_name(type), (int)(p + 1), argv[p]);
            return -1;
        }
    }
    return 0;
}

static int32_t derive_bit_path(SampleArgs* pArgs)
{
    size_t length = wcslen(pArgs->pSdkPath);
    size_t size = length + wcslen(BIT_SUBDIRECTORY) + 1;
    wchar_t* pBuffer = (wchar_t*)args_alloc(size * sizeof(wchar_t));
    if (pBuffer == nullptr) {
        show_message(L"*** parse_command_line(): failed to allocate 'pBitPath'\n");
        return -1;
    }
    memcpy(pBuffer, pArgs->pSdkPath, length * sizeof(wchar_t));
    memcpy(pBuffer + length, BIT_SUBDIRECTORY, (size - length) * sizeof(wchar_t));
    pArgs->pBitPath = pBuffer;
    return 0;
}

int32_t sampleParseCommandLine(int32_t argc, wchar_t** argv, SampleArgs* pArgs)
{
    if (pArgs == nullptr) {
        show_message(L"sampleParseCommandLine(): argument 'pArgs' is NULL (must not be NULL)\n");
        return -1;
    }
    pArgs->pProgramName = nullptr;
    pArgs->pSdkPath = nullptr;
    pArgs->pBitPath = nullptr;
    pArgs->pProgramName = copy_text(pArgs->pToolName != nullptr ? pArgs->pToolName : PROGRAM_NAME);
    if (pArgs->pProgramName == nullptr) {
        return -1;
    }
    if (init_options(pArgs) != 0) {
        return -1;
    }
    if (read_sdk_environment(pArgs) != 0) {
        return -1;
    }
    pArgs->bHelpAsked = 0;
    // The parameter words' places, a block of its own that the parse gives
    // back before it ends.
    int32_t* pParam = (int32_t*)malloc((size_t)(argc > 0 ? argc : 1) * sizeof(int32_t));
    if (pParam == nullptr) {
        return -1;
    }
    int32_t nParam = 0;
    int32_t result = read_options(argc, argv, pArgs, pParam, &nParam);
    if (result == 0) {
        result = read_parameters(argv, pArgs, pParam, nParam);
    }
    free(pParam);
    if (result != 0) {
        return -1;
    }
    if (pArgs->bHelpAsked) {
        return 0;
    }
    if (pArgs->nParamSupplied < pArgs->nParamRequired) {
        show_message(L"Too few parameters supplied. Use %ls %lc? to get help.\n", pArgs->pProgramName,
                     (wint_t)MESSAGE_PREFIX);
        return -1;
    }
    if ((pArgs->rules & ARGS_RULE_NO_EXTRA_PARAMS) && pArgs->nParamSupplied > pArgs->nParam) {
        show_message(L"Too many parameters supplied. Use %ls %lc? to get help.\n", pArgs->pProgramName,
                     (wint_t)MESSAGE_PREFIX);
        return -1;
    }
    if (pArgs->pBitPath == nullptr && pArgs->pSdkPath != nullptr) {
        if (derive_bit_path(pArgs) != 0) {
            return -1;
        }
    }
    return 0;
}
