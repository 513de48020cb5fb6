// The Windows command line of a child: each word quoted so that the child's
// C runtime splits it back into the same words.
#include "vkrcard/rack/spawn.h"

std::wstring spawn_quote_word(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped;
        // before any other character they stand for themselves.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote they are doubled too.
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

std::wstring spawn_command_line(const std::vector<std::wstring>& words)
{
    std::wstring line;
    for (size_t i = 0; i < words.size(); i++) {
        if (i != 0)
            line += L' ';
        line += spawn_quote_word(words[i]);
    }
    return line;
}
