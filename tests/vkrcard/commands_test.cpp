// The command table itself: what main, the run on several cards and the
// help read from it must hang together, as a new entry could break it.
#include <gtest/gtest.h>

#include <wchar.h>

#include <set>
#include <string>

#include "vkrcard/commands/commands.h"
#include "vkrcard/commands/options.h"
#include "vkrcard/commands/status.h"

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
        const bool cards = command_takes(&command, VKRCARD_OPTION_CARDS);
        EXPECT_TRUE(!command.filePerCard || (command.takesFile && cards));
        // A change is made to one card: /cards runs it on several, /serial
        // picks it; a dry run and a backup belong to a change alone.
        EXPECT_TRUE(!command.changesFlash || (cards && command_takes(&command, VKRCARD_OPTION_SERIAL)));
        EXPECT_EQ(command_takes(&command, VKRCARD_OPTION_DRYRUN), command.changesFlash);
        EXPECT_EQ(command_takes(&command, VKRCARD_OPTION_BACKUP), command.changesFlash);
        // Every command can give its outcome as the document, and a command
        // line can always be wrong.
        EXPECT_TRUE(command_takes(&command, VKRCARD_OPTION_JSON));
        EXPECT_NE(command.statuses & VKRCARD_MAY_END(VKRCARD_EXIT_USAGE), 0u);
        EXPECT_EQ(command.options >> VKRCARD_OPTION_COUNT, 0u) << "a bit past the option table";
        // The example is a command line of this command.
        EXPECT_NE(std::wstring(command.pExample).find(L" " + std::wstring(command.pName)), std::wstring::npos);
    }
    EXPECT_EQ(find_command(L"writ"), nullptr);
    EXPECT_EQ(find_command(L""), nullptr);
}

}  // namespace
