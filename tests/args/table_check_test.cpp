// The argument table self-check: each tool's real table passes it, and a
// deliberately broken table shows every check failing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/table_check.h"
#include "vkrflash/options.h"
#include "vkrcard/commands/options.h"

namespace {

// "option 2: name used twice", "param 0: no name", "table: ..."
std::string describe(const ArgsTableProblem& problem)
{
    // Index 0 is a valid option or parameter, so the tests are for >= 0. A problem with a negative
    // option and a negative param belongs to the table as a whole; if both were set, the option
    // would win.
    std::string where = problem.option >= 0  ? "option " + std::to_string(problem.option)
                        : problem.param >= 0 ? "param " + std::to_string(problem.param)
                                             : std::string("table");
    return where + ": " + args_table_problem_text(problem.kind);
}

// Turns the check's result into texts, in the order the check reports them. The expected lists
// below are compared as whole vectors, so a change of that order fails tests too.
std::vector<std::string> problems_of(const SampleArgs* pArgs)
{
    ArgsTableProblem problems[16];
    int32_t n = args_check_table(pArgs, problems, 16);
    std::vector<std::string> texts;
    // n counts problems found, not entries stored, so it may exceed 16. Without the second bound
    // the loop would read past the array.
    for (int32_t i = 0; i < n && i < 16; i++) texts.push_back(describe(problems[i]));
    return texts;
}

// Each tool's table, filled by the tool's own fill function.  A new tool
// adds its row here.
struct ToolTable {
    const char* pTool;
    void (*fill)(SampleArgs* pArgs, SampleOption* pOption);
    // Must cover each option that fill writes, because the test allocates exactly this many
    // elements for it.
    int32_t nOption;
};
const ToolTable kToolTables[] = {
    {"vkrflash", vkrflash_fill_arg_table, VKRFLASH_OPTION_COUNT},
    {"vkrcard", vkrcard_fill_arg_table, VKRCARD_OPTION_COUNT},
};

TEST(ArgsTableCheck, EachToolsTablePasses)
{
    for (const ToolTable& tool : kToolTables) {
        SCOPED_TRACE(tool.pTool);
        std::vector<SampleOption> options((size_t)tool.nOption);
        SampleArgs args;
        tool.fill(&args, options.data());
        // Comparing with an empty list rather than a zero count puts the text of each problem into
        // the failure message.
        EXPECT_EQ(problems_of(&args), std::vector<std::string>{});
    }
}

// A sound table of three options and two parameters; each row breaks it
// one way and names the problems the check must report.
struct Table {
    // The arrays are writable members so that a row can damage one element and leave the rest
    // sound.
    SampleOption  options[3];
    SampleArgType paramTypes[2];
    const wchar_t* paramNames[2];
    const wchar_t* paramMeanings[2];
    SampleArgs    args;

    Table()
        : options{{L"index", ARGTYPE_UINT, L"index of card to use", {}, 0, {}, 0, nullptr, 0},
                  {L"failsafe", ARGTYPE_BOOLEAN, L"program failsafe image", {}, 0, {}, 0, nullptr, 0},
                  {L"dir", ARGTYPE_PATH, L"a directory", {}, 0, {}, 0, nullptr, 0}},
          paramTypes{ARGTYPE_STRING, ARGTYPE_PATH},
          paramNames{L"<command>", L"<file>"},
          paramMeanings{L"what to do", L"image file"},
          args{}
    {
        args.nOption = 3;
        args.pOption = options;
        args.nParam = 2;
        args.nParamRequired = 1;
        args.pParamType = paramTypes;
        args.pParamName = paramNames;
        args.pParamMeaning = paramMeanings;
    }
};

struct BreakRow {
    const char* pWhat;
    // Changes a freshly built sound table. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    void (*breakIt)(Table& t);
    // The full list in report order; an empty list means that the changed table must still pass.
    std::vector<std::string> expected;
};

const BreakRow kBreakRows[] = {
    {"sound", [](Table&) {}, {}},
    {"name used twice", [](Table& t) { t.options[2].pName = L"index"; }, {"option 2: name used twice"}},
    {"help names", [](Table& t) {
         t.options[0].pName = L"h";
         t.options[1].pName = L"?";
         t.options[2].pName = L"help";
     }, {"option 0: name of a built-in option", "option 1: name of a built-in option",
         "option 2: name of a built-in option"}},
    {"directory names", [](Table& t) {
         t.options[0].pName = L"sdk";
         t.options[2].pName = L"bitdir";
     }, {"option 0: name of a built-in option", "option 2: name of a built-in option"}},
    // Built-in names match exactly, as the parser matches them, unless the
    // tool reads names in any case.
    {"near a built-in name", [](Table& t) { t.options[0].pName = L"H"; }, {}},
    {"names in any case", [](Table& t) {
         t.args.rules = ARGS_RULE_ANY_CASE;
         t.options[0].pName = L"SDK";
         t.options[2].pName = L"Failsafe";
     }, {"option 0: name of a built-in option", "option 2: name used twice"}},
    // A refused -name needs the text its line names; a boolean on by
    // default keeps -name as its off form.
    {"refused off words", [](Table& t) {
         t.args.rules = ARGS_RULE_NO_OFF_WORD;
         t.options[2].type = ARGTYPE_BOOLEAN;
         t.options[2].defaultValue.boolValue = 1;
     }, {"option 1: boolean without the text of what it turns on"}},
    {"no name", [](Table& t) {
         t.options[0].pName = nullptr;
         t.options[1].pName = L"";
     }, {"option 0: no name", "option 1: no name"}},
    {"no meaning", [](Table& t) {
         t.options[0].pMeaning = nullptr;
         t.options[2].pMeaning = L"";
     }, {"option 0: no meaning text", "option 2: no meaning text"}},
    {"type codes", [](Table& t) {
         t.options[0].type = (SampleArgType)ARGTYPE_COUNT;
         t.options[1].type = (SampleArgType)-1;
     }, {"option 0: type code out of range", "option 1: type code out of range"}},
    // The column is 12 wide: "-/+" and 9 letters fit, 10 do not; "/" and 11
    // letters fit, 12 do not.
    {"widest names that fit", [](Table& t) {
         t.options[1].pName = L"abcdefghi";
         t.options[2].pName = L"abcdefghijk";
     }, {}},
    {"names one too wide", [](Table& t) {
         t.options[1].pName = L"abcdefghij";
         t.options[2].pName = L"abcdefghijkl";
     }, {"option 1: name wider than the help's option column", "option 2: name wider than the help's option column"}},
    {"parameters", [](Table& t) {
         t.paramNames[0] = nullptr;
         t.paramMeanings[1] = L"";
         t.paramTypes[1] = (SampleArgType)ARGTYPE_COUNT;
     }, {"param 0: no name", "param 1: no meaning text", "param 1: type code out of range"}},
    {"more required than described", [](Table& t) { t.args.nParamRequired = 3; },
     {"table: counts and arrays disagree"}},
    {"options counted without a table", [](Table& t) { t.args.pOption = nullptr; },
     {"table: counts and arrays disagree"}},
    {"negative count", [](Table& t) { t.args.nParam = -1; }, {"table: counts and arrays disagree"}},
};

TEST(ArgsTableCheck, BrokenTablesShowEachProblem)
{
    for (const BreakRow& row : kBreakRows) {
        SCOPED_TRACE(row.pWhat);
        // Built anew for each row, so one row's damage can't show up in the next.
        Table t;
        row.breakIt(t);
        EXPECT_EQ(problems_of(&t.args), row.expected);
    }
}

// The count covers every problem, also those beyond the caller's array.
TEST(ArgsTableCheck, CountsProblemsBeyondTheArray)
{
    Table t;
    t.options[0].pMeaning = nullptr;
    t.options[1].pMeaning = nullptr;
    t.options[2].pMeaning = nullptr;
    ArgsTableProblem problem[1];
    // Three problems meet room for one: the return value is still 3, and the one stored entry is
    // the first problem, that of option 0.
    EXPECT_EQ(args_check_table(&t.args, problem, 1), 3);
    EXPECT_EQ(problem[0].option, 0);
    // With no array and a capacity of 0 the call just counts.
    EXPECT_EQ(args_check_table(&t.args, nullptr, 0), 3);
    // A null table is itself reported as one problem instead of being read.
    EXPECT_EQ(args_check_table(nullptr, nullptr, 0), 1);
}

}  // namespace
