// Fuzzes the command-line parser. The input bytes give, in order: one byte
// that picks an allocation to fail (0: none), the CARDLIB_SDK value up to the
// first 0 byte (the variable is left unset when the input starts its value
// with 0xFF), then the words of the command line separated by 0 bytes, each
// byte one wide character. Every run parses against a table like the tool's,
// releases the record, and LeakSanitizer reports anything left behind.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "args/args.h"
#include "args/internal.h"

// More words than any useful command line; keeps each run short.
#define FUZZ_MAX_WORDS 64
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

    // The tool's two options, a text option with a default to exercise the
    // option copies, and a required string and an optional boolean parameter.
    SampleOption options[3] = {};
    options[0].pName = L"index";
    options[0].type = ARGTYPE_UINT;
    options[0].pMeaning = L"index of card to use";
    options[1].pName = L"failsafe";
    options[1].type = ARGTYPE_BOOLEAN;
    options[1].pMeaning = L"program failsafe image";
    options[2].pName = L"dir";
    options[2].type = ARGTYPE_PATH;
    options[2].pMeaning = L"a directory";
    options[2].defaultValue.pText = const_cast<wchar_t*>(L" C:/default/ ");
    static const SampleArgType types[] = {ARGTYPE_STRING, ARGTYPE_BOOLEAN};
    static const wchar_t* const names[] = {L"<.BIN file>", L"<flag>"};
    static const wchar_t* const meanings[] = {L"specify binary bitstream file (.BIN)", L"a flag"};
    SampleArgs args = {};
    args.nOption = 3;
    args.pOption = options;
    args.pParamType = types;
    args.pParamName = names;
    args.pParamMeaning = meanings;
    args.nParam = 2;
    args.nParamRequired = 1;

    args_fail_allocation(failAt);
    sampleParseCommandLine((int32_t)words.size(), argv.data(), &args);
    args_fail_allocation(0);
    sampleFreeArgs(&args);
    if (args.pProgramName != nullptr || args.pSdkPath != nullptr || args.pBitPath != nullptr ||
        args.pParamValue != nullptr || options[2].value.pText != nullptr) {
        abort();  // the release left a pointer behind
    }
    return 0;
}
