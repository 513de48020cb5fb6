// The command table itself: what main, the run on several cards and the
// help read from it must hang together, as a new entry could break it.
#include <gtest/gtest.h>

#include <wchar.h>

#include <set>
#include <string>

#include "vkrcard/commands/commands.h"

namespace {

TEST(CommandTable, EveryEntryIsNamedOnceAndSaysWhatItIs)
{
    std::set<std::wstring> names;
    for (uint32_t i = 0; i < VKRCARD_COMMAND_COUNT; i++) {
        const Command& command = VKRCARD_COMMANDS[i];
        SCOPED_TRACE(std::wstring(command.pName));
        EXPECT_TRUE(names.insert(command.pName).second) << "named twice";
        EXPECT_NE(command.pSummary[0], L'\0');
        EXPECT_NE(command.run, nullptr);
        EXPECT_EQ(find_command(command.pName), &command);
        // A file per card is a file of a command that runs per card.
        EXPECT_TRUE(!command.filePerCard || (command.takesFile && command.takesCards));
        // A change is made to one card: /cards runs it on several, /serial picks it.
        EXPECT_TRUE(!command.changesFlash || (command.takesCards && command.takesSerial));
    }
    EXPECT_EQ(find_command(L"writ"), nullptr);
    EXPECT_EQ(find_command(L""), nullptr);
}

}  // namespace
