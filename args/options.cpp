// Option table entries: setting an entry to its default, and finding an
// entry by name, in the letter case it was declared in or in any.
#include "args/internal.h"

int32_t init_option(SampleOption* pOption)
{
    int32_t result = 0;
    switch (pOption->type) {
    case ARGTYPE_FLOAT:
        pOption->value.floatValue = pOption->defaultValue.floatValue;
        break;
    case ARGTYPE_DOUBLE:
        pOption->value.doubleValue = pOption->defaultValue.doubleValue;
        break;
    case ARGTYPE_INT:
        pOption->value.intValue = pOption->defaultValue.intValue;
        break;
    case ARGTYPE_UINT:
    case ARGTYPE_HEX:
        pOption->value.uintValue = pOption->defaultValue.uintValue;
        break;
    case ARGTYPE_INT64:
        pOption->value.int64Value = pOption->defaultValue.int64Value;
        break;
    case ARGTYPE_UINT64:
    case ARGTYPE_HEX64:
        pOption->value.uint64Value = pOption->defaultValue.uint64Value;
        break;
    case ARGTYPE_BOOLEAN:
        pOption->value.boolValue = pOption->defaultValue.boolValue;
        break;
    case ARGTYPE_STRING:
    case ARGTYPE_PATH:
        // The default stays the caller's; the value gets its own copy.
        pOption->value.pText = nullptr;
        if (pOption->defaultValue.pText != nullptr) {
            pOption->value.pText = copy_text(pOption->defaultValue.pText);
            if (pOption->value.pText == nullptr) {
                result = -1;
            }
        }
        break;
    default:
        pOption->value = pOption->defaultValue;
        break;
    }
    pOption->bSpecified = 0;
    return result;
}

static wchar_t ascii_lower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? (wchar_t)(c - L'A' + L'a') : c;
}

int32_t args_same_name(const wchar_t* pA, const wchar_t* pB, int32_t anyCase)
{
    if (!anyCase) {
        return wcscmp(pA, pB) == 0;
    }
    for (; *pA != L'\0' && *pB != L'\0'; pA++, pB++) {
        if (ascii_lower(*pA) != ascii_lower(*pB)) {
            return 0;
        }
    }
    return *pA == *pB;
}

SampleOption* find_option_named(int32_t nOption, SampleOption* pOption, const wchar_t* pName, int32_t anyCase)
{
    if (pOption == nullptr || pName == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < nOption; i++) {
        if (pOption[i].pName != nullptr && args_same_name(pOption[i].pName, pName, anyCase)) {
            return &pOption[i];
        }
    }
    return nullptr;
}

SampleOption* find_option(int32_t nOption, SampleOption* pOption, const wchar_t* pName)
{
    return find_option_named(nOption, pOption, pName, 0);
}
