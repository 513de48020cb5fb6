// In-place clean-up of texts: leading white space, and the normal form of a
// directory path (backslashes, no surrounding blanks, no trailing backslash).
#include "args/args.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

// White space here is exactly U+0009 to U+000D and U+0020, whatever the locale.
static int32_t is_white_space(wchar_t c)
{
    return (c >= L'\t' && c <= L'\r') || c == L' ';
}

void trim_leading_space(wchar_t* pText)
{
    if (pText == nullptr) {
        return;
    }
    size_t skip = 0;
    while (is_white_space(pText[skip])) {
        skip++;
    }
    if (skip > 0) {
        memmove(pText, pText + skip, (wcslen(pText + skip) + 1) * sizeof(wchar_t));
    }
}

void clean_path(wchar_t* pText)
{
    if (pText == nullptr) {
        return;
    }
    for (wchar_t* p = pText; *p != L'\0'; p++) {
        if (*p == L'/') {
            *p = L'\\';
        }
    }
    trim_leading_space(pText);
    size_t n = wcslen(pText);
    while (n > 0 && is_white_space(pText[n - 1])) {
        pText[--n] = L'\0';
    }
    // A lone "\" is a root and stays; otherwise one trailing separator goes.
    if (n > 1 && pText[n - 1] == L'\\') {
        pText[n - 1] = L'\0';
    }
}

int32_t word_names_file(const wchar_t* pWord)
{
#ifdef _WIN32
    struct _stat64 info;
    return _wstat64(pWord, &info) == 0;
#else
    // A word with no narrow form names no file this process could open.
    size_t length = wcstombs(nullptr, pWord, 0);
    if (length == (size_t)-1) {
        return 0;
    }
    char* pNarrow = (char*)malloc(length + 1);
    if (pNarrow == nullptr) {
        return 0;
    }
    wcstombs(pNarrow, pWord, length + 1);
    struct stat info;
    int32_t found = stat(pNarrow, &info) == 0;
    free(pNarrow);
    return found;
#endif
}
