// What every end-to-end row of the card tools states, and the checks every
// row makes after its run: standard output byte for byte, the exit status,
// the simulated card's statistics and the backing flash file.  Each test
// file derives its own row from RowBuilder, with the fields only its tool
// has, and runs it in its own scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "expected.h"
#include "images.h"
#include "runner.h"

// What a backing file must hold after the run.  Outside the region the run
// works on it is always the old content, byte for byte.
enum FlashAfter {
    AFTER_UNCHANGED,     // the whole file as before the run
    AFTER_WRITTEN,       // the region: the image, then erased to its end
    AFTER_ERASED,        // the region erased whole
    AFTER_NO_SYNC,       // the region's first 4 KiB hold no sync word
    AFTER_OUTSIDE_ONLY,  // nothing checked inside the region
};

// The settings of a row that changes the flash: the time model's defaults
// but for a short erase, which keeps the rows fast (every wait still runs
// on the modelled clock, as on a real card), a flash of flashSize bytes,
// the stats file, and the card lock in the row's directory.
inline Settings card_settings(const std::string& dir, uint64_t flashSize)
{
    return {{"VKRSIM_FLASH", "card0.bin"},
            {"VKRSIM_ERASE_US", "20000"},
            {"VKRSIM_FLASH_SIZE", hex(flashSize)},
            {"VKRSIM_STATS", "stats.txt"},
            {"VKR_LOCK_DIR", dir}};
}

// The common fields of a row and their fluent setters; Self is the test
// file's own row, so that its setters and these chain in any order.
template <class Self>
struct RowBuilder {
    explicit RowBuilder(const char* pName) : name(pName) {}

    Self& args(const std::vector<std::string>& list) { words = list; return self(); }
    Self& set(const std::string& key, const std::string& value)
    {
        settings.push_back({key, value});
        return self();
    }
    Self& faults(const std::string& list) { return set("VKRSIM_FAULTS", list); }
    Self& prints(const std::string& text) { expected = text; exactOutput = true; return self(); }
    // The status as the tool returns it: -1 shows as 255.
    Self& ends(int value) { status = value; return self(); }
    Self& cardOpened(bool value) { opened = value; return self(); }
    Self& stat(const std::string& key, uint64_t value) { stats.push_back({key, value}); return self(); }
    Self& leaves(FlashAfter value) { after = value; return self(); }
    // The commands the device refused: only a row whose tool keeps sending
    // its closing commands after a wait that gave up names any.
    Self& misuses(uint64_t count) { misuse = count; return self(); }

    // The region the run works on, as its words choose it.
    uint32_t region() const
    {
        for (const std::string& word : words)
            if (word == "+failsafe")
                return FAILSAFE_FIRST;
        return DEFAULT_FIRST;
    }

    Self& self() { return static_cast<Self&>(*this); }

    std::string name;
    std::vector<std::string> words;
    Settings settings;
    std::string expected;
    bool exactOutput = false;  // expected holds the whole output
    int status = 0;
    bool opened = true;
    std::vector<std::pair<std::string, uint64_t>> stats;  // further stats the run must show
    FlashAfter after = AFTER_UNCHANGED;
    uint64_t misuse = 0;
};

// A row shows as its name in the test's messages and in the list of tests.
template <class Self>
std::ostream& operator<<(std::ostream& out, const RowBuilder<Self>& row)
{
    return out << row.name;
}

// The output with the scratch folder's path, as the tool shows a path it
// tried, replaced by "{dir}/" (or "{dir}" for the folder itself): the
// POSIX form, and the form of the folder under wine (drive Z:,
// backslashes).
inline std::string with_scratch_named(const std::string& output, const std::string& dir)
{
    std::string windows = "Z:" + dir + "\\";
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    std::string text = output;
    for (const std::string& form : {dir + "/", windows})
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
            text.replace(at, form.size(), "{dir}/");
    // The folder itself, as "the path tried" of "." names it.
    for (const std::string& form : {dir + ")", windows.substr(0, windows.size() - 1) + ")"})
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
            text.replace(at, form.size(), "{dir})");
    return text;
}

// The test name of a row in a table.
template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// With opened false, that no card was opened (no statistics file).  Else
// that every open was closed, with no protocol violation and no misuse of
// the device beyond misuse commands; hands back the statistics for the
// caller's own checks (empty when there were none).
inline std::map<std::string, uint64_t> check_card_stats(const std::string& path, bool opened, uint64_t misuse = 0)
{
    if (!opened) {
        EXPECT_FALSE(file_exists(path)) << "a card was opened";
        return {};
    }
    EXPECT_TRUE(file_exists(path)) << "no card was closed";
    if (!file_exists(path))
        return {};
    std::map<std::string, uint64_t> stats = read_stats(path);
    EXPECT_EQ(stats["opens"], stats["closes"]);
    EXPECT_EQ(stats["violations"], 0u);
    EXPECT_EQ(stats.count("misuse"), 1u) << "the statistics do not count misuse";
    EXPECT_EQ(stats["misuse"], misuse) << "the device was sent a command it does not take in its state";
    return stats;
}

// The card checks of a row, and each further statistic it names.
template <class Self>
std::map<std::string, uint64_t> check_row_stats(const RowBuilder<Self>& row, const std::string& path)
{
    std::map<std::string, uint64_t> stats = check_card_stats(path, row.opened, row.misuse);
    for (const auto& expected : row.stats)
        EXPECT_EQ(stats[expected.first], expected.second) << expected.first;
    return stats;
}

// The output, as shown (with what no row can know masked), byte for byte
// where the row gives it whole, and the exit status.
template <class Self>
void check_row_output(const RowBuilder<Self>& row, const std::string& shown, const RunOutcome& outcome)
{
    if (row.exactOutput) {
        EXPECT_EQ(shown, as_printed(row.expected));
    }
    EXPECT_EQ(outcome.exitStatus, exit_status_of(row.status));
}

// Whether the head of the region at first holds a sync word.
inline bool head_has_sync(const std::string& flash, uint32_t first)
{
    return flash.substr(first, SYNC_HEAD).find(SYNC_WORD) != std::string::npos;
}

// The backing file after the run against before it: everything outside
// [first, first + REGION_SIZE) as before; inside, what how says, with image
// the bytes a written region begins with.
inline void check_flash_file(const std::string& after, const std::string& before, uint32_t first, FlashAfter how,
                             const std::string& image)
{
    ASSERT_EQ(after.size(), before.size());
    if (how == AFTER_UNCHANGED) {
        EXPECT_TRUE(after == before) << "the flash changed";
        return;
    }
    EXPECT_TRUE(after.compare(0, first, before, 0, first) == 0) << "bytes below the region changed";
    size_t end = (size_t)first + REGION_SIZE;
    EXPECT_TRUE(after.compare(end, std::string::npos, before, end, std::string::npos) == 0)
        << "bytes above the region changed";
    if (how == AFTER_WRITTEN) {
        EXPECT_TRUE(after.compare(first, image.size(), image) == 0) << "the region does not hold the image";
        std::string erased(REGION_SIZE - image.size(), '\xff');
        EXPECT_TRUE(after.compare(first + image.size(), erased.size(), erased) == 0)
            << "the region is not erased after the image";
    }
    if (how == AFTER_ERASED) {
        EXPECT_TRUE(after.compare(first, REGION_SIZE, std::string(REGION_SIZE, '\xff')) == 0)
            << "the region is not erased";
    }
    if (how == AFTER_NO_SYNC) {
        EXPECT_FALSE(head_has_sync(after, first)) << "a sync word is left in the region's head";
    }
}
