// Console output: what the checked calls print, the cut of a text that does
// not fit, the one check left to run time, a long value wider than 32 bits,
// and the lossless conversion of the system's bytes with its visible form.  Formats that must not compile are in format_refused.cpp.
#include <gtest/gtest.h>

#include <errno.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "console/console.h"
#include "console/os_text.h"
#include "console/visible.h"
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

// The console's text is made whole before it is written: short, and far
// longer than the first room tried, such as the help.
TEST(ConsoleFormat, TextCopyHoldsTheWholeText)
{
    const std::wstring longWord(5000, L'w');
    struct Row {
        std::wstring text;
        std::wstring expected;
    };
    auto copied = [](const wchar_t* pFormat, auto... args) {
        size_t length = 0;
        wchar_t* pText = console_text_copy(&length, pFormat, args...);
        std::wstring text = pText ? std::wstring(pText) : L"(none)";
        EXPECT_EQ(length, text.size());
        free(pText);
        return text;
    };
    const Row rows[] = {
        {copied(L""), L""},
        {copied(L"%llu(0x%llx) kiB\n", 16384ull, 16384ull), L"16384(0x4000) kiB\n"},
        {copied(L"%ls|%lu", longWord.c_str(), 42ul), longWord + L"|42"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.text, row.expected);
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

#ifndef _WIN32
// Bytes that are not valid UTF-8 survive the way to wide text and back, each
// one escaped on its own; valid text decodes as itself.  The visible form
// shows the escapes as bytes and control characters as code points.
TEST(OsText, DecodesWithoutLossAndShowsEscapesVisibly)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Row {
        const char* pBytes;
        std::wstring wide;
        const wchar_t* pVisible;
    };
    const Row rows[] = {
        {"img.bin", L"img.bin", L"img.bin"},
        {"\xc3\xa9t\xc3\xa9", L"\u00e9t\u00e9", L"\u00e9t\u00e9"},
        {"img\xff.bin", std::wstring(L"img") + (wchar_t)0xDCFF + L".bin", L"img<0xff>.bin"},
        // A sequence cut off at the end of the word.
        {"a\xc3", std::wstring(L"a") + (wchar_t)0xDCC3, L"a<0xc3>"},
        // An encoded surrogate and an overlong form are no valid text.
        {"\xed\xb3\xbf", std::wstring() + (wchar_t)0xDCED + (wchar_t)0xDCB3 + (wchar_t)0xDCBF, L"<0xed><0xb3><0xbf>"},
        {"\xc0\x80x", std::wstring() + (wchar_t)0xDCC0 + (wchar_t)0xDC80 + L"x", L"<0xc0><0x80>x"},
        {"a\rb\x80", std::wstring(L"a\rb") + (wchar_t)0xDC80, L"a<U+000D>b<0x80>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pBytes);
        wchar_t* pWide = os_text_decode(row.pBytes);
        ASSERT_NE(pWide, nullptr);
        EXPECT_EQ(std::wstring(pWide), row.wide);
        char* pBack = os_text_encode(pWide);
        ASSERT_NE(pBack, nullptr);
        EXPECT_STREQ(pBack, row.pBytes);
        wchar_t* pShown = visible_copy(pWide);
        EXPECT_STREQ(pShown, row.pVisible);
        // A buffer too short for an escape ends before it, never inside it.
        wchar_t cut[5];
        visible_form(cut, 5, pWide);
        EXPECT_EQ(std::wstring(row.pVisible).compare(0, wcslen(cut), cut), 0);
        free(pShown);
        free(pBack);
        free(pWide);
    }
    // A lone surrogate outside the escapes has no bytes.
    const wchar_t lone[] = {L'a', (wchar_t)0xD800, L'\0'};
    errno = 0;
    EXPECT_EQ(os_text_encode(lone), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    setlocale(LC_CTYPE, "C");
}
#endif
