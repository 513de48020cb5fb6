// CARDLIB_GetStatusStringW: the text of every status the simulated card or
// the tool returns.  Detail texts are kept narrow (they are built from
// environment values and file names) and widened on request into a static
// buffer, which the next request overwrites.
#include "cardsim/status_text.h"

#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <wchar.h>

#include "cardsim/cardsim.h"

#define STATUS_DETAIL_CHARS 600

static char bad_setting_text[STATUS_DETAIL_CHARS] = "Invalid setting";
static char backing_file_text[STATUS_DETAIL_CHARS] = "Backing file failure";
static wchar_t wide_text[STATUS_DETAIL_CHARS];

CardStatus status_fail(CardStatus status, const char* format, ...)
{
    char* text = status == CARDSIM_STATUS_BACKING_FILE ? backing_file_text : bad_setting_text;
    va_list args;
    va_start(args, format);
    vsnprintf(text, STATUS_DETAIL_CHARS, format, args);
    va_end(args);
    return status;
}

// The detail texts quote settings and paths as the environment gave them,
// in the locale's encoding; a text that does not convert is shown byte by
// byte rather than not at all.
static const wchar_t* widen(const char* text)
{
    size_t n = mbstowcs(wide_text, text, STATUS_DETAIL_CHARS - 1);
    if (n != (size_t)-1) {
        wide_text[n < STATUS_DETAIL_CHARS - 1 ? n : STATUS_DETAIL_CHARS - 1] = L'\0';
        return wide_text;
    }
    size_t i = 0;
    for (; text[i] && i + 1 < STATUS_DETAIL_CHARS; i++) wide_text[i] = (wchar_t)(unsigned char)text[i];
    wide_text[i] = L'\0';
    return wide_text;
}

const wchar_t* CARDLIB_GetStatusStringW(CardStatus status, int32_t verbose)
{
    (void)verbose;  // the simulated card has one text per status
    switch (status) {
    case CARD_STATUS_OK:               return L"Success";
    case CARD_STATUS_NO_MEMORY:        return L"Out of memory";
    case CARD_STATUS_FILE_OPEN:        return L"Could not open file";
    case CARD_STATUS_FLASH_FAILED:     return L"Flash operation failed";
    case CARD_STATUS_FILE_READ:        return L"Could not read file";
    case CARDSIM_STATUS_NO_SUCH_CARD:  return L"No such card";
    case CARDSIM_STATUS_FAULT:         return L"Simulated fault injected";
    case CARDSIM_STATUS_BAD_SETTING:   return widen(bad_setting_text);
    case CARDSIM_STATUS_BAD_HANDLE:    return L"Invalid card handle";
    case CARDSIM_STATUS_BAD_ARGUMENT:  return L"Invalid argument";
    case CARDSIM_STATUS_OUT_OF_RANGE:  return L"Location outside the flash";
    case CARDSIM_STATUS_BACKING_FILE:  return widen(backing_file_text);
    case CARDSIM_STATUS_CARD_OPEN:     return L"Card already open";
    default:
        swprintf(wide_text, STATUS_DETAIL_CHARS, L"Unknown status 0x%lx", (unsigned long)status);
        return wide_text;
    }
}
