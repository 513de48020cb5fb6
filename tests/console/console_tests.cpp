// Console output: what the checked calls print, the cut of a text that does
// not fit, and the one check left to run time, a long value wider than 32
// bits.  Formats that must not compile are in format_refused.cpp.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "tests/common/capture.h"

// Passes its format on, so it is checked where formatted is called.
template <typename... A>
static std::wstring formatted(ConsoleFormat<A...> format, A... args)
{
    wchar_t buffer[64];
    console_format(buffer, 64, format, args...);
    return buffer;
}

TEST(ConsoleFormat, PrintsEachConvention)
{
    const wchar_t* pText = L"x";
    struct Row {
        std::wstring text;
        const wchar_t* pExpected;
    };
    const Row rows[] = {
        {formatted(L"100%% sure"), L"100% sure"},
        {formatted(L"%ls and %lc", pText, (wint_t)L'/'), L"x and /"},
        {formatted(L"0x%8.8lx_%8.8lx %ld", 0xFFFFFFFFul, 0ul, (long)INT32_MIN), L"0xffffffff_00000000 -2147483648"},
        {formatted(L"%llu(0x%llx) %lld", 1ull << 40, 2ull, -3ll), L"1099511627776(0x2) -3"},
        {formatted(L"%02x %d %-4ls| %f", (uint16_t)0x80, (int32_t)-1, pText, 1.5), L"80 -1 x   | 1.500000"},
        {formatted(L"%*ls|", 4, pText), L"   x|"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.text, row.pExpected);
}

TEST(ConsoleFormat, PrintAndFormatProduceTheText)
{
    OutputCapture out;
    console_print(L"%ls=%lu\n", L"n", 7ul);
    EXPECT_EQ(out.text(), L"n=7\n");

    wchar_t buf[8];
    EXPECT_EQ(console_format(buf, 8, L"%ls", L"0123456789"), -1);
    EXPECT_STREQ(buf, L"0123456");
}

// Where long is 64 bits, a %l value beyond 32 bits would print differently
// on Windows; the line aborts when it runs.  Values at the 32-bit limits pass.
TEST(ConsoleFormatDeathTest, LongValueBeyond32BitsAborts)
{
    if (sizeof(long) == 4) GTEST_SKIP() << "long is 32 bits here";
    EXPECT_EQ(formatted(L"%lx %ld", (unsigned long)UINT32_MAX, (long)INT32_MAX), L"ffffffff 2147483647");
    EXPECT_DEATH(console_print(L"%lx\n", (unsigned long)UINT32_MAX + 1), "does not fit 32 bits");
    EXPECT_DEATH(console_print(L"%ld\n", (long)INT32_MIN - 1), "does not fit 32 bits");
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
