// Files of the simulated-card tests: fresh paths in the test's temporary
// directory, and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// A path of the temporary directory, with no file there yet.  It names the
// running test, as tests run in parallel processes.
inline std::string temp_path(const char* name)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string path = testing::TempDir() + "cardsim_" + (test ? test->name() : "") + "_" + name;
    remove(path.c_str());
    return path;
}

inline std::string read_text(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return text;
    int c;
    while ((c = fgetc(file)) != EOF) text += (char)c;
    fclose(file);
    return text;
}

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}
