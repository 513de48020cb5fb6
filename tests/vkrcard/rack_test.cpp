// A run on several cards, the parts that need no child: the words of
// /cards read strictly, read's file names per card, the Windows command
// line that gives a child its words back, the progress records a child
// sends, and the run's status from the cards'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkrcard/rack/rack.h"
#include "vkrcard/rack/rack_list.h"
#include "vkrcard/rack/rack_progress.h"
#include "vkrcard/rack/spawn.h"

namespace {

// Each card of a parsed list, as "3" or "n:0123456789abcdef".
std::vector<std::wstring> cards_of(const RackList& list)
{
    std::vector<std::wstring> cards;
    for (const RackTarget& target : list.targets)
        cards.push_back(target.byNumber ? L"n:" + target.flashNumber : std::to_wstring(target.index));
    return cards;
}

TEST(RackList, ReadsIndicesRangesAndFlashNumbersInTheirOrder)
{
    struct Row {
        const wchar_t* word;
        std::vector<std::wstring> cards;
    };
    const Row rows[] = {
        {L"0", {L"0"}},
        {L"15", {L"15"}},
        {L"0,2-5", {L"0", L"2", L"3", L"4", L"5"}},
        {L"7,1", {L"7", L"1"}},
        {L"3-3", {L"3"}},
        {L"00", {L"0"}},
        {L"0123456789ABCDEF,2", {L"n:0123456789abcdef", L"2"}},
        {L"ffffffffffff0000,0123456789abcdef", {L"n:ffffffffffff0000", L"n:0123456789abcdef"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.word)));
        RackList list;
        wchar_t why[256] = L"";
        ASSERT_EQ(rack_list_parse(row.word, &list, why, 256), 0) << testing::PrintToString(std::wstring(why));
        EXPECT_EQ(list.all, 0);
        EXPECT_EQ(cards_of(list), row.cards);
    }
    RackList list;
    wchar_t why[256];
    ASSERT_EQ(rack_list_parse(L"all", &list, why, 256), 0);
    EXPECT_EQ(list.all, 1);
    EXPECT_TRUE(list.targets.empty());
}

// Every malformed word is refused, with the entry that is wrong: a run
// must never reach a card the user did not mean.
TEST(RackList, RefusesEveryMalformedWordWithItsEntry)
{
    struct Row {
        const wchar_t* word;
        std::wstring why;
    };
    // The line for an entry that is none of the three forms.
    auto not_a_card = [](const std::wstring& entry) {
        return L"\"" + entry + L"\" is no card index from 0 to 15, range of them or flash number of 16 hexadecimal digits";
    };
    const Row rows[] = {
        {L"", not_a_card(L"")},
        {L"0,", not_a_card(L"")},
        {L",0", not_a_card(L"")},
        {L"16", not_a_card(L"16")},
        {L"-1", not_a_card(L"-1")},
        {L"5-2", not_a_card(L"5-2")},
        {L"2-", not_a_card(L"2-")},
        {L"1-2-3", not_a_card(L"1-2-3")},
        {L"0x1", not_a_card(L"0x1")},
        {L" 1", not_a_card(L" 1")},
        {L"all,1", not_a_card(L"all")},
        {L"ALL", not_a_card(L"ALL")},
        {L"0123456789abcde", not_a_card(L"0123456789abcde")},       // 15 digits
        {L"0123456789abcdefa", not_a_card(L"0123456789abcdefa")},   // 17
        {L"0123456789abcdeg", not_a_card(L"0123456789abcdeg")},
        {L"1,0-3", L"card 1 is named twice"},
        {L"2,2", L"card 2 is named twice"},
        {L"0123456789abcdef,0123456789ABCDEF", L"flash number 0123456789abcdef is named twice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.word)));
        RackList list;
        wchar_t why[256] = L"";
        EXPECT_EQ(rack_list_parse(row.word, &list, why, 256), -1);
        EXPECT_EQ(std::wstring(why), row.why);
    }
}

TEST(RackList, ReadNamesNeedAKeyAndGiveEachCardItsOwn)
{
    EXPECT_FALSE(rack_name_has_key(L"backup.bin"));
    EXPECT_FALSE(rack_name_has_key(L"{Index}.bin"));
    EXPECT_TRUE(rack_name_has_key(L"b-{index}.bin"));
    EXPECT_TRUE(rack_name_has_key(L"b-{serial}.bin"));
    EXPECT_FALSE(rack_name_has_serial(L"b-{index}.bin"));
    EXPECT_EQ(rack_name_for(L"d{index}/b-{index}-{serial}.bin", 12, L"00000000000000ab"),
              L"d12/b-12-00000000000000ab.bin");
}

// The C runtime of the child splits each line back into these words.
TEST(SpawnCommandLine, QuotesEachWordSoThatTheChildGetsItBack)
{
    struct Row {
        std::wstring word;
        std::wstring quoted;
    };
    const Row rows[] = {
        {L"plain", L"plain"},
        {L"C:\\cards\\vkrcard.exe", L"C:\\cards\\vkrcard.exe"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"back\\\"quote", L"\"back\\\\\\\"quote\""},       // a backslash before a quote: 3 then the quote
        {L"dir with space\\", L"\"dir with space\\\\\""},   // a trailing backslash doubled before the closing quote
        {L"end\\\\ x\\\\", L"\"end\\\\ x\\\\\\\\\""},        // inside, as they are; at the end, doubled
        {L"back\\slash", L"back\\slash"},                     // no blank: as it is, backslash and all
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.word));
        EXPECT_EQ(spawn_quote_word(row.word), row.quoted);
    }
    EXPECT_EQ(spawn_command_line({L"C:\\a b\\vkrcard.exe", L"/index", L"2", L"", L"x y.bin"}),
              L"\"C:\\a b\\vkrcard.exe\" /index 2 \"\" \"x y.bin\"");
}

TEST(ProgressRecords, ReadBackWhatTheChildWritesAndNothingElse)
{
    EXPECT_EQ(progress_record_text(L"Writing", 12, 64), "vkrcard-progress Writing 12 64\n");
    std::wstring label;
    uint64_t done = 0, total = 0;
    ASSERT_TRUE(progress_record_parse("vkrcard-progress Writing 12 64", &label, &done, &total));
    EXPECT_EQ(label, L"Writing");
    EXPECT_EQ(done, 12u);
    EXPECT_EQ(total, 64u);
    // A label of two words, as the backup's phase has.
    ASSERT_TRUE(progress_record_parse("vkrcard-progress Backing up 0 8388608", &label, &done,
                                      &total));
    EXPECT_EQ(label, L"Backing up");
    EXPECT_EQ(total, 8388608u);
    const char* const others[] = {
        "vkrcard-progress Backing  up 1 64",
        "vkrcard-progress Backing up  1 64",
        "vkrsim: VKRSIM_STATS file x could not be written: No space left on device",
        "vkrcard-progress Writing 12",
        "vkrcard-progress Writing 65 64",
        "vkrcard-progress Writing -1 64",
        "vkrcard-progress Wri7ing 1 64",
        "vkrcard-progress  1 64",
        "vkrcard-progress Writing 1 64 extra",
        "vkrcard-progress Writing 1 99999999999999999999",
        "",
    };
    for (const char* pLine : others) {
        SCOPED_TRACE(pLine);
        EXPECT_FALSE(progress_record_parse(pLine, &label, &done, &total));
    }
}

// 5 interrupted, then 3 failure, 4 refused, 1 differs; a status that no
// card run gives counts as a failure.
TEST(RackStatus, TheMostSeriousCardDecides)
{
    struct Row {
        std::vector<int32_t> cards;
        int32_t run;
    };
    const Row rows[] = {
        {{0, 0, 0}, 0},
        {{0, 1, 0}, 1},
        {{1, 4, 0}, 4},
        {{4, 3, 1}, 3},
        {{3, 5, 4}, 5},
        {{5, 3}, 5},
        {{0, 2}, 3},
        {{0, 137}, 3},
        {{4, 255}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.cards));
        int32_t status = 0;
        for (int32_t card : row.cards)
            status = rack_combine_status(status, card);
        EXPECT_EQ(status, row.run);
    }
}

}  // namespace
