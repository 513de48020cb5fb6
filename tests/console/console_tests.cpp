// The format checker: wide format strings against the arguments given.
#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/common/capture.h"

template <typename... A>
static int check(const wchar_t* fmt, A... args) {
    const ConsoleArg described[sizeof...(A) + 1] = {console_describe(args)..., {CONSOLE_ARG_OTHER, 0}};
    const char* why = nullptr;
    return console_check_format(fmt, described, sizeof...(A), &why);
}

TEST(ConsoleFormat, AcceptsTheConventions) {
    const wchar_t* text = L"x";
    EXPECT_EQ(check(L"plain text, 100%% sure\n"), 0);
    EXPECT_EQ(check(L"%ls and %lc", text, (wint_t)L'/'), 0);
    EXPECT_EQ(check(L"0x%8.8lx_%8.8lx %ld", 0xFFFFFFFFul, 0ul, (long)INT32_MIN), 0);
    EXPECT_EQ(check(L"%llu(0x%llx) %lld", 1ull, 2ull, -3ll), 0);
    EXPECT_EQ(check(L"%02x %d %-12ls %f", (uint16_t)0x80, (int32_t)-1, text, 1.5), 0);
    EXPECT_EQ(check(L"%*ls|", 4, text), 0);
}

TEST(ConsoleFormat, RefusesWhatDiffersBetweenPlatforms) {
    const wchar_t* text = L"x";
    struct Row { const char* name; int result; };
    const Row rows[] = {
        {"%s is narrow on one platform", check(L"%s", text)},
        {"%c without l", check(L"%c", (wint_t)L'a')},
        {"%ls given a narrow text", check(L"%ls", "narrow")},
        {"%lx given a 32-bit int", check(L"%lx", (uint32_t)1)},
        {"%lx given a value beyond 32 bits", check(L"%lx", 0x100000000ul)},
        {"%ld given a value below 32 bits", check(L"%ld", (long)INT32_MIN - 1)},
        {"%llx given unsigned long", check(L"%llx", 1ul)},
        {"%x given a 64-bit value", check(L"%x", 1ull)},
        {"%zu", check(L"%zu", (size_t)1)},
        {"too few arguments", check(L"%ls %ls", text)},
        {"too many arguments", check(L"%ls", text, text)},
        {"star width given a long", check(L"%*ls", 3l, text)},
        {"star width without its text", check(L"%*ls", 3)},
        {"cut-off conversion", check(L"50%")},
    };
    for (const Row& row : rows) EXPECT_EQ(row.result, -1) << row.name;
}

TEST(ConsoleFormat, PrintAndFormatProduceTheText) {
    OutputCapture out;
    console_print(L"%ls=%lu\n", L"n", 7ul);
    EXPECT_EQ(out.text(), L"n=7\n");

    wchar_t buf[8];
    EXPECT_EQ(console_format(buf, 8, L"%ls", L"0123456789"), -1);
    EXPECT_STREQ(buf, L"0123456");
}

TEST(ConsoleFormatDeathTest, MismatchAborts) {
    EXPECT_DEATH(console_print(L"%s\n", L"x"), "format string and arguments disagree");
}

// While a capture is on nothing reaches standard output; the texts are kept
// in order, and printing resumes when it ends.
TEST(ConsoleCapture, KeepsTextsInsteadOfPrinting) {
    OutputCapture out;
    console_capture_begin();
    console_print(L"first %ld\n", 1L);
    console_print(L"*** second %ls\n", L"line");
    std::wstring kept = console_capture_text();
    console_capture_end();
    console_print(L"after\n");
    EXPECT_EQ(kept, L"first 1\n*** second line\n");
    EXPECT_EQ(out.text(), L"after\n");
    EXPECT_EQ(std::wstring(console_capture_text()), L"");
}
