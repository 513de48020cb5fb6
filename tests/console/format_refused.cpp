// Console calls whose format and arguments disagree.  Each case is compiled
// alone (VKR_FORMAT_CASE_<name>) by a test that expects the build to fail
// with the checker's reason; the accepted case holds every convention and
// must build.  See CMakeLists.txt for the table of cases and reasons.
#include <stdint.h>
#include <wchar.h>

#include "console/console.h"

// A function that passes its format on, as the argument library's
// show_message does: its callers' formats are checked too.
template <typename... A>
static void forward_message(ConsoleFormat<A...> format, A... args)
{
    console_print(format, args...);
}

void format_case()
{
    wchar_t buffer[32];
    (void)buffer;
#if defined(VKR_FORMAT_CASE_accepted)
    const wchar_t* pText = L"x";
    console_print(L"plain text, 100%% sure\n");
    console_print(L"%ls and %lc\n", pText, (wint_t)L'/');
    console_print(L"0x%8.8lx_%8.8lx %ld\n", 0xFFFFFFFFul, 0ul, (long)INT32_MIN);
    console_print(L"%llu(0x%llx) %lld\n", 1ull, 2ull, -3ll);
    console_print(L"%02x %d %-12ls %f\n", (uint16_t)0x80, (int32_t)-1, pText, 1.5);
    console_print(L"%*ls|\n", 4, pText);
    console_format(buffer, 32, L"%lu", 7ul);
    forward_message(L"%ls\n", pText);
#elif defined(VKR_FORMAT_CASE_narrow_s)
    console_print(L"%s\n", L"x");
#elif defined(VKR_FORMAT_CASE_plain_c)
    console_print(L"%c", (wint_t)L'a');
#elif defined(VKR_FORMAT_CASE_narrow_text)
    console_print(L"%ls", "narrow");
#elif defined(VKR_FORMAT_CASE_lx_uint32)
    console_print(L"%lx", (uint32_t)1);
#elif defined(VKR_FORMAT_CASE_ld_int)
    console_print(L"%ld", 1);
#elif defined(VKR_FORMAT_CASE_llx_ulong)
    console_print(L"%llx", 1ul);
#elif defined(VKR_FORMAT_CASE_x_64bit)
    console_print(L"%x", 1ull);
#elif defined(VKR_FORMAT_CASE_zu)
    console_print(L"%zu", (size_t)1);
#elif defined(VKR_FORMAT_CASE_too_few)
    console_print(L"%ls %ls", L"x");
#elif defined(VKR_FORMAT_CASE_too_many)
    console_print(L"%ls", L"x", L"y");
#elif defined(VKR_FORMAT_CASE_star_long)
    console_print(L"%*ls", 3l, L"x");
#elif defined(VKR_FORMAT_CASE_cut_off)
    console_print(L"50%");
#elif defined(VKR_FORMAT_CASE_unsupported)
    console_print(L"%p", (void*)buffer);
#elif defined(VKR_FORMAT_CASE_f_int)
    console_format(buffer, 32, L"%f", 1);
#elif defined(VKR_FORMAT_CASE_forwarded)
    forward_message(L"%s\n", L"x");
#elif defined(VKR_FORMAT_CASE_not_constant)
    const wchar_t* pFormat = L"%ls";
    console_print(pFormat, L"x");
#else
#error "no VKR_FORMAT_CASE_ given"
#endif
}
