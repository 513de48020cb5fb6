// Conversions between command-line words and typed values (set_value), typed
// values and help text (format_value), and the names of the value types.
//
// The 32-bit integer types are read with the long conversions "%ld", "%lu"
// and "%lX". long is 32 bits on Windows but 64 bits on Linux, so each is read
// into a local long or unsigned long and stored as its low 32 bits: a number
// outside the 32-bit range wraps modulo 2^32 (4294967296 as uint gives 0,
// -1 gives 4294967295); on Windows, where long is 32 bits, they are read
// through the 64-bit conversions to give the same.
#include "args/internal.h"
#include "console/console.h"

#include <stdio.h>
#include <stdlib.h>

// Size of format_value's buffer in wide characters, terminator included.
#define FORMAT_BUFFER_SIZE 128
// Room for the longest "%f" text of a double (about 317 characters).
#define DOUBLE_TEXT_SIZE 512

static const wchar_t* const g_type_names[ARGTYPE_COUNT] = {
    L"float", L"double", L"int", L"uint", L"hex", L"int64",
    L"uint64", L"hex64", L"string", L"boolean", L"path",
};

static wchar_t g_format_buffer[FORMAT_BUFFER_SIZE];

#ifdef _WIN32
// Here the C library's "%ld", "%lu" and "%lX" saturate a number beyond the
// 32-bit long instead of wrapping it, so the 32-bit types are read through
// the 64-bit conversions and wrap as they do on POSIX.
typedef long long ScanLong;
typedef unsigned long long ScanULong;
#define SCAN_LONG      L"%lld"
#define SCAN_ULONG     L"%llu"
#define SCAN_ULONG_HEX L"%llX"
#else
typedef long ScanLong;
typedef unsigned long ScanULong;
#define SCAN_LONG      L"%ld"
#define SCAN_ULONG     L"%lu"
#define SCAN_ULONG_HEX L"%lX"
#endif

const wchar_t* type_name(SampleArgType type)
{
    if (type < 0 || type >= ARGTYPE_COUNT) {
        return L"";
    }
    return g_type_names[type];
}

int32_t is_text_type(SampleArgType type)
{
    return type == ARGTYPE_STRING || type == ARGTYPE_PATH;
}

// "0x" or "0X" at the start selects hexadecimal for uint and uint64.
static int32_t has_hex_prefix(const wchar_t* pText)
{
    return pText[0] == L'0' && (pText[1] == L'x' || pText[1] == L'X');
}

// Letter case is folded for ASCII only, so the result never depends on the locale.
static int32_t equals_ignoring_case(const wchar_t* pText, const wchar_t* pUpper)
{
    for (; *pText != L'\0' && *pUpper != L'\0'; pText++, pUpper++) {
        wchar_t c = *pText;
        if (c >= L'a' && c <= L'z') {
            c = (wchar_t)(c - L'a' + L'A');
        }
        if (c != *pUpper) {
            return 0;
        }
    }
    return *pText == L'\0' && *pUpper == L'\0';
}

static int32_t set_text(const wchar_t* pText, SampleValue* pValue)
{
    free(pValue->pText);
    pValue->pText = nullptr;
    if (pText != nullptr) {
        pValue->pText = copy_text(pText);
        if (pValue->pText == nullptr) {
            return -1;
        }
    }
    return 0;
}

// A word that yields no number leaves the slot unchanged and is still accepted.
int32_t set_value(const wchar_t* pText, SampleValue* pValue, SampleArgType type)
{
    const wchar_t* pWord = pText != nullptr ? pText : L"";
    double d = 0.0;
    ScanLong l = 0;
    ScanULong ul = 0;
    long long ll = 0;
    unsigned long long ull = 0;

    switch (type) {
    case ARGTYPE_FLOAT:
        if (swscanf(pWord, L"%lf", &d) == 1) {
            pValue->floatValue = (float)d;
        }
        return 0;
    case ARGTYPE_DOUBLE:
        if (swscanf(pWord, L"%lf", &d) == 1) {
            pValue->doubleValue = d;
        }
        return 0;
    case ARGTYPE_INT:
        if (swscanf(pWord, SCAN_LONG, &l) == 1) {
            pValue->intValue = (int32_t)(uint32_t)(unsigned long)l;
        }
        return 0;
    case ARGTYPE_UINT:
        if (has_hex_prefix(pWord) ? swscanf(pWord + 2, SCAN_ULONG_HEX, &ul) == 1
                                  : swscanf(pWord, SCAN_ULONG, &ul) == 1) {
            pValue->uintValue = (uint32_t)ul;
        }
        return 0;
    case ARGTYPE_HEX:
        if (swscanf(pWord, SCAN_ULONG_HEX, &ul) == 1) {
            pValue->uintValue = (uint32_t)ul;
        }
        return 0;
    case ARGTYPE_INT64:
        if (swscanf(pWord, L"%lld", &ll) == 1) {
            pValue->int64Value = (int64_t)ll;
        }
        return 0;
    case ARGTYPE_UINT64:
        if (has_hex_prefix(pWord) ? swscanf(pWord + 2, L"%llx", &ull) == 1
                                  : swscanf(pWord, L"%llu", &ull) == 1) {
            pValue->uint64Value = (uint64_t)ull;
        }
        return 0;
    case ARGTYPE_HEX64:
        if (swscanf(pWord, L"%llx", &ull) == 1) {
            pValue->uint64Value = (uint64_t)ull;
        }
        return 0;
    case ARGTYPE_STRING:
        return set_text(pText, pValue);
    case ARGTYPE_PATH:
        if (set_text(pText, pValue) != 0) {
            return -1;
        }
        if (pValue->pText != nullptr) {
            clean_path(pValue->pText);
        }
        return 0;
    case ARGTYPE_BOOLEAN:
        if (equals_ignoring_case(pWord, L"TRUE")) {
            pValue->boolValue = 1;
            return 0;
        }
        if (equals_ignoring_case(pWord, L"FALSE")) {
            pValue->boolValue = 0;
            return 0;
        }
        return -1;
    default:
        console_print(L"*** internal error in args:set_value()\n");
        return -1;
    }
}

// Copies at most the buffer's 127 characters, so a longer text is cut.
static const wchar_t* format_text(const wchar_t* pText)
{
    size_t n = 0;
    if (pText != nullptr) {
        for (; n < FORMAT_BUFFER_SIZE - 1 && pText[n] != L'\0'; n++) {
            g_format_buffer[n] = pText[n];
        }
    }
    g_format_buffer[n] = L'\0';
    return g_format_buffer;
}

// A type code outside the table shows as the empty text.
const wchar_t* format_value(const SampleValue* pValue, SampleArgType type)
{
    wchar_t* b = g_format_buffer;
    const size_t n = FORMAT_BUFFER_SIZE;
    wchar_t doubleText[DOUBLE_TEXT_SIZE];

    b[0] = L'\0';
    switch (type) {
    case ARGTYPE_FLOAT:
        console_format(b, n, L"%f", (double)pValue->floatValue);
        break;
    case ARGTYPE_DOUBLE:
        // A huge double's "%f" text is longer than the buffer: cut it.
        doubleText[0] = L'\0';
        console_format(doubleText, DOUBLE_TEXT_SIZE, L"%f", pValue->doubleValue);
        doubleText[DOUBLE_TEXT_SIZE - 1] = L'\0';
        return format_text(doubleText);
    case ARGTYPE_INT:
        console_format(b, n, L"%ld", (long)pValue->intValue);
        break;
    case ARGTYPE_UINT:
        console_format(b, n, L"%lu", (unsigned long)pValue->uintValue);
        break;
    case ARGTYPE_HEX:
        console_format(b, n, L"0x%lX", (unsigned long)pValue->uintValue);
        break;
    case ARGTYPE_INT64:
        console_format(b, n, L"%lld", (long long)pValue->int64Value);
        break;
    case ARGTYPE_UINT64:
        console_format(b, n, L"%llu", (unsigned long long)pValue->uint64Value);
        break;
    case ARGTYPE_HEX64:
        console_format(b, n, L"0x%llx", (unsigned long long)pValue->uint64Value);
        break;
    case ARGTYPE_STRING:
    case ARGTYPE_PATH:
        return format_text(pValue->pText);
    case ARGTYPE_BOOLEAN:
        return format_text(pValue->boolValue != 0 ? L"TRUE" : L"FALSE");
    default:
        break;
    }
    return b;
}
