// The lossless conversion between the system's bytes and wide text.
#include "console/os_text.h"

#include <wchar.h>

#ifndef _WIN32
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#endif

// U+DC00 + byte for the bytes 0x80 to 0xFF: trailing surrogates, which are
// no character, so that no valid text decodes to one of them.
#define ESCAPE_BASE 0xDC00u
#define ESCAPE_FIRST_BYTE 0x80u
#define ESCAPE_LAST_BYTE 0xFFu

int os_text_escaped_byte(wchar_t c)
{
#ifdef _WIN32
    (void)c;
    return -1;
#else
    unsigned long code = (unsigned long)c;
    if (code < ESCAPE_BASE + ESCAPE_FIRST_BYTE || code > ESCAPE_BASE + ESCAPE_LAST_BYTE)
        return -1;
    return (int)(code - ESCAPE_BASE);
#endif
}

#ifndef _WIN32

// A byte on its own: below 0x80 it is the ASCII character, which every
// locale's encoding writes as that byte; above, its escape.
static wchar_t byte_as_text(unsigned char byte)
{
    return byte < ESCAPE_FIRST_BYTE ? (wchar_t)byte : (wchar_t)(ESCAPE_BASE + byte);
}

wchar_t* os_text_decode(const char* pBytes)
{
    size_t length = strlen(pBytes);
    // Never more characters than bytes.
    wchar_t* pText = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
    if (!pText)
        return nullptr;
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    size_t out = 0;
    for (size_t at = 0; at < length;) {
        wchar_t c = 0;
        size_t used = mbrtowc(&c, pBytes + at, length - at, &state);
        if (used == (size_t)-1 || used == (size_t)-2 || used == 0) {
            // Not valid text (or cut off at the end): this byte stands for
            // itself, and decoding starts afresh after it.
            pText[out++] = byte_as_text((unsigned char)pBytes[at++]);
            memset(&state, 0, sizeof(state));
            continue;
        }
        if (os_text_escaped_byte(c) >= 0) {
            // A locale that decodes a surrogate: its bytes are escaped
            // one by one, so that the way back gives them again.
            for (size_t k = 0; k < used; k++)
                pText[out++] = byte_as_text((unsigned char)pBytes[at + k]);
        } else {
            pText[out++] = c;
        }
        at += used;
    }
    pText[out] = L'\0';
    return pText;
}

char* os_text_encode(const wchar_t* pText)
{
    size_t length = wcslen(pText);
    size_t most = (length + 1) * (size_t)MB_CUR_MAX;
    char* pBytes = (char*)malloc(most + 1);
    if (!pBytes) {
        errno = ENOMEM;
        return nullptr;
    }
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        int byte = os_text_escaped_byte(pText[i]);
        if (byte >= 0) {
            pBytes[out++] = (char)byte;
            continue;
        }
        size_t used = wcrtomb(pBytes + out, pText[i], &state);
        if (used == (size_t)-1) {
            free(pBytes);
            errno = EILSEQ;
            return nullptr;
        }
        out += used;
    }
    // Ends a shift state, if the encoding has one, and adds the terminator.
    size_t used = wcrtomb(pBytes + out, L'\0', &state);
    if (used == (size_t)-1)
        pBytes[out] = '\0';
    return pBytes;
}

#endif
