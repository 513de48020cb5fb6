// vkrcard's progress text, its report's lines, and the wide-to-UTF-8
// conversion of its JSON document: the texts at the edges of the estimate,
// lines printed or kept as messages, and characters beyond ASCII, beyond the
// 16-bit range and ones that have no UTF-8 form.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <wchar.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>

#include <nlohmann/json.hpp>

#include "common/capture.h"
#include "vkrcard/output/progress.h"
#include "vkrcard/rack/rack_progress.h"
#include "vkrcard/output/report.h"

namespace {

std::wstring text_of(uint64_t done, uint64_t total, double elapsed)
{
    wchar_t text[PROGRESS_TEXT_CHARS];
    progress_text(text, PROGRESS_TEXT_CHARS, L"Reading", done, total, elapsed);
    return text;
}

TEST(ProgressText, PercentAndTimeLeft)
{
    EXPECT_EQ(text_of(0, 100, 5.0), L"Reading   0%");              // nothing done: no estimate
    EXPECT_EQ(text_of(10, 100, 0.5), L"Reading  10%");             // too early for one
    EXPECT_EQ(text_of(50, 100, 10.0), L"Reading  50%, 0:10 left");
    EXPECT_EQ(text_of(1, 100, 1.25), L"Reading   1%, 2:04 left");  // 123.75 s rounds to 124
    EXPECT_EQ(text_of(100, 100, 30.0), L"Reading 100%");
    EXPECT_EQ(text_of(0x800000, 0x800000, 30.0), L"Reading 100%");
}

// A live line keeps columns - 1 characters, a surrogate pair (as a
// 16-bit wchar_t holds a character beyond U+FFFF) counting as one and
// never parted.
TEST(ProgressFit, CutsToOneLessThanTheColumnsInCharacters)
{
    const wchar_t pair[] = {L'a', L'b', (wchar_t)0xD83D, (wchar_t)0xDE00, L'c', L'\0'};
    struct Case {
        const wchar_t* text;
        uint32_t columns;
        size_t kept;
    };
    const Case cases[] = {
        {L"Card 0: ok", 80, 10},     // fits
        {L"Card 0: ok", 11, 10},     // exactly: the last column stays free
        {L"Card 0: ok", 10, 9},
        {L"Card 0: ok", 1, 0},
        {L"Card 0: ok", 0, 0},
        {pair, 3, 2},                // the pair does not fit: cut before it
        {pair, 4, 4},                // it fits whole as one character
        {pair, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(progress_fit_length(c.text, c.columns), c.kept);
    }
}

TEST(Utf8Of, EncodesEveryCharacterOnce)
{
    EXPECT_EQ(utf8_of(L"plain.bin"), "plain.bin");
    EXPECT_EQ(utf8_of(L"f\u00fcr-\u20ac"), "f\xc3\xbcr-\xe2\x82\xac");
    // A character beyond 16 bits: one wchar_t on POSIX, a surrogate pair on
    // Windows; either way four bytes.
    EXPECT_EQ(utf8_of(L"\U0001F600"), "\xf0\x9f\x98\x80");
    const wchar_t lone[] = {L'a', (wchar_t)0xD800, L'b', 0};
    EXPECT_EQ(utf8_of(lone), "a\xef\xbf\xbd" "b");
}

// Without +json a line prints as it comes; with it, nothing but the
// document reaches standard output, and each line is one message: texts
// without a newline join the next, a carriage return is dropped, a text
// left open at the end is a message of its own.
TEST(ReportPrint, PrintsOrKeepsLines)
{
    Report plain;
    report_begin(&plain, 0, L"info");
    OutputCapture printed;
    report_print(&plain, L"Card %lu: %ls\n", 0ul, L"VKR-41A");
    EXPECT_EQ(report_finish(&plain, 0), 0);
    EXPECT_EQ(printed.text(), L"Card 0: VKR-41A\n");

    Report json;
    report_begin(&json, 1, L"info");
    OutputCapture document;
    report_print(&json, L"Default region 0x%lx: ", 0x800000ul);
    report_print(&json, L"sync word at offset 0x%lx\n", 0x2aul);
    report_print(&json, L"one\ntwo\r\n");
    report_print(&json, L"f\u00fcr");
    EXPECT_EQ(report_finish(&json, 3), 3);
    const std::wstring text = document.text();
    const std::string narrow(text.begin(), text.end());  // the document is ASCII
    nlohmann::json doc = nlohmann::json::parse(narrow, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << narrow;
    EXPECT_EQ(doc["command"], "info");
    EXPECT_EQ(doc["result"], "failed");
    EXPECT_EQ(doc["messages"], nlohmann::json({"Default region 0x800000: sync word at offset 0x2a", "one", "two",
                                                "f\xc3\xbcr"}));
}

#ifndef _WIN32
// A child of a run on several cards hands its progress to the parent as
// records on standard error: the start, at most four updates a second, the
// end, which says how far the phase got and never more; a run without the
// setting writes none.
TEST(ProgressRecords, AChildWritesItsPhaseToStandardError)
{
    struct Row {
        const char* setting;   // VKRCARD_PROGRESS_RECORDS, or nullptr
        std::string records;
    };
    const Row rows[] = {
        {"1", "vkrcard-progress Reading 0 100\nvkrcard-progress Reading 10 100\nvkrcard-progress Reading 20 100\n"},
        {nullptr, ""},
        {"0", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "not set");
        if (row.setting)
            setenv(PROGRESS_RECORDS_ENV, row.setting, 1);
        else
            unsetenv(PROGRESS_RECORDS_ENV);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int savedErr = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
        Progress progress;
        progress_begin(&progress, L"Reading", 100, 0);
        progress_update(&progress, 10);
        progress_update(&progress, 20);  // within the quarter second: no record
        progress_end(&progress);
        dup2(savedErr, STDERR_FILENO);
        close(savedErr);
        close(fds[1]);
        std::string written;
        char bytes[512];
        for (ssize_t got; (got = read(fds[0], bytes, sizeof(bytes))) > 0;)
            written.append(bytes, (size_t)got);
        close(fds[0]);
        EXPECT_EQ(written, row.records);
    }
    unsetenv(PROGRESS_RECORDS_ENV);
}
#endif

}  // namespace
