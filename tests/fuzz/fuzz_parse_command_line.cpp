// Fuzzes the command-line parser. The input bytes give, in order: one byte
// whose low four bits pick an allocation to fail (0: none) and whose high
// four bits pick the tool's table, the CARDLIB_SDK value up to the
// first 0 byte (the variable is left unset when the input starts its value
// with 0xFF), then the words of the command line separated by 0 bytes, each
// byte one wide character. Every run parses against a tool's real argument
// table (filled by the tool's own fill function), releases the record, and
// LeakSanitizer reports anything left behind.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "args/args.h"
#include "args/internal.h"
#include "vkrflash/options.h"

// More words than any useful command line; keeps each run short.
#define FUZZ_MAX_WORDS 64
// Room for the largest tool table.
#define FUZZ_MAX_OPTIONS VKRFLASH_OPTION_COUNT

// The tools' tables, each filled by the tool's own fill function; a new
// tool adds its row (and FUZZ_MAX_OPTIONS covers its option count).
// vkrcard's table is built from its command table, which would bring the
// tool's commands and the whole card stack into this target; its table is
// checked by tests/args/table_check_test.cpp.
typedef void (*FillArgTable)(SampleArgs* pArgs, SampleOption* pOption);
static const FillArgTable TOOL_TABLES[] = {vkrflash_fill_arg_table};
#define TOOL_TABLE_COUNT (sizeof(TOOL_TABLES) / sizeof(TOOL_TABLES[0]))
// The marker byte for "CARDLIB_SDK not set".
#define FUZZ_UNSET_MARK 0xFF

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser prints on stdout; only the fuzzer's own report matters.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        abort();
    }
    setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    int32_t failAt = data[0] % 16;
    FillArgTable fill = TOOL_TABLES[(data[0] / 16) % TOOL_TABLE_COUNT];
    size_t pos = 1;

    std::string sdk;
    bool sdkSet = !(pos < size && data[pos] == FUZZ_UNSET_MARK);
    if (!sdkSet) {
        pos++;
    }
    for (; pos < size && data[pos] != 0; pos++) {
        sdk += (char)data[pos];
    }
    pos++;
    if (sdkSet) {
        setenv("CARDLIB_SDK", sdk.c_str(), 1);
    } else {
        unsetenv("CARDLIB_SDK");
    }

    std::vector<std::wstring> words(1, L"vkrflash");
    words.emplace_back();
    for (; pos < size && words.size() <= FUZZ_MAX_WORDS; pos++) {
        if (data[pos] == 0) {
            words.emplace_back();
        } else {
            words.back() += (wchar_t)data[pos];
        }
    }
    if (pos >= size && words.back().empty() && words.size() > 1) {
        words.pop_back();
    }
    std::vector<wchar_t*> argv;
    for (std::wstring& w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);

    SampleOption options[FUZZ_MAX_OPTIONS];
    SampleArgs args;
    fill(&args, options);

    args_fail_allocation(failAt);
    sampleParseCommandLine((int32_t)words.size(), argv.data(), &args);
    args_fail_allocation(0);
    sampleFreeArgs(&args);
    if (args.pProgramName != nullptr || args.pSdkPath != nullptr || args.pBitPath != nullptr ||
        args.pParamValue != nullptr) {
        abort();  // the release left a pointer behind
    }
    for (int32_t i = 0; i < args.nOption; i++) {
        if (is_text_type(options[i].type) && options[i].value.pText != nullptr) {
            abort();  // an option's text copy was left behind
        }
    }
    return 0;
}
