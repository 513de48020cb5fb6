// The documentation of the simulated card lists exactly the settings and
// faults of its tables: under "## Settings" and "## Faults" of
// docs/simulated-card.md, one table row per entry with its exact name in
// backticks in the first column.  A setting or fault added, renamed or
// dropped in the code fails here until the page says the same.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/settings.h"

namespace {

const char* const PAGE = VKR_SOURCE_DIR "/docs/simulated-card.md";

// The first cells of the data rows of the first table under `heading`,
// each without its backticks; "" for a cell that is not one name in them.
std::vector<std::string> first_column(const std::string& page, const std::string& heading)
{
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line) && line != heading) {}
    std::vector<std::string> names;
    int row = 0;
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("|", 0) != 0) {
            if (row > 0) break;  // the table has ended
            continue;
        }
        if (row++ < 2) continue;  // its header and the line under it
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
        bool one_name = cell.size() > 2 && cell.front() == '`' && cell.back() == '`' &&
                        cell.find('`', 1) == cell.size() - 1;
        names.push_back(one_name ? cell.substr(1, cell.size() - 2) : "");
    }
    return names;
}

std::string read_page()
{
    std::ifstream file(PAGE);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SimulatedCardPage, ListsExactlyTheSettingsOfTheTable)
{
    std::string page = read_page();
    ASSERT_FALSE(page.empty()) << PAGE;
    std::multiset<std::string> documented;
    for (const std::string& name : first_column(page, "## Settings")) {
        EXPECT_NE(name, "") << "a row without one name in backticks";
        documented.insert(name);
    }
    uint32_t count = 0;
    const SettingDef* settings = settings_table(&count);
    std::multiset<std::string> known;
    for (uint32_t i = 0; i < count; i++) known.insert(settings[i].name);
    EXPECT_EQ(documented, known);
}

// A fault's keyword ends in '@' where a value must follow it.
TEST(SimulatedCardPage, ListsExactlyTheFaultsOfTheTable)
{
    std::string page = read_page();
    ASSERT_FALSE(page.empty()) << PAGE;
    std::multiset<std::string> documented;
    for (const std::string& name : first_column(page, "## Faults")) {
        EXPECT_NE(name, "") << "a row without one keyword in backticks";
        documented.insert(name);
    }
    uint32_t count = 0;
    const FaultDef* faults = faults_table(&count);
    std::multiset<std::string> known;
    for (uint32_t i = 0; i < count; i++) {
        bool needs_value = faults[i].args != FAULT_ARGS_NONE && faults[i].args != FAULT_ARGS_CALL_OPTIONAL;
        known.insert(std::string(faults[i].keyword) + (needs_value ? "@" : ""));
    }
    EXPECT_EQ(documented, known);
}

}  // namespace
