// The argument table self-check: names unique, none built in (both in any
// letter case when the tool reads names so), every entry named and
// explained, type codes in range, names within the help's option column,
// and the text of each refused -name.
#include "args/table_check.h"

#include <wchar.h>

#include "args/internal.h"

static const wchar_t* const BUILTIN_NAMES[] = {
    OPTION_NAME_HELP_SHORT, OPTION_NAME_HELP, OPTION_NAME_HELP_MARK, OPTION_NAME_SDK, OPTION_NAME_BITDIR,
};

struct ProblemList {
    ArgsTableProblem* pProblems;
    int32_t           nMax;
    int32_t           count;
};

static void add_problem(ProblemList* pList, ArgsTableProblemKind kind, int32_t option, int32_t param)
{
    if (pList->count < pList->nMax) {
        pList->pProblems[pList->count] = ArgsTableProblem{kind, option, param};
    }
    pList->count++;
}

static bool is_empty(const wchar_t* pText)
{
    return pText == nullptr || pText[0] == L'\0';
}

static bool is_type_code(SampleArgType type)
{
    return type >= 0 && type < ARGTYPE_COUNT;
}

static bool is_builtin_name(const wchar_t* pName, int32_t anyCase)
{
    for (const wchar_t* pBuiltin : BUILTIN_NAMES) {
        if (args_same_name(pName, pBuiltin, anyCase)) return true;
    }
    return false;
}

static void check_option(const SampleArgs* pArgs, int32_t i, ProblemList* pList)
{
    const SampleOption* pOption = &pArgs->pOption[i];
    const int32_t anyCase = (pArgs->rules & ARGS_RULE_ANY_CASE) != 0;
    if (is_empty(pOption->pName)) {
        add_problem(pList, ARGS_TABLE_NO_NAME, i, -1);
    } else {
        // find_option takes the first entry of a name; a later one is dead.
        for (int32_t j = 0; j < i; j++) {
            const wchar_t* pEarlier = pArgs->pOption[j].pName;
            if (pEarlier != nullptr && args_same_name(pEarlier, pOption->pName, anyCase)) {
                add_problem(pList, ARGS_TABLE_DUPLICATE_NAME, i, -1);
                break;
            }
        }
        if (is_builtin_name(pOption->pName, anyCase)) {
            add_problem(pList, ARGS_TABLE_BUILTIN_NAME, i, -1);
        }
        if (wcslen(option_prefix_text(pOption->type)) + wcslen(pOption->pName) > OPTION_COLUMN_WIDTH) {
            add_problem(pList, ARGS_TABLE_NAME_TOO_WIDE, i, -1);
        }
    }
    if (is_empty(pOption->pMeaning)) {
        add_problem(pList, ARGS_TABLE_NO_MEANING, i, -1);
    }
    if (!is_type_code(pOption->type)) {
        add_problem(pList, ARGS_TABLE_BAD_TYPE, i, -1);
    }
    if ((pArgs->rules & ARGS_RULE_NO_OFF_WORD) && pOption->type == ARGTYPE_BOOLEAN &&
        !pOption->defaultValue.boolValue && is_empty(pOption->pOnText)) {
        add_problem(pList, ARGS_TABLE_NO_ON_TEXT, i, -1);
    }
}

static void check_param(const SampleArgs* pArgs, int32_t j, ProblemList* pList)
{
    if (is_empty(pArgs->pParamName[j])) {
        add_problem(pList, ARGS_TABLE_NO_NAME, -1, j);
    }
    if (is_empty(pArgs->pParamMeaning[j])) {
        add_problem(pList, ARGS_TABLE_NO_MEANING, -1, j);
    }
    if (!is_type_code(pArgs->pParamType[j])) {
        add_problem(pList, ARGS_TABLE_BAD_TYPE, -1, j);
    }
}

int32_t args_check_table(const SampleArgs* pArgs, ArgsTableProblem* pProblems, int32_t nMax)
{
    ProblemList list = {pProblems, pProblems != nullptr && nMax > 0 ? nMax : 0, 0};
    if (pArgs == nullptr) {
        add_problem(&list, ARGS_TABLE_BAD_COUNTS, -1, -1);
        return list.count;
    }
    bool optionsOk = pArgs->nOption >= 0 && (pArgs->nOption == 0 || pArgs->pOption != nullptr);
    bool paramsOk = pArgs->nParam >= 0 &&
                    (pArgs->nParam == 0 ||
                     (pArgs->pParamType != nullptr && pArgs->pParamName != nullptr &&
                      pArgs->pParamMeaning != nullptr));
    if (!optionsOk || !paramsOk || pArgs->nParamRequired < 0 || pArgs->nParamRequired > pArgs->nParam) {
        add_problem(&list, ARGS_TABLE_BAD_COUNTS, -1, -1);
    }
    if (optionsOk) {
        for (int32_t i = 0; i < pArgs->nOption; i++) check_option(pArgs, i, &list);
    }
    if (paramsOk) {
        for (int32_t j = 0; j < pArgs->nParam; j++) check_param(pArgs, j, &list);
    }
    return list.count;
}

const char* args_table_problem_text(ArgsTableProblemKind kind)
{
    switch (kind) {
    case ARGS_TABLE_BAD_COUNTS:     return "counts and arrays disagree";
    case ARGS_TABLE_NO_NAME:        return "no name";
    case ARGS_TABLE_DUPLICATE_NAME: return "name used twice";
    case ARGS_TABLE_BUILTIN_NAME:   return "name of a built-in option";
    case ARGS_TABLE_NO_MEANING:     return "no meaning text";
    case ARGS_TABLE_BAD_TYPE:       return "type code out of range";
    case ARGS_TABLE_NAME_TOO_WIDE:  return "name wider than the help's option column";
    case ARGS_TABLE_NO_ON_TEXT:     return "boolean without the text of what it turns on";
    }
    return "unknown problem";
}
