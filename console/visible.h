// The visible form of text taken from outside the program (command-line
// words, paths) for a message line: every control character, U+0000 to
// U+001F and U+007F to U+009F, is shown as <U+XXXX> (a carriage return as
// <U+000D>), so that such a character can neither overwrite nor break the
// line on a console; and every byte that was not valid text where it came
// from (an escaped byte, console/os_text.h) is shown as <0xXX> with two
// lower-case hexadecimal digits, since it has no character to print.  Text
// without either is its own visible form.
#pragma once

#include <stddef.h>
#include <wchar.h>

// 1 for the control characters that the visible form replaces.
int visible_is_control(wchar_t c);

// Writes the visible form of pText into pOut, nChars wide characters with
// the terminator (nChars > 0), cut at a whole character when it does not
// fit.  Returns the length written.
size_t visible_form(wchar_t* pOut, size_t nChars, const wchar_t* pText);

// The visible form as a new heap text (release with free), or nullptr when
// no memory is left.
wchar_t* visible_copy(const wchar_t* pText);
