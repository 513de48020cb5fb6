// vkrflash's argument table: the card index, the failsafe switch and the
// image path.
#include "vkrflash/options.h"

#include <string.h>
#include <wchar.h>

#include "args/args.h"

// Describes the command line as data for the shared parser, which gets one table holding two
// options and one required path. The fill function clears the caller's records, describes each
// option, then links everything into the argument record. The parameter arrays are static because
// the record keeps pointers to them after the function returns.
static const SampleArgType PARAM_TYPES[1]      = {ARGTYPE_STRING};
static const wchar_t* const PARAM_NAMES[1]    = {L"<.BIN file>"};
static const wchar_t* const PARAM_MEANINGS[1] = {L"specify binary bitstream file (.BIN)"};

void vkrflash_fill_arg_table(SampleArgs* pArgs, SampleOption* pOption)
{
    memset(pArgs, 0, sizeof(*pArgs));
    memset(pOption, 0, VKRFLASH_OPTION_COUNT * sizeof(*pOption));

    pOption[VKRFLASH_OPTION_INDEX].pName = L"index";
    pOption[VKRFLASH_OPTION_INDEX].type = ARGTYPE_UINT;
    pOption[VKRFLASH_OPTION_INDEX].pMeaning = L"index of card to use";
    pOption[VKRFLASH_OPTION_INDEX].defaultValue.uintValue = 0;

    pOption[VKRFLASH_OPTION_FAILSAFE].pName = L"failsafe";
    pOption[VKRFLASH_OPTION_FAILSAFE].type = ARGTYPE_BOOLEAN;
    pOption[VKRFLASH_OPTION_FAILSAFE].pMeaning = L"program failsafe image";
    pOption[VKRFLASH_OPTION_FAILSAFE].defaultValue.boolValue = 0;

    pArgs->nOption = VKRFLASH_OPTION_COUNT;
    pArgs->pOption = pOption;
    pArgs->nParam = 1;
    pArgs->pParamType = PARAM_TYPES;
    pArgs->pParamName = PARAM_NAMES;
    pArgs->pParamMeaning = PARAM_MEANINGS;
    pArgs->nParamRequired = 1;
    pArgs->pToolName = L"vkrflash";
    // The image path is the one parameter: an option after it would
    // otherwise be kept as an extra word and never read.
    pArgs->rules = ARGS_RULE_NO_EXTRA_PARAMS;
}
