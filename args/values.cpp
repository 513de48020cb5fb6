// Conversions between command-line words and typed values (set_value), typed
// values and help text (format_value), and the names of the value types.
//
// The signed 32-bit type is read with "%ld".  long is 32 bits on Windows but
// 64 bits on Linux, so it is read into a local long and stored as its low 32
// bits: a number outside the 32-bit range wraps modulo 2^32; on Windows,
// where long is 32 bits, it is read through the 64-bit conversion to give
// the same.
//
// The unsigned types (uint, hex, uint64, hex64) are read as the standard
// conversions read them (leading white space, one optional sign, digits up to
// the first character that does not fit), with two differences that keep a
// mistyped word from becoming a small number such as card index 0: a word
// with no number, and a number whose magnitude is beyond the type's range,
// give the type's largest value.  A minus sign still wraps the magnitude
// modulo 2 to the power of the width, so -1 as uint gives 4294967295.
#include "args/internal.h"
#include "console/console.h"

#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>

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
// Here the C library's "%ld" saturates a number beyond the 32-bit long
// instead of wrapping it, so the int type is read through the 64-bit
// conversion and wraps as it does on POSIX.
typedef long long ScanLong;
#define SCAN_LONG      L"%lld"
#else
typedef long ScanLong;
#define SCAN_LONG      L"%ld"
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

static int32_t is_digit_of_base(wchar_t c, int base)
{
    if (c >= L'0' && c <= L'9') {
        return 1;
    }
    return base == 16 && ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'));
}

static uint32_t digit_value(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return (uint32_t)(c - L'0');
    }
    return (uint32_t)((c | 0x20) - L'a' + 10);
}

// Reads an unsigned number of base 10 or 16 whose largest value is max (the
// type's), as the header describes.  Base 16 also takes one 0x prefix after
// the sign, as the standard hexadecimal conversion does, but only with
// digits after it; the digits are read here, not by the library's
// conversion, which would take a further 0x of its own.
static uint64_t read_unsigned(const wchar_t* pText, int base, uint64_t max)
{
    const wchar_t* p = pText;
    while (iswspace((wint_t)*p)) {
        p++;
    }
    int32_t negative = 0;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        p++;
    }
    // A prefix needs its digits: "0x" alone is no number, not 0.
    if (base == 16 && has_hex_prefix(p)) {
        p += 2;
    }
    if (!is_digit_of_base(*p, base)) {
        return max;
    }
    uint64_t magnitude = 0;
    for (; is_digit_of_base(*p, base); p++) {
        const uint32_t digit = digit_value(*p);
        if (magnitude > (max - digit) / (uint64_t)base) {
            return max;
        }
        magnitude = magnitude * (uint64_t)base + digit;
    }
    // max + 1 is a power of two: the negation wraps within the width.
    return negative ? (0u - magnitude) & max : magnitude;
}

// The digits of a whole number of base 10 or 16 (no prefix), all of pText,
// whose value is at most max; 0 and the value in *pNumber, or -1.
static int32_t read_whole_unsigned(const wchar_t* pText, int base, uint64_t max, uint64_t* pNumber)
{
    if (*pText == L'\0') {
        return -1;
    }
    uint64_t number = 0;
    for (const wchar_t* p = pText; *p != L'\0'; p++) {
        if (!is_digit_of_base(*p, base)) {
            return -1;
        }
        const uint32_t digit = digit_value(*p);
        if (number > (max - digit) / (uint64_t)base) {
            return -1;
        }
        number = number * (uint64_t)base + digit;
    }
    *pNumber = number;
    return 0;
}

int32_t set_whole_value(const wchar_t* pText, SampleValue* pValue, SampleArgType type)
{
    if (pText == nullptr || (type != ARGTYPE_UINT && type != ARGTYPE_UINT64)) {
        return -1;
    }
    const uint64_t max = type == ARGTYPE_UINT ? UINT32_MAX : UINT64_MAX;
    uint64_t number = 0;
    int32_t result = has_hex_prefix(pText) ? read_whole_unsigned(pText + 2, 16, max, &number)
                                           : read_whole_unsigned(pText, 10, max, &number);
    if (result != 0) {
        return -1;
    }
    if (type == ARGTYPE_UINT) {
        pValue->uintValue = (uint32_t)number;
    } else {
        pValue->uint64Value = number;
    }
    return 0;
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

// Every numeric word is accepted.  For the signed and floating-point types a
// word that yields no number leaves the slot unchanged.
int32_t set_value(const wchar_t* pText, SampleValue* pValue, SampleArgType type)
{
    const wchar_t* pWord = pText != nullptr ? pText : L"";
    double d = 0.0;
    ScanLong l = 0;
    long long ll = 0;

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
        pValue->uintValue = (uint32_t)(has_hex_prefix(pWord) ? read_unsigned(pWord + 2, 16, UINT32_MAX)
                                                             : read_unsigned(pWord, 10, UINT32_MAX));
        return 0;
    case ARGTYPE_HEX:
        pValue->uintValue = (uint32_t)read_unsigned(pWord, 16, UINT32_MAX);
        return 0;
    case ARGTYPE_INT64:
        if (swscanf(pWord, L"%lld", &ll) == 1) {
            pValue->int64Value = (int64_t)ll;
        }
        return 0;
    case ARGTYPE_UINT64:
        pValue->uint64Value = has_hex_prefix(pWord) ? read_unsigned(pWord + 2, 16, UINT64_MAX)
                                                    : read_unsigned(pWord, 10, UINT64_MAX);
        return 0;
    case ARGTYPE_HEX64:
        pValue->uint64Value = read_unsigned(pWord, 16, UINT64_MAX);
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
