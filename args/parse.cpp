// The command-line parser: the environment's SDK directory, options with
// their built-in names, then the positional parameters. Each command-line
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

// Reads the options from word 1 on; *pFirstParam becomes the index of the
// first parameter word.
static int32_t read_options(int32_t argc, wchar_t** argv, SampleArgs* pArgs, int32_t* pFirstParam)
{
    int32_t i = 1;
    while (i < argc) {
        const wchar_t* w = argv[i];
        if (!is_prefix(w[0])) {
            break;
        }
        if (w[1] == L'\0') {
            i++;
            break;
        }
        const wchar_t* pName = w + 1;
        int32_t last = i + 1 >= argc;
        if (wcscmp(pName, OPTION_NAME_HELP_SHORT) == 0 || wcscmp(pName, OPTION_NAME_HELP) == 0 ||
            wcscmp(pName, OPTION_NAME_HELP_MARK) == 0) {
            show_usage(pArgs);
            return -1;
        }
        if (wcscmp(pName, OPTION_NAME_SDK) == 0) {
            if (last) {
                show_message(L"%lcsdk option requires parameter: path to VKR SDK root\n", (wint_t)MESSAGE_PREFIX);
                return -1;
            }
            if (replace_directory(&pArgs->pSdkPath, argv[i + 1]) != 0) {
                return -1;
            }
            i += 2;
            continue;
        }
        if (wcscmp(pName, OPTION_NAME_BITDIR) == 0) {
            if (last) {
                show_message(L"%lcbitdir option requires parameter: path to bitstream directory\n",
                             (wint_t)MESSAGE_PREFIX);
                return -1;
            }
            if (replace_directory(&pArgs->pBitPath, argv[i + 1]) != 0) {
                return -1;
            }
            i += 2;
            continue;
        }
        SampleOption* pEntry = find_option(pArgs->nOption, pArgs->pOption, pName);
        if (pEntry == nullptr) {
            show_message(L"Unknown option: %ls\n", w);
            return -1;
        }
        if (pEntry->type == ARGTYPE_BOOLEAN) {
            if (w[0] == L'/') {
                show_message(L"Boolean option %ls should be specified as -%ls or +%ls\n",
                             pEntry->pName, pEntry->pName, pEntry->pName);
                return -1;
            }
            pEntry->value.boolValue = w[0] == L'+' ? 1 : 0;
            i++;
            continue;
        }
        if (last) {
            show_message(L"%ls option requires parameter: %ls\n", w, pEntry->pMeaning);
            return -1;
        }
        if (pEntry->bWholeNumber) {
            if (set_whole_value(argv[i + 1], &pEntry->value, pEntry->type) != 0) {
                show_message(L"Value of %ls option %ls is invalid: %ls\n", type_name(pEntry->type), w, argv[i + 1]);
                return -1;
            }
        } else {
            // A value that holds no number is not an error; only a lost copy is.
            set_value(argv[i + 1], &pEntry->value, pEntry->type);
            if (is_text_type(pEntry->type) && pEntry->value.pText == nullptr) {
                return -1;
            }
        }
        pEntry->bSpecified = 1;
        i += 2;
    }
    *pFirstParam = i;
    return 0;
}

static int32_t read_parameters(int32_t argc, wchar_t** argv, SampleArgs* pArgs, int32_t first)
{
    int32_t n = argc - first;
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
        int32_t p = first + j;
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
    int32_t first = argc;
    if (read_options(argc, argv, pArgs, &first) != 0) {
        return -1;
    }
    if (read_parameters(argc, argv, pArgs, first) != 0) {
        return -1;
    }
    if (pArgs->nParamSupplied < pArgs->nParamRequired) {
        show_message(L"Too few parameters supplied. Use %ls %lc? to get help.\n", pArgs->pProgramName,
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
