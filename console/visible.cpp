// The visible form of outside text for message lines.
#include "console/visible.h"

#include <stdlib.h>
#include <wchar.h>

// "<U+" four hexadecimal digits ">".
#define VISIBLE_ESCAPE_CHARS 8

static const wchar_t HEX_DIGITS[] = L"0123456789ABCDEF";

int visible_is_control(wchar_t c)
{
    return ((unsigned long)c <= 0x1Fu) || ((unsigned long)c >= 0x7Fu && (unsigned long)c <= 0x9Fu);
}

size_t visible_form(wchar_t* pOut, size_t nChars, const wchar_t* pText)
{
    size_t n = 0;
    for (const wchar_t* p = pText; *p != L'\0'; p++) {
        if (!visible_is_control(*p)) {
            if (n + 1 >= nChars)
                break;
            pOut[n++] = *p;
            continue;
        }
        if (n + VISIBLE_ESCAPE_CHARS >= nChars)
            break;
        unsigned long code = (unsigned long)*p;
        pOut[n++] = L'<';
        pOut[n++] = L'U';
        pOut[n++] = L'+';
        for (int shift = 12; shift >= 0; shift -= 4)
            pOut[n++] = HEX_DIGITS[(code >> shift) & 0xFu];
        pOut[n++] = L'>';
    }
    pOut[n] = L'\0';
    return n;
}

wchar_t* visible_copy(const wchar_t* pText)
{
    size_t chars = 1;
    for (const wchar_t* p = pText; *p != L'\0'; p++)
        chars += visible_is_control(*p) ? VISIBLE_ESCAPE_CHARS : 1;
    wchar_t* pCopy = (wchar_t*)malloc(chars * sizeof(wchar_t));
    if (pCopy != nullptr)
        visible_form(pCopy, chars, pText);
    return pCopy;
}
