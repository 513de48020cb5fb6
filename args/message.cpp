// The shown form of the argument library's messages: the words they quote
// in their visible form, and a line end that survives the cut.
#include "args/args.h"

#include <wchar.h>

#include "console/visible.h"

void shown_message(wchar_t* pShown, const wchar_t* pText, const wchar_t* pFormat)
{
    // The formats hold no control character but their final line end, so
    // every other one came from a word and is shown visibly.
    size_t formatLength = wcslen(pFormat);
    int lineEnd = formatLength > 0 && pFormat[formatLength - 1] == L'\n';
    wchar_t body[MESSAGE_BUFFER_SIZE];
    size_t length = wcslen(pText);
    wmemcpy(body, pText, length + 1);
    if (lineEnd && length > 0 && body[length - 1] == L'\n')
        body[length - 1] = L'\0';
    // Room for the line end within the MESSAGE_BUFFER_SIZE - 1 characters.
    size_t shown = visible_form(pShown, MESSAGE_BUFFER_SIZE - (lineEnd ? 1 : 0), body);
    if (lineEnd) {
        pShown[shown] = L'\n';
        pShown[shown + 1] = L'\0';
    }
}
