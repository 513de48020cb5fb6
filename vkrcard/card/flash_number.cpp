// Reading a flash number strictly: a short or long word is a typing error
// that must not pick some card, so the digit count is fixed.
#include "vkrcard/card/flash_number.h"

#define FLASH_NUMBER_DIGITS 16u

static int hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return (int)(c - L'0');
    if (c >= L'a' && c <= L'f')
        return (int)(c - L'a') + 10;
    if (c >= L'A' && c <= L'F')
        return (int)(c - L'A') + 10;
    return -1;
}

bool flash_number_parse(const wchar_t* pText, uint64_t* pNumber)
{
    if (pText == nullptr)
        return false;
    if (pText[0] == L'0' && (pText[1] == L'x' || pText[1] == L'X'))
        pText += 2;
    uint64_t number = 0;
    uint32_t digits = 0;
    for (; pText[digits] != L'\0'; digits++) {
        const int digit = hex_digit(pText[digits]);
        if (digit < 0 || digits == FLASH_NUMBER_DIGITS)
            return false;
        number = number << 4 | (uint64_t)digit;
    }
    if (digits != FLASH_NUMBER_DIGITS)
        return false;
    *pNumber = number;
    return true;
}
