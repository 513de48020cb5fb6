// Tests of the command-line parser, the help text and the message printer,
// run against vkrflash's own argument table (vkrflash/options.cpp); also the release of a record
// after a parse that stopped part-way and after each failed allocation.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "args/args.h"
#include "args/internal.h"
#include "common/capture.h"
#include "vkrcard/commands/options.h"
#include "vkrflash/options.h"

namespace {

const wchar_t kHelp[] =
    L"Usage: vkrflash [option ...] <.BIN file>\n"
    L"\n"
    L"<.BIN file> = specify binary bitstream file (.BIN)\n"
    L"\n"
    L"      Option     Type       Default  Meaning\n"
    L"\n"
    L" /h /? /help                         Show this help\n"
    L"        /sdk   string                Specify base directory of VKR SDK\n"
    L"     /bitdir   string                Specify bitstream directory\n"
    L"      /index     uint             0  index of card to use\n"
    L" -/+failsafe  boolean         FALSE  program failsafe image\n";

const wchar_t kTooMany[] = L"Too many parameters supplied. Use vkrflash /? to get help.\n";

const SampleArgType kBoolParamType[] = {ARGTYPE_BOOLEAN};
const wchar_t* const kBoolParamName[] = {L"<flag>"};
const wchar_t* const kBoolParamMeaning[] = {L"a flag"};

// An argument record with the tool's table, filled as wmain fills it, and the
// argument vector built from a list of words.
class Parse : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("CARDLIB_SDK");
        vkrflash_fill_arg_table(&args_, options_);
    }
    void TearDown() override
    {
        sampleFreeArgs(&args_);
        args_fail_allocation(0);
        unsetenv("CARDLIB_SDK");
    }

    // Runs the parser on the words after the program name; keeps its output.
    int32_t parse(const std::vector<std::wstring>& words)
    {
        words_ = words;
        words_.insert(words_.begin(), L"C:\\tools\\vkrflash.exe");
        argv_.clear();
        for (std::wstring& w : words_) {
            argv_.push_back(&w[0]);
        }
        argv_.push_back(nullptr);
        OutputCapture out;
        int32_t result = sampleParseCommandLine((int32_t)words_.size(), argv_.data(), &args_);
        output_ = out.text();
        return result;
    }

    std::wstring param_text(int32_t j) const { return args_.pParamValue[j].pText; }

    SampleOption options_[VKRFLASH_OPTION_COUNT] = {};
    SampleArgs args_ = {};
    std::vector<std::wstring> words_;
    std::vector<wchar_t*> argv_;
    std::wstring output_;
};

TEST_F(Parse, HelpIsTheTableGeneratedText)
{
    for (const wchar_t* word : {L"/?", L"/h", L"/help", L"-h", L"+help"}) {
        EXPECT_EQ(-1, parse({word, L"x.bin"}));
        EXPECT_EQ(kHelp, output_) << "for " << (char)word[0] << (char)word[1];
        EXPECT_EQ(nullptr, args_.pParamValue);  // nothing after the help is read
        sampleFreeArgs(&args_);
    }
}

struct CommandRow {
    const char* what;
    const char* sdkVariable;            // CARDLIB_SDK, or nullptr for not set
    std::vector<std::wstring> words;
    bool boolParamTable;                // the table declares a boolean parameter instead
    int32_t result;
    const wchar_t* output;
    // Checked on result 0 only:
    uint32_t index = 0;
    int32_t failsafe = 0;
    std::vector<std::wstring> params = {};
    const wchar_t* sdkPath = nullptr;   // nullptr: none expected
    const wchar_t* bitPath = nullptr;
};

const CommandRow kCommandRows[] = {
    // Every command-line error of the parser.
    {"no words", nullptr, {}, false, -1, L"Too few parameters supplied. Use vkrflash /? to get help.\n"},
    {"only options", nullptr, {L"/index", L"1"}, false, -1,
     L"Too few parameters supplied. Use vkrflash /? to get help.\n"},
    {"names are case-sensitive", nullptr, {L"/H"}, false, -1, L"Unknown option: /H\n"},
    {"unknown keeps its prefix", nullptr, {L"+idx", L"1", L"x.bin"}, false, -1, L"Unknown option: +idx\n"},
    {"boolean with slash", nullptr, {L"/failsafe", L"x.bin"}, false, -1,
     L"Boolean option failsafe should be specified as -failsafe or +failsafe\n"},
    {"value option last", nullptr, {L"/index"}, false, -1, L"/index option requires parameter: index of card to use\n"},
    // An option after the image path is a word too many, never read.
    {"option after the image", nullptr, {L"x.bin", L"-index"}, false, -1, kTooMany},
    {"value option last after a value", nullptr, {L"/index", L"1", L"+index"}, false, -1,
     L"+index option requires parameter: index of card to use\n"},
    {"sdk last", nullptr, {L"-sdk"}, false, -1, L"/sdk option requires parameter: path to VKR SDK root\n"},
    {"bitdir last", nullptr, {L"+bitdir"}, false, -1,
     L"/bitdir option requires parameter: path to bitstream directory\n"},
    {"invalid boolean parameter", nullptr, {L"maybe"}, true, -1, L"Value of boolean parameter 2 is invalid: maybe\n"},
    {"parameter index counts the options", nullptr, {L"/index", L"3", L"maybe"}, true, -1,
     L"Value of boolean parameter 4 is invalid: maybe\n"},
    {"the first error ends the parse", nullptr, {L"/failsafe", L"/H", L"x.bin"}, false, -1,
     L"Boolean option failsafe should be specified as -failsafe or +failsafe\n"},
    {"a percent sign prints as itself", nullptr, {L"/%s%d%n"}, false, -1, L"Unknown option: /%s%d%n\n"},

    // Options and parameters that are read.
    {"plain", nullptr, {L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}},
    {"boolean plus", nullptr, {L"+failsafe", L"x.bin"}, false, 0, L"", 0, 1, {L"x.bin"}},
    {"boolean minus", nullptr, {L"+failsafe", L"-failsafe", L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}},
    {"unsigned hex value", nullptr, {L"/index", L"0x1", L"x.bin"}, false, 0, L"", 1, 0, {L"x.bin"}},
    {"any prefix for a value option", nullptr, {L"-index", L"7", L"x.bin"}, false, 0, L"", 7, 0, {L"x.bin"}},
    {"negative value wraps", nullptr, {L"/index", L"-1", L"x.bin"}, false, 0, L"", 4294967295u, 0, {L"x.bin"}},
    {"given twice, last wins", nullptr, {L"/index", L"2", L"/index", L"3", L"x.bin"}, false, 0, L"", 3, 0,
     {L"x.bin"}},
    {"value taken whatever it begins with", nullptr, {L"/index", L"+failsafe", L"x.bin"}, false, 0, L"", 4294967295u, 0,
     {L"x.bin"}},
    {"no number is no error, and no card", nullptr, {L"/index", L"abc", L"x.bin"}, false, 0, L"", 4294967295u, 0,
     {L"x.bin"}},
    {"options end at a parameter", nullptr, {L"x.bin", L"/index", L"2"}, false, -1, kTooMany},
    {"lone prefix ends the options", nullptr, {L"/", L"/x.bin"}, false, 0, L"", 0, 0, {L"/x.bin"}},
    {"lone prefix as last word", nullptr, {L"x.bin", L"+"}, false, -1, kTooMany},
    {"empty word is a parameter", nullptr, {L""}, false, 0, L"", 0, 0, {L""}},
    {"words after the parameters", nullptr, {L"x.bin", L"extra", L"-more"}, false, -1, kTooMany},
    // The classic reading: names in the case declared, no colon form.
    {"colon form is no option here", nullptr, {L"/index:1", L"x.bin"}, false, -1, L"Unknown option: /index:1\n"},

    // The SDK and bitstream directories.
    {"sdk from the environment", "C:\\sdk\\", {L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}, L"C:\\sdk",
     L"C:\\sdk\\bit"},
    {"sdk option replaces it", "C:\\sdk\\", {L"/sdk", L"D:/x/", L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"},
     L"D:\\x", L"D:\\x\\bit"},
    {"bitdir keeps its own", "C:\\sdk\\", {L"-bitdir", L"E:\\b", L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"},
     L"C:\\sdk", L"E:\\b"},
    {"bitdir without sdk", nullptr, {L"/bitdir", L" E:/b/ ", L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}, nullptr,
     L"E:\\b"},
    {"sdk given twice", nullptr, {L"/sdk", L"A:", L"+sdk", L"B:", L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"},
     L"B:", L"B:\\bit"},
    {"empty variable", "", {L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}, L"", L"\\bit"},
    {"neither", nullptr, {L"x.bin"}, false, 0, L"", 0, 0, {L"x.bin"}, nullptr, nullptr},
};

TEST_F(Parse, CommandLines)
{
    for (const CommandRow& row : kCommandRows) {
        SCOPED_TRACE(row.what);
        if (row.sdkVariable != nullptr) {
            setenv("CARDLIB_SDK", row.sdkVariable, 1);
        } else {
            unsetenv("CARDLIB_SDK");
        }
        if (row.boolParamTable) {
            args_.pParamType = kBoolParamType;
            args_.pParamName = kBoolParamName;
            args_.pParamMeaning = kBoolParamMeaning;
        }
        EXPECT_EQ(row.result, parse(row.words));
        EXPECT_EQ(std::wstring(row.output), output_);
        if (row.result == 0) {
            EXPECT_EQ(row.index, options_[0].value.uintValue);
            EXPECT_EQ(row.failsafe, options_[1].value.boolValue);
            ASSERT_EQ((int32_t)row.params.size(), args_.nParamSupplied);
            for (size_t j = 0; j < row.params.size(); j++) {
                EXPECT_EQ(row.params[j], param_text((int32_t)j));
            }
            EXPECT_STREQ(L"vkrflash", args_.pProgramName);
            if (row.sdkPath == nullptr) {
                EXPECT_EQ(nullptr, args_.pSdkPath);
            } else {
                EXPECT_STREQ(row.sdkPath, args_.pSdkPath);
            }
            if (row.bitPath == nullptr) {
                EXPECT_EQ(nullptr, args_.pBitPath);
            } else {
                EXPECT_STREQ(row.bitPath, args_.pBitPath);
            }
        }
        sampleFreeArgs(&args_);
        vkrflash_fill_arg_table(&args_, options_);
    }
}

TEST_F(Parse, ValueOptionIsMarkedSpecified)
{
    options_[0].bSpecified = 1;  // cleared by the parser's initialisation
    options_[1].bSpecified = 0;
    ASSERT_EQ(0, parse({L"+failsafe", L"x.bin"}));
    EXPECT_EQ(0, options_[0].bSpecified);
    sampleFreeArgs(&args_);
    ASSERT_EQ(0, parse({L"/index", L"4", L"x.bin"}));
    EXPECT_EQ(1, options_[0].bSpecified);
}

// An option that takes whole numbers only stops the parse at any other word
// with one line, and takes a whole number as the plain option does.
TEST_F(Parse, WholeNumberOptionRefusesAnyOtherWord)
{
    options_[0].bWholeNumber = 1;
    EXPECT_EQ(-1, parse({L"/index", L"2abc", L"x.bin"}));
    EXPECT_EQ(L"Value of uint option /index is invalid: 2abc\n", output_);
    EXPECT_EQ(nullptr, args_.pParamValue);
    sampleFreeArgs(&args_);
    ASSERT_EQ(0, parse({L"-index", L"0x2", L"x.bin"}));
    EXPECT_EQ(2u, options_[0].value.uintValue);
    EXPECT_EQ(1, options_[0].bSpecified);
}

TEST_F(Parse, BuiltInNamesHideTableEntries)
{
    options_[0].pName = L"sdk";
    ASSERT_EQ(0, parse({L"/sdk", L"5", L"x.bin"}));
    EXPECT_EQ(0u, options_[0].value.uintValue);
    EXPECT_STREQ(L"5", args_.pSdkPath);
}

TEST(ParseWithoutRecord, ReportsTheMissingRecord)
{
    wchar_t program[] = L"vkrflash";
    wchar_t* argv[] = {program, nullptr};
    OutputCapture out;
    EXPECT_EQ(-1, sampleParseCommandLine(1, argv, nullptr));
    EXPECT_EQ(L"sampleParseCommandLine(): argument 'pArgs' is NULL (must not be NULL)\n", out.text());
}

TEST_F(Parse, FreeAfterAStoppedParseAndAgain)
{
    setenv("CARDLIB_SDK", "C:/sdk", 1);
    options_[0].pName = L"label";
    options_[0].type = ARGTYPE_STRING;
    options_[0].defaultValue.pText = const_cast<wchar_t*>(L"card");
    ASSERT_EQ(-1, parse({L"/label", L"mine", L"/bitdir", L"E:", L"/H", L"x.bin"}));
    EXPECT_STREQ(L"mine", options_[0].value.pText);
    EXPECT_STREQ(L"C:\\sdk", args_.pSdkPath);
    EXPECT_STREQ(L"E:", args_.pBitPath);
    EXPECT_EQ(nullptr, args_.pParamValue);

    sampleFreeArgs(&args_);
    EXPECT_EQ(nullptr, options_[0].value.pText);
    EXPECT_STREQ(L"card", options_[0].defaultValue.pText);  // the caller's default stays
    EXPECT_EQ(nullptr, args_.pProgramName);
    EXPECT_EQ(nullptr, args_.pSdkPath);
    EXPECT_EQ(nullptr, args_.pBitPath);
    sampleFreeArgs(&args_);  // frees nothing the second time
    EXPECT_EQ(nullptr, args_.pProgramName);
}

TEST_F(Parse, FreeAfterAnInvalidParameter)
{
    const SampleArgType types[] = {ARGTYPE_BOOLEAN, ARGTYPE_BOOLEAN, ARGTYPE_STRING};
    const wchar_t* const names[] = {L"<a>", L"<b>", L"<c>"};
    args_.pParamType = types;
    args_.pParamName = names;
    args_.pParamMeaning = names;
    args_.nParam = 3;
    ASSERT_EQ(-1, parse({L"true", L"maybe", L"more"}));
    EXPECT_EQ(L"Value of boolean parameter 3 is invalid: maybe\n", output_);
    EXPECT_EQ(3, args_.nParamSupplied);
    ASSERT_NE(nullptr, args_.pParamValue);
    EXPECT_EQ(1, args_.pParamValue[0].boolValue);
    EXPECT_EQ(nullptr, args_.pParamValue[2].pText);  // never reached
    sampleFreeArgs(&args_);
    EXPECT_EQ(nullptr, args_.pParamValue);
}

// Each allocation of a full parse fails in turn: the parse fails with -1,
// prints only the messages defined for the environment buffer and the
// derived bitstream directory, and the release leaks nothing.
TEST_F(Parse, EveryFailedAllocationFailsTheParse)
{
    options_[0].pName = L"label";
    options_[0].type = ARGTYPE_PATH;
    options_[0].defaultValue.pText = const_cast<wchar_t*>(L"card");
    setenv("CARDLIB_SDK", "C:\\sdk", 1);
    // A tool that keeps the words after its parameters copies them too.
    args_.rules &= ~ARGS_RULE_NO_EXTRA_PARAMS;
    const std::vector<std::wstring> words = {L"/label", L"L", L"/sdk", L"D:", L"x.bin", L"extra"};
    const wchar_t* const expected[] = {
        L"",  // program name
        L"",  // option default copy
        L"sampleParseCommandLine(): failed to allocate string storage for getting CARDLIB_SDK environment variable\n",
        L"",  // option value copy
        L"",  // /sdk copy
        L"",  // parameter array
        L"",  // parameter text
        L"",  // extra word
        L"*** parse_command_line(): failed to allocate 'pBitPath'\n",
    };
    const int32_t n = (int32_t)(sizeof expected / sizeof expected[0]);
    for (int32_t k = 1; k <= n; k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        args_fail_allocation(k);
        EXPECT_EQ(-1, parse(words));
        EXPECT_EQ(std::wstring(expected[k - 1]), output_);
        sampleFreeArgs(&args_);
    }
    args_fail_allocation(n + 1);  // one more than the parse needs: it succeeds
    EXPECT_EQ(0, parse(words));
    EXPECT_STREQ(L"D:\\bit", args_.pBitPath);
    args_fail_allocation(0);
}

TEST_F(Parse, FailedBitdirCopyFailsTheParse)
{
    args_fail_allocation(2);  // after the program name
    EXPECT_EQ(-1, parse({L"/bitdir", L"E:", L"x.bin"}));
    EXPECT_EQ(L"", output_);
    EXPECT_EQ(nullptr, args_.pBitPath);
}

// vkrcard's table reads its words as Windows console tools do: names in any
// case, /name:value split at its first colon, -name of a boolean refused
// with what it does, and "Unknown option" with the help's tail; its options
// stand anywhere among the words, and the help words are left to the tool.
struct RulesRow {
    const char* what;
    std::vector<std::wstring> words;
    int32_t result;
    const wchar_t* output;
    // Checked on result 0 only:
    uint32_t index = 0;
    int32_t dryrun = 0;
    const wchar_t* backup = nullptr;
    const wchar_t* sdk = nullptr;
    std::vector<std::wstring> params = {};
    uint32_t given = 0;   // bit N: the option at VKRCARD_OPTION position N was named
    int32_t help = 0;     // a help word was read
};

#define GIVEN(option) (1u << (option))

const RulesRow kRulesRows[] = {
    {"names in any case", {L"/INDEX", L"2", L"+DryRun", L"LIST"}, 0, L"", 2, 1, nullptr, nullptr, {L"LIST"},
     GIVEN(VKRCARD_OPTION_INDEX) | GIVEN(VKRCARD_OPTION_DRYRUN)},
    {"colon form", {L"/Index:3", L"list"}, 0, L"", 3, 0, nullptr, nullptr, {L"list"},
     GIVEN(VKRCARD_OPTION_INDEX)},
    {"colon form of a built-in option", {L"/SDK:C:\\sdk\\", L"list"}, 0, L"", 0, 0, nullptr, L"C:\\sdk",
     {L"list"}},
    {"split at the first colon only", {L"/backup:C:\\dir\\f.bin", L"erase"}, 0, L"", 0, 0, L"C:\\dir\\f.bin",
     nullptr, {L"erase"}, GIVEN(VKRCARD_OPTION_BACKUP)},
    {"a separate value keeps its colon", {L"/backup", L"C:\\x", L"erase"}, 0, L"", 0, 0, L"C:\\x", nullptr,
     {L"erase"}, GIVEN(VKRCARD_OPTION_BACKUP)},
    {"a path parameter is no option", {L"write", L"C:\\x"}, 0, L"", 0, 0, nullptr, nullptr,
     {L"write", L"C:\\x"}},
    {"empty value after the colon", {L"/index:", L"list"}, -1, L"Value of uint option /index is invalid: \n"},
    {"colon value read strictly", {L"/INDEX:2abc", L"list"}, -1, L"Value of uint option /INDEX is invalid: 2abc\n"},
    {"only the slash takes a colon", {L"-index:2", L"list"}, -1,
     L"Unknown option: -index:2. Use vkrcard /? to get help.\n"},
    {"unknown with its tail", {L"/bogus:1", L"list"}, -1, L"Unknown option: /bogus:1. Use vkrcard /? to get help.\n"},
    {"help in any case, left to the tool", {L"/HELP"}, 0, L"", 0, 0, nullptr, nullptr, {}, 0, 1},
    // Options stand before the command, between it and its file and after
    // the file; "--" or a lone prefix ends them.
    {"after the command", {L"info", L"/index", L"0"}, 0, L"", 0, 0, nullptr, nullptr, {L"info"},
     GIVEN(VKRCARD_OPTION_INDEX)},
    {"a boolean after the command", {L"list", L"+json"}, 0, L"", 0, 0, nullptr, nullptr, {L"list"},
     GIVEN(VKRCARD_OPTION_JSON)},
    {"between the command and its file", {L"write", L"/index:2", L"x.bin"}, 0, L"", 2, 0, nullptr, nullptr,
     {L"write", L"x.bin"}, GIVEN(VKRCARD_OPTION_INDEX)},
    {"after the file", {L"write", L"x.bin", L"+dryrun"}, 0, L"", 0, 1, nullptr, nullptr, {L"write", L"x.bin"},
     GIVEN(VKRCARD_OPTION_DRYRUN)},
    {"everywhere, a value word is no parameter", {L"+force", L"erase", L"/backup", L"old.bin", L"/INDEX", L"1"}, 0,
     L"", 1, 0, L"old.bin", nullptr, {L"erase"}, GIVEN(VKRCARD_OPTION_FORCE) | GIVEN(VKRCARD_OPTION_BACKUP) |
     GIVEN(VKRCARD_OPTION_INDEX)},
    {"a default left alone is not given", {L"info"}, 0, L"", 0, 0, nullptr, nullptr, {L"info"}, 0},
    {"-- ends the options", {L"write", L"--", L"/tmp/x.bin"}, 0, L"", 0, 0, nullptr, nullptr,
     {L"write", L"/tmp/x.bin"}},
    {"after -- every word is a parameter", {L"--", L"list", L"+json", L"--"}, 0, L"", 0, 0, nullptr, nullptr,
     {L"list", L"+json", L"--"}},
    {"a lone prefix ends the options", {L"+dryrun", L"write", L"/", L"-x.bin"}, 0, L"", 0, 1, nullptr, nullptr,
     {L"write", L"-x.bin"}, GIVEN(VKRCARD_OPTION_DRYRUN)},
    {"help after the command", {L"write", L"/?"}, 0, L"", 0, 0, nullptr, nullptr, {L"write"}, 0, 1},
    {"help after -- is a parameter", {L"help", L"--", L"/?"}, 0, L"", 0, 0, nullptr, nullptr, {L"help", L"/?"}},
    {"a value option last wants its value", {L"list", L"/index"}, -1,
     L"/index option requires parameter: index of card to use\n"},
    {"-name refused after the file too", {L"write", L"x.bin", L"-force"}, -1,
     L"-force turns the override of a safety check off, which it is by default; the override of a safety check is "
     L"+force. Use vkrcard /? to get help.\n"},
    // A path after the command reads as an option: the line shows how to
    // name it as a file.
    {"a path with a second slash", {L"write", L"/tmp/x.bin"}, -1,
     L"Unknown option: /tmp/x.bin. A file whose name begins with / follows -- (vkrcard write -- /tmp/x.bin). Use "
     L"vkrcard /? to get help.\n"},
    {"a path before the command", {L"/tmp/x.bin", L"write"}, -1,
     L"Unknown option: /tmp/x.bin. A file whose name begins with / follows -- (vkrcard <command> -- /tmp/x.bin). "
     L"Use vkrcard /? to get help.\n"},
    {"an existing file", {L"inspect", L"/tmp"}, -1,
     L"Unknown option: /tmp. A file whose name begins with / follows -- (vkrcard inspect -- /tmp). Use vkrcard /? "
     L"to get help.\n"},
    {"a word that names no file is an unknown option", {L"write", L"-nosuch.bin"}, -1,
     L"Unknown option: -nosuch.bin. Use vkrcard /? to get help.\n"},
    {"dry run off", {L"-dryrun", L"erase"}, -1,
     L"-dryrun turns the dry run off, which it is by default; the dry run is +dryrun. Use vkrcard /? to get help.\n"},
    {"as typed, in any case", {L"-JSON", L"list"}, -1,
     L"-JSON turns the JSON document off, which it is by default; the JSON document is +json. Use vkrcard /? to get "
     L"help.\n"},
    {"failsafe off", {L"+failsafe", L"-failsafe", L"info"}, -1,
     L"-failsafe turns the failsafe region off, which it is by default; the failsafe region is +failsafe. Use "
     L"vkrcard /? to get help.\n"},
    {"force off", {L"-force", L"write", L"x.bin"}, -1,
     L"-force turns the override of a safety check off, which it is by default; the override of a safety check is "
     L"+force. Use vkrcard /? to get help.\n"},
    {"boolean with slash and colon", {L"/dryrun:1", L"erase"}, -1,
     L"Boolean option dryrun should be specified as -dryrun or +dryrun\n"},
};

TEST(VkrcardRules, ReadTheWordsAsWindowsToolsDo)
{
    for (const RulesRow& row : kRulesRows) {
        SCOPED_TRACE(row.what);
        unsetenv("CARDLIB_SDK");
        SampleOption options[VKRCARD_OPTION_COUNT];
        SampleArgs args;
        vkrcard_fill_arg_table(&args, options);
        std::vector<std::wstring> words = row.words;
        words.insert(words.begin(), L"vkrcard");
        std::vector<wchar_t*> argv;
        for (std::wstring& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        OutputCapture out;
        EXPECT_EQ(row.result, sampleParseCommandLine((int32_t)words.size(), argv.data(), &args));
        std::wstring output = out.text();
        if (row.output != nullptr)
            EXPECT_EQ(std::wstring(row.output), output);
        else
            EXPECT_EQ(0u, output.find(L"Usage: vkrcard "));
        if (row.result == 0) {
            EXPECT_EQ(row.help, args.bHelpAsked);
            uint32_t given = 0;
            for (int32_t i = 0; i < VKRCARD_OPTION_COUNT; i++)
                given |= options[i].bGiven ? GIVEN(i) : 0u;
            EXPECT_EQ(row.given, given);
            EXPECT_EQ(row.index, options[VKRCARD_OPTION_INDEX].value.uintValue);
            EXPECT_EQ(row.dryrun, options[VKRCARD_OPTION_DRYRUN].value.boolValue);
            const wchar_t* backup = options[VKRCARD_OPTION_BACKUP].value.pText;
            EXPECT_EQ(std::wstring(row.backup != nullptr ? row.backup : L"-"), backup != nullptr ? backup : L"-");
            EXPECT_EQ(std::wstring(row.sdk != nullptr ? row.sdk : L"-"),
                      args.pSdkPath != nullptr ? args.pSdkPath : L"-");
            ASSERT_EQ((int32_t)row.params.size(), args.nParamSupplied);
            for (size_t j = 0; j < row.params.size(); j++)
                EXPECT_EQ(row.params[j], args.pParamValue[j].pText);
        }
        sampleFreeArgs(&args);
    }
}

// The copy of a /name:value word is an allocation of its own: its failure
// ends the parse without a message, and the release leaks nothing.
TEST(VkrcardRules, FailedCopyOfAColonWordFailsTheParse)
{
    unsetenv("CARDLIB_SDK");
    SampleOption options[VKRCARD_OPTION_COUNT];
    SampleArgs args;
    vkrcard_fill_arg_table(&args, options);
    wchar_t program[] = L"vkrcard", word[] = L"/index:1", command[] = L"list";
    wchar_t* argv[] = {program, word, command, nullptr};
    args_fail_allocation(2);  // the one after the program name: no option has a text default
    OutputCapture out;
    EXPECT_EQ(-1, sampleParseCommandLine(3, argv, &args));
    args_fail_allocation(0);
    EXPECT_EQ(L"", out.text());
    EXPECT_EQ(0u, options[VKRCARD_OPTION_INDEX].value.uintValue);
    sampleFreeArgs(&args);
}

TEST(ShowMessage, PrintsArgumentsAsPlainText)
{
    OutputCapture out;
    show_message(L"<%ls|%d>\n", L"100%", 5);
    EXPECT_EQ(L"<100%|5>\n", out.text());
}

// A cut message still ends its line, so the next one starts on its own.
TEST(ShowMessage, CutsLongMessagesAndKeepsTheLineEnd)
{
    std::wstring word(2000, L'w');
    OutputCapture out;
    show_message(L"Unknown option: %ls\n", word.c_str());
    EXPECT_EQ(L"Unknown option: " + std::wstring(1022 - 16, L'w') + L"\n", out.text());
}

// Control characters from a word show visibly, within the same limit; the
// format's own line end stays a line end.
TEST(ShowMessage, ShowsControlCharactersOfWordsVisibly)
{
    struct {
        std::wstring word;
        std::wstring shown;
    } rows[] = {
        {L"a\rb", L"Unknown option: a<U+000D>b\n"},
        {L"\n\t\x1b\x7f\x9f", L"Unknown option: <U+000A><U+0009><U+001B><U+007F><U+009F>\n"},
        {L"tail\n", L"Unknown option: tail<U+000A>\n"},
        {L"plain \u00e4\u20ac", L"Unknown option: plain \u00e4\u20ac\n"},
        // Cut at a whole escape: 16 + 990 + 2 * 8 characters, and the line end.
        {std::wstring(990, L'w') + L"\r\r\r\r", L"Unknown option: " + std::wstring(990, L'w') + L"<U+000D><U+000D>\n"},
    };
    for (const auto& row : rows) {
        OutputCapture out;
        show_message(L"Unknown option: %ls\n", row.word.c_str());
        EXPECT_EQ(row.shown, out.text());
    }
}

TEST(ShowUsage, LongOptionNamesAreShownWhole)
{
    SampleOption options[2] = {};
    options[0].pName = L"averyveryverylongname";
    options[0].type = ARGTYPE_BOOLEAN;
    options[0].pMeaning = L"m1";
    options[1].pName = L"n";
    options[1].type = ARGTYPE_HEX;
    options[1].pMeaning = L"m2";
    options[1].defaultValue.uintValue = 255;
    SampleArgs args = {};
    args.nOption = 2;
    args.pOption = options;
    const SampleArgType types[] = {ARGTYPE_INT, ARGTYPE_STRING};
    const wchar_t* const names[] = {L"<a>", L"<b>"};
    const wchar_t* const meanings[] = {L"first", L"second"};
    args.pParamType = types;
    args.pParamName = names;
    args.pParamMeaning = meanings;
    args.nParam = 2;
    args.nParamRequired = 1;
    OutputCapture out;
    show_usage(&args);
    std::wstring text = out.text();
    EXPECT_NE(std::wstring::npos, text.find(L"Usage: program [option ...] <a> [<b>]\n\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"       <a> = first\n       <b> = second\n\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\n-/+averyveryverylongname  boolean         FALSE  m1\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"\n          /n      hex          0xFF  m2\n"));
}

// A tool of its own name: the name in the usage line and in the parser's
// messages, and its closing lines after the option table.
TEST_F(Parse, ToolNameAndClosingLines)
{
    const wchar_t* const closing[] = {L"Exit status:", L"  0 fine", nullptr};
    args_.pToolName = L"othertool";
    args_.pHelpClosing = closing;
    EXPECT_EQ(-1, parse({L"/?"}));
    std::wstring expected = kHelp;
    expected.replace(expected.find(L"vkrflash"), 8, L"othertool");
    EXPECT_EQ(expected + L"\nExit status:\n  0 fine\n", output_);
    sampleFreeArgs(&args_);
    EXPECT_EQ(-1, parse({}));
    EXPECT_EQ(L"Too few parameters supplied. Use othertool /? to get help.\n", output_);
}

TEST(ShowUsage, NoParametersEndsOnlyTheUsageLine)
{
    SampleArgs args = {};
    OutputCapture out;
    show_usage(&args);
    std::wstring text = out.text();
    EXPECT_EQ(0u, text.find(L"Usage: program [option ...]\n\n      Option"));
}

}  // namespace
