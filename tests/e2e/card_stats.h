// The checks that every end-to-end row of the card tools makes of the
// simulated card's statistics file after a run.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <string>

#include "runner.h"

// With opened false, that no card was opened (no statistics file).  Else
// that every open was closed, with no protocol violation and no misuse of
// the device; hands back the statistics for the row's own checks (empty
// when there were none).
inline std::map<std::string, uint64_t> check_card_stats(const std::string& path, bool opened)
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
    EXPECT_EQ(stats["misuse"], 0u) << "the device was sent a command it does not take in its state";
    return stats;
}
