// The visible form of outside text for message lines.
#include "console/visible.h"

#include <stdlib.h>
#include <wchar.h>

#include "console/os_text.h"

// "<U+" four hexadecimal digits ">".
#define CONTROL_ESCAPE_CHARS 8
// "<0x" two hexadecimal digits ">".
#define BYTE_ESCAPE_CHARS 6

static const wchar_t UPPER_DIGITS[] = L"0123456789ABCDEF";
static const wchar_t LOWER_DIGITS[] = L"0123456789abcdef";

int visible_is_control(wchar_t c)
{
    return ((unsigned long)c <= 0x1Fu) || ((unsigned long)c >= 0x7Fu && (unsigned long)c <= 0x9Fu);
}

// The characters that c takes in the visible form.
static size_t visible_width(wchar_t c)
{
    if (visible_is_control(c))
        return CONTROL_ESCAPE_CHARS;
    return os_text_escaped_byte(c) >= 0 ? BYTE_ESCAPE_CHARS : 1;
}

// Writes lead, then the digits of code (width of them, most significant
// first), then ">".
static size_t write_escape(wchar_t* pOut, const wchar_t* pLead, unsigned long code, int digits,
                           const wchar_t* pDigits)
{
    size_t n = 0;
    for (const wchar_t* p = pLead; *p != L'\0'; p++)
        pOut[n++] = *p;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        pOut[n++] = pDigits[(code >> shift) & 0xFu];
    pOut[n++] = L'>';
    return n;
}

size_t visible_form(wchar_t* pOut, size_t nChars, const wchar_t* pText)
{
    size_t n = 0;
    for (const wchar_t* p = pText; *p != L'\0'; p++) {
        size_t width = visible_width(*p);
        if (n + width >= nChars)
            break;
        if (width == 1) {
            pOut[n++] = *p;
        } else if (width == CONTROL_ESCAPE_CHARS) {
            n += write_escape(pOut + n, L"<U+", (unsigned long)*p, 4, UPPER_DIGITS);
        } else {
            n += write_escape(pOut + n, L"<0x", (unsigned long)os_text_escaped_byte(*p), 2, LOWER_DIGITS);
        }
    }
    pOut[n] = L'\0';
    return n;
}

wchar_t* visible_copy(const wchar_t* pText)
{
    size_t chars = 1;
    for (const wchar_t* p = pText; *p != L'\0'; p++)
        chars += visible_width(*p);
    wchar_t* pCopy = (wchar_t*)malloc(chars * sizeof(wchar_t));
    if (pCopy != nullptr)
        visible_form(pCopy, chars, pText);
    return pCopy;
}
