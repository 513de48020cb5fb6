// Progress records of a child: written by progress.cpp, read by the parent.
#include "vkrcard/rack/rack_progress.h"

#include <stdlib.h>
#include <string.h>

#include "vkrcard/rack/spawn.h"

#define RECORD_LABEL_CHARS 16u
#define RECORD_NUMBER_DIGITS 19u   // below 10^19, so that no number overflows

int32_t progress_records_wanted(void)
{
    const char* pValue = getenv(PROGRESS_RECORDS_ENV);
    return pValue != nullptr && strcmp(pValue, "1") == 0 ? 1 : 0;
}

std::string progress_record_text(const wchar_t* pLabel, uint64_t done, uint64_t total)
{
    std::string text = PROGRESS_RECORD_WORD " ";
    for (const wchar_t* p = pLabel; *p; p++)
        text += (char)*p;
    // One piece at a time: appended in place, no temporary strings.
    text += ' ';
    text += std::to_string(done);
    text += ' ';
    text += std::to_string(total);
    text += '\n';
    return text;
}

// A number of decimal digits only; false for anything else.
static bool read_number(const std::string& text, uint64_t* pValue)
{
    if (text.empty() || text.size() > RECORD_NUMBER_DIGITS)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10u + (uint64_t)(c - '0');
    }
    *pValue = value;
    return true;
}

// The label is letters in words of one space each ("Backing up"); the
// last two words are the numbers.
bool progress_record_parse(const std::string& line, std::wstring* pLabel, uint64_t* pDone, uint64_t* pTotal)
{
    const std::string start = PROGRESS_RECORD_WORD " ";
    if (line.compare(0, start.size(), start) != 0)
        return false;
    size_t totalStart = line.rfind(' ');
    size_t doneStart = totalStart == std::string::npos || totalStart < start.size() ? std::string::npos
                                                                                   : line.rfind(' ', totalStart - 1);
    if (doneStart == std::string::npos || doneStart < start.size())
        return false;
    std::string label = line.substr(start.size(), doneStart - start.size());
    if (label.empty() || label.size() > RECORD_LABEL_CHARS || label.front() == ' ' || label.back() == ' ')
        return false;
    for (size_t i = 0; i < label.size(); i++) {
        const char c = label[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c == ' ' && label[i - 1] != ' '))
            return false;
    }
    uint64_t done = 0, total = 0;
    if (!read_number(line.substr(doneStart + 1, totalStart - doneStart - 1), &done) ||
        !read_number(line.substr(totalStart + 1), &total) || done > total)
        return false;
    *pLabel = std::wstring(label.begin(), label.end());
    *pDone = done;
    *pTotal = total;
    return true;
}

bool progress_record_marked(const std::string& line)
{
    const std::string start = PROGRESS_RECORD_WORD " ";
    return line.compare(0, start.size(), start) == 0;
}

void progress_record_write(const wchar_t* pLabel, uint64_t done, uint64_t total)
{
    const std::string text = progress_record_text(pLabel, done, total);
    spawn_write_stderr(text.data(), text.size());
}
