// Every help text that README.md and the Windows package's README show is
// the built tool's own /? output, whole: each block that begins with a
// "Usage: <tool>" line must go on exactly as the tool prints it, and end
// there.  Each document shows both tools' help.  The tool's version shows
// as X.Y.Z in the documents.  A block of vkrcard whose usage line names a
// command ("Usage: vkrcard [option ...] write <file>") is that command's
// help, "vkrcard help write", whole; docs/vkrcard.md may show those too.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Tool {
    const char* name;
    const char* exe;
};

const Tool TOOLS[] = {{"vkrflash", VKRFLASH_EXE}, {"vkrcard", VKRCARD_EXE}};
const char* const DOCUMENTS[] = {"README.md", "docs/README-windows.txt"};

std::string read_document(const std::string& name)
{
    std::ifstream file(std::string(VKR_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The tool's help with its version, on the line "<tool> version V", as X.Y.Z;
// with pWords, the help those words ask for.
std::string help_of(const Tool& tool, const std::string& words = "/?")
{
    const std::string command = std::string("'") + tool.exe + "' " + words + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), pipe)) != 0;)
        text.append(chunk, got);
    pclose(pipe);
    const std::string lead = std::string(tool.name) + " version ";
    const size_t at = text.find(lead);
    if (at != std::string::npos) {
        const size_t start = at + lead.size();
        text.replace(start, text.find('\n', start) - start, "X.Y.Z");
    }
    return text;
}

// The offsets of every line of the document that begins "Usage: <tool> ".
std::vector<size_t> usage_blocks(const std::string& document, const char* pTool)
{
    const std::string lead = std::string("Usage: ") + pTool + " ";
    std::vector<size_t> found;
    for (size_t at = document.find(lead); at != std::string::npos; at = document.find(lead, at + 1))
        if (at == 0 || document[at - 1] == '\n')
            found.push_back(at);
    return found;
}

// The command a vkrcard usage line names, or "" for the whole tool's.
std::string command_of_block(const std::string& document, size_t at)
{
    const std::string lead = "Usage: vkrcard [option ...] ";
    if (document.compare(at, lead.size(), lead) != 0 || document[at + lead.size()] == '<')
        return "";
    const size_t start = at + lead.size();
    return document.substr(start, document.find_first_of(" \n", start) - start);
}

void expect_block_is(const std::string& document, size_t at, const std::string& help)
{
    EXPECT_EQ(document.substr(at, help.size()), help);
    // The block ends with the help: a fence or a blank line follows.
    const std::string after = document.substr(at + help.size(), 3);
    EXPECT_TRUE(after == "```" || after.rfind("\n", 0) == 0 || after.empty())
        << "the block goes on with: " << document.substr(at + help.size(), 60);
}

TEST(HelpInTheDocuments, EveryUsageBlockIsTheToolsOwnHelpWhole)
{
    for (const Tool& tool : TOOLS) {
        const std::string help = help_of(tool);
        ASSERT_EQ(help.rfind(std::string("Usage: ") + tool.name + " ", 0), 0u) << tool.name << " /? printed: " << help;
        for (const char* pDocument : DOCUMENTS) {
            SCOPED_TRACE(std::string(pDocument) + ", " + tool.name);
            const std::string document = read_document(pDocument);
            ASSERT_FALSE(document.empty());
            const std::vector<size_t> blocks = usage_blocks(document, tool.name);
            EXPECT_FALSE(blocks.empty()) << "no help block";
            for (size_t at : blocks) {
                const std::string command = command_of_block(document, at);
                expect_block_is(document, at, command.empty() ? help : help_of(tool, "help " + command));
            }
        }
    }
}

// docs/vkrcard.md shows the help of a command; each such block is that
// command's help whole, and "vkrcard write /?" prints the same.
TEST(HelpInTheDocuments, EveryCommandsHelpBlockIsItsOwnHelpWhole)
{
    const Tool& vkrcard = TOOLS[1];
    const std::string document = read_document("docs/vkrcard.md");
    ASSERT_FALSE(document.empty());
    size_t shown = 0;
    for (size_t at : usage_blocks(document, vkrcard.name)) {
        const std::string command = command_of_block(document, at);
        if (command.empty())
            continue;
        SCOPED_TRACE(command);
        const std::string help = help_of(vkrcard, "help " + command);
        EXPECT_EQ(help, help_of(vkrcard, command + " /?"));
        expect_block_is(document, at, help);
        shown++;
    }
    EXPECT_NE(shown, 0u) << "docs/vkrcard.md shows no command's help";
}

}  // namespace
