// Text as the operating system hands it over on POSIX: command-line words
// and file names are bytes, which the locale's encoding turns into wide
// text.  A byte that is not part of valid text there still names a file, so
// the conversion loses nothing: such a byte becomes one of the codes
// U+DC80 to U+DCFF (the code U+DC00 plus the byte), which no valid text
// decodes to, and the way back turns each of these codes into its byte
// again.  A decoded word therefore opens the same file it named.
//
// On Windows the system's own text is wide already and nothing is escaped.
#pragma once

#include <wchar.h>

// The byte that c stands for (0x80 to 0xFF) when c is an escaped byte, else
// -1.  Always -1 on Windows.
int os_text_escaped_byte(wchar_t c);

#ifndef _WIN32

// The wide text of the bytes pBytes in the current locale, each byte that
// is not valid text there escaped; a new heap text (release with free), or
// nullptr when no memory is left.
wchar_t* os_text_decode(const char* pBytes);

// The bytes of pText in the current locale, escaped bytes given back as
// themselves; a new heap text (release with free), or nullptr with errno
// EILSEQ for a character that the locale cannot write, ENOMEM when no
// memory is left.
char* os_text_encode(const wchar_t* pText);

#endif
