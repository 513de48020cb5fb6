// End-to-end runs of the built vkrcard against the simulated card: one
// table of rows, each with its cards, words and faults, the exact output
// (or, with +json, fields of the document parsed back), the exit status,
// and checks of the files the run made.  These commands never write the
// flash: after every row each backing file is byte for byte as before, and
// the stats show no erase and no program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "expected.h"
#include "common/bitstreams.h"
#include "generated/version.h"
#include "rows.h"
#include "runner.h"
#include "vkrcard_lines.h"

namespace {

const uint32_t FLASH_SIZE = 0x1000000u;  // both regions, nothing more

const std::string HELP_TEXT =
    "Usage: vkrcard [option ...] <command> [<file>]\n"
    "\n"
    " <command> = list, info, read, verify, erase, write, history, inspect or help\n"
    "    <file> = file of read, verify, write or inspect\n"
    "\n"
    "      Option     Type       Default  Meaning\n"
    "\n"
    " /h /? /help                         Show this help\n"
    "        /sdk   string                Specify base directory of VKR SDK\n"
    "     /bitdir   string                Specify bitstream directory\n"
    "      /index     uint             0  index of card to use\n"
    " -/+failsafe  boolean         FALSE  use the failsafe region\n"
    "     -/+json  boolean         FALSE  print one JSON document\n"
    "    -/+force  boolean         FALSE  override a safety check\n"
    "     /serial   string                card with this flash number\n"
    "   -/+dryrun  boolean         FALSE  show what write or erase would do\n"
    "     /backup   string                save the region to this file first\n"
    "      /cards   string                cards to use: all, 0,2-5 or flash numbers\n"
    "      -/+crc  boolean         FALSE  info: the CRC-32 of each bitstream\n"
    "\n"
    "Commands:\n"
    "  list           show the cards at indices 0 to 15\n"
    "  info           identify the card's flash and show both regions\n"
    "  read <file>    back up the region into <file>\n"
    "  verify <file>  compare the region with <file>\n"
    "  erase          erase the region block by block\n"
    "  write <file>   write <file> into the region, keeping the card bootable\n"
    "  history        show the records of every write and erase\n"
    "  inspect <file> tell what <file> holds, with no card\n"
    "  help [command] show the help of one command\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  flash content differs from the file\n"
    "  2  command-line error, or the help\n"
    "  3  card, flash or file failure\n"
    "  4  refused by a safety check\n"
    "  5  interrupted\n"
    "  With /cards: 0 when every card ended with 0, else the most serious\n"
    "  status of any card, in this order: 5, 3, 4, 1.\n"
    "\n"
    "vkrcard version VERSION\n"
    "One command's options, example and statuses: vkrcard help COMMAND\n";

// The output with the version in "vkrcard version X" replaced by VERSION,
// so that the texts compare whatever the build's version: a build run
// through a wrapper is configured apart from this one.  This build's tool
// must show this build's version.
std::string with_version_named(const std::string& output)
{
    const std::string lead = "vkrcard version ";
    std::string text = output;
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + lead.size())) {
        size_t start = at + lead.size();
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (!runs_wrapped()) {
            EXPECT_EQ(text.substr(start, end - start), VKR_VERSION);
        }
        text.replace(start, end - start, "VERSION");
    }
    return text;
}

// The card line as list and info show it, with the flash number that the
// simulated card gives card index by default.
std::string listed_line(unsigned index, const std::string& model = "VKR-41A",
                        const std::string& flash = "VKRSIM 512Mbit, 16384(0x4000) kiB")
{
    char number[24];
    snprintf(number, sizeof(number), "%016llx", 0x5a3c96e1d2b40000ull + index);
    std::string line = card_line(index, model, flash);
    return line.substr(0, line.size() - 1) + ", flash number " + number + "\n";
}

// One card of a row: its model and the size of its backing file (the
// flash size of the settings unless it is made wrong on purpose).
struct SimCard {
    std::string model;
    uint32_t fileSize;
};

struct Row;
// Extra checks of a row, given the run's scratch directory and outcome.
typedef std::function<void(const Row&, const ScratchDir&, const RunOutcome&)> RowCheck;

struct Row : RowBuilder<Row> {
    explicit Row(const char* pName) : RowBuilder(pName) {}
    Row& cards(const std::vector<SimCard>& list) { simCards = list; return *this; }
    Row& file(const std::string& fileName, const std::string& bytes)
    {
        files.push_back({fileName, bytes});
        return *this;
    }
    Row& check(RowCheck c) { checks.push_back(c); return *this; }
    Row& locked(unsigned index) { lockedCards.push_back(index); return *this; }
    Row& posixOnly() { posix = true; return *this; }
    // What it shows needs a user whom the file system's permissions bind.
    Row& unlessRoot() { notRoot = true; return *this; }
    // Bytes put into card 0's backing file at offset before the run.
    Row& patch(uint32_t offset, const std::string& bytes)
    {
        patches.push_back({offset, bytes});
        return *this;
    }

    // Done in the scratch directory after the files are made, before the run.
    Row& before(std::function<void(const ScratchDir&)> step) { steps.push_back(step); return *this; }
    // The run under a file-size limit, or with a folder that is a small file
    // system (runner.h); both for the POSIX build only.
    Row& fileSizeLimit(uint64_t bytes) { control.fileSizeLimit = bytes; return posixOnly(); }
    Row& smallFolder(const std::string& folder, uint64_t bytes)
    {
        control.smallFolder = folder;
        control.smallFolderBytes = bytes;
        return posixOnly();
    }

    std::vector<std::function<void(const ScratchDir&)>> steps;
    RunControl control;
    std::vector<SimCard> simCards = {{"0x101", FLASH_SIZE}};
    std::vector<std::pair<std::string, std::string>> files;  // made in the scratch directory first
    std::vector<RowCheck> checks;
    std::vector<unsigned> lockedCards;  // held by the test while the row runs
    std::vector<std::pair<uint32_t, std::string>> patches;
    bool posix = false;  // what it shows holds for the POSIX build only
    bool notRoot = false;
};

// The bytes [first, first + length) of a card's old flash.
std::string slice(uint32_t card, uint32_t first, uint32_t length)
{
    return old_flash_bytes(first + length, card).substr(first);
}

unsigned long crc_of(const std::string& bytes)
{
    return crc32(crc32(0L, Z_NULL, 0), (const Bytef*)bytes.data(), (uInt)bytes.size());
}

// The line read prints for a file of the region's bytes.
std::string saved_line(const std::string& file, const std::string& bytes)
{
    size_t used = bytes.find_last_not_of('\xff');
    used = used == std::string::npos ? 0 : used + 1;
    // Room for a file name of the longest a file system allows.
    char text[512];
    snprintf(text, sizeof(text), "Saved %s: %zu bytes, CRC-32 0x%08lx, used length %zu (0x%zx)\n", file.c_str(),
             bytes.size(), crc_of(bytes), used, used);
    return text;
}

nlohmann::json parse_json(const RunOutcome& outcome)
{
    nlohmann::json doc = nlohmann::json::parse(outcome.output, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "standard output is not one JSON document:\n" << outcome.output;
    return doc;
}

// A row whose output is one JSON document, checked by fields.
RowCheck json_fields(std::function<void(const nlohmann::json&)> fields)
{
    return [fields](const Row&, const ScratchDir&, const RunOutcome& outcome) {
        nlohmann::json doc = parse_json(outcome);
        if (!doc.is_discarded())
            fields(doc);
    };
}

RowCheck file_holds(const std::string& name, const std::string& bytes)
{
    return [name, bytes](const Row&, const ScratchDir& dir, const RunOutcome&) {
        EXPECT_TRUE(read_file(dir.path(name)) == bytes) << name << " does not hold the region";
    };
}

RowCheck no_file(const std::string& name)
{
    return [name](const Row&, const ScratchDir& dir, const RunOutcome&) {
        EXPECT_FALSE(file_exists(dir.path(name))) << name << " was left behind";
    };
}

// The names in a folder that begin with prefix.
std::vector<std::string> names_beginning(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* pDir = opendir(folder.c_str())) {
        while (struct dirent* pEntry = readdir(pDir)) {
            std::string name = pEntry->d_name;
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        closedir(pDir);
    }
    return names;
}

// The prefix of the temporary file that read writes before its rename.
const std::string TEMP_PREFIX = "vkrcard-";

// No temporary file of read is left in the folder (the scratch directory
// itself when empty).
RowCheck no_temporary_file(const std::string& folder = "")
{
    return [folder](const Row&, const ScratchDir& dir, const RunOutcome&) {
        std::string path = folder.empty() ? dir.dir : dir.path(folder);
        EXPECT_TRUE(names_beginning(path, TEMP_PREFIX).empty()) << "a temporary file was left in " << path;
    };
}

// The line of a -dryrun that would change nothing.
const std::string DRY_RUN_OFF =
    "-dryrun turns the dry run off, which it is by default; the dry run is +dryrun. Use vkrcard /? to get help.\n";

// Writes the line into card 0's lock file, as its holder would.
std::function<void(const ScratchDir&)> holder_line(const std::string& line)
{
    return [line](const ScratchDir& dir) { write_file(dir.path("vkr-card-0.lock"), line); };
}

// The line of HELP_TEXT that begins with lead after any blanks, whole.
std::string help_line(const std::string& lead)
{
    for (size_t at = 0; at < HELP_TEXT.size();) {
        const size_t end = HELP_TEXT.find('\n', at);
        const std::string line = HELP_TEXT.substr(at, end - at + 1);
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, lead.size(), lead) == 0)
            return line;
        at = end + 1;
    }
    ADD_FAILURE() << "no help line begins with " << lead;
    return "";
}

// One command's help as the whole help's own lines make it: its line of
// the command list, the rows of the options it takes, its example, and
// the lines of its statuses (with the lines of /cards when it takes them).
struct CommandHelp {
    std::string command;
    std::string usage;
    std::vector<std::string> options;  // as the option column shows them
    std::string example;
    std::string statuses;
};

std::string command_help_text(const CommandHelp& help)
{
    std::string text = "Usage: vkrcard [option ...] " + help.usage + "\n\n" + help_line(help.usage + " ") + "\n" +
                       "      Option     Type       Default  Meaning\n\n";
    bool cards = false;
    for (const std::string& option : help.options) {
        text += help_line(option + " ");
        cards = cards || option == "/cards";
    }
    text += "\nExample:\n  " + help.example + "\n\nExit status:\n";
    for (char status : help.statuses)
        text += help_line(std::string(1, status) + "  ");
    if (cards)
        text += help_line("With /cards:") + help_line("status of any card");
    return text;
}

const CommandHelp COMMAND_HELPS[] = {
    {"list", "list", {"-/+json"}, "vkrcard list", "0235"},
    {"info", "info", {"/index", "-/+json", "/serial", "/cards", "-/+crc"}, "vkrcard info /index 1 +crc", "02345"},
    {"read", "read <file>", {"/index", "-/+failsafe", "-/+json", "-/+force", "/serial", "/cards"},
     "vkrcard read /index 1 backup.bin", "02345"},
    {"verify", "verify <file>", {"/index", "-/+failsafe", "-/+json", "/serial", "/cards"},
     "vkrcard verify /index 1 design.bit", "012345"},
    {"erase", "erase", {"/index", "-/+failsafe", "-/+json", "-/+force", "/serial", "-/+dryrun", "/backup", "/cards"},
     "vkrcard erase /index 1 /backup old.bin", "02345"},
    {"write", "write <file>",
     {"/index", "-/+failsafe", "-/+json", "-/+force", "/serial", "-/+dryrun", "/backup", "/cards"},
     "vkrcard write /index 1 +dryrun design.bit", "012345"},
    {"history", "history", {"/index", "-/+json", "/serial"}, "vkrcard history /index 1", "023"},
    {"inspect", "inspect <file>", {"-/+failsafe", "-/+json"}, "vkrcard inspect design.bit", "0234"},
    {"help", "help [command]", {"-/+json"}, "vkrcard help write", "2"},
};

// "vkrcard help COMMAND" for every command, and the help words after a
// command's own (in capitals too) show the same; nothing opens a card.
std::vector<Row> help_rows()
{
    std::vector<Row> rows;
    for (const CommandHelp& help : COMMAND_HELPS) {
        std::string name = help.command;
        name[0] = (char)toupper(name[0]);
        rows.push_back(Row(("HelpOf" + name).c_str()).args({"help", help.command}).prints(command_help_text(help)).ends(2)
                           .cardOpened(false));
    }
    const std::string write = command_help_text(COMMAND_HELPS[5]);
    rows.push_back(Row("HelpMarkAfterTheCommand").args({"write", "/?"}).prints(write).ends(2).cardOpened(false));
    rows.push_back(Row("HelpMarkBeforeTheCommandWithItsFile").args({"/HELP", "WRITE", "x.bin"}).prints(write)
                       .ends(2).cardOpened(false));
    rows.push_back(Row("HelpMarkAfterHelpWrite").args({"help", "write", "/?"}).prints(write).ends(2)
                       .cardOpened(false));
    rows.push_back(Row("HelpAlone").args({"help"}).prints(HELP_TEXT).ends(2).cardOpened(false));
    rows.push_back(Row("HelpOfNoCommand").args({"help", "nosuch"})
                       .prints("Unknown command: nosuch, not one of list, info, read, verify, erase, write, history, "
                               "inspect or help. Use vkrcard /? to get help.\n")
                       .ends(2).cardOpened(false));
    rows.push_back(Row("JsonHelpOfOneCommand").args({"help", "list", "+json"}).ends(2).cardOpened(false)
                       .check(json_fields([](const nlohmann::json& doc) {
                           EXPECT_EQ(doc["command"], "help");
                           EXPECT_EQ(doc["result"], "usage");
                           EXPECT_EQ(doc["messages"][0], "Usage: vkrcard [option ...] list");
                       })));
    return rows;
}

std::vector<Row> command_line_rows()
{
    return {
        Row("Help").args({"/?"}).prints(HELP_TEXT).ends(2).cardOpened(false),
        Row("NoWords").args({}).prints("Too few parameters supplied. Use vkrcard /? to get help.\n").ends(2)
            .cardOpened(false),
        Row("UnknownCommand").args({"erase-all"})
            .prints("Unknown command: erase-all. Use vkrcard /? to get help.\n").ends(2).cardOpened(false),
        Row("ReadNeedsAFile").args({"read"})
            .prints("The read command needs a file. Use vkrcard /? to get help.\n").ends(2).cardOpened(false),
        Row("ListTakesNoFile").args({"list", "x.bin"})
            .prints("Too many parameters supplied for list. Use vkrcard /? to get help.\n").ends(2)
            .cardOpened(false),
        Row("JsonUsageError").args({"+json", "verify"}).ends(2).cardOpened(false)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "verify");
                EXPECT_EQ(doc["result"], "usage");
                EXPECT_EQ(doc["exit_status"], 2);
                EXPECT_EQ(doc["messages"][0], "The verify command needs a file. Use vkrcard /? to get help.");
            })),
        // Every boolean is off by default, so -name changes nothing: it is
        // +name mistyped, and the run stops before a card is opened.
        Row("DryRunOffBeforeEraseRefused").args({"-dryrun", "erase"})
            .prints(DRY_RUN_OFF).ends(2).cardOpened(false),
        Row("DryRunOffBeforeWriteRefused").args({"-dryrun", "write", "small2.bin"})
            .file("small2.bin", slice(0, DEFAULT_FIRST, 4096)).prints(DRY_RUN_OFF).ends(2).cardOpened(false),
        Row("ForceOffInCapitalsRefused").args({"-FORCE", "erase"})
            .prints("-FORCE turns the override of a safety check off, which it is by default; the override of a "
                    "safety check is +force. Use vkrcard /? to get help.\n")
            .ends(2).cardOpened(false),
        // Options after the command word are read, and one the command
        // does not take is refused, never ignored.
        Row("JsonAfterTheCommand").args({"list", "+json"})
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "list");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_EQ(doc["cards"].size(), 1u);
            })),
        Row("IndexNotForList").args({"/index", "2", "list"})
            .prints("The list command does not take /index. Use vkrcard help list to get its help.\n").ends(2)
            .cardOpened(false),
        Row("DryRunNotForInfo").args({"info", "+dryrun"})
            .prints("The info command does not take +dryrun. Use vkrcard help info to get its help.\n").ends(2)
            .cardOpened(false),
        Row("BackupNotForRead").args({"read", "x.bin", "/backup:old.bin"})
            .prints("The read command does not take /backup. Use vkrcard help read to get its help.\n").ends(2)
            .cardOpened(false),
        // An absolute POSIX path after the command reads as an option: the
        // line shows how to name it as the file.
        Row("PathAfterTheCommandReadsAsAnOption").args({"write", "/tmp/x.bin"})
            .prints("Unknown option: /tmp/x.bin. A file whose name begins with / follows -- (vkrcard write -- "
                    "/tmp/x.bin). Use vkrcard /? to get help.\n")
            .ends(2).cardOpened(false),
        Row("DashFileAfterTheEndOfTheOptions").args({"/index", "0", "read", "--", "-backup.bin", })
            .prints(card_line(0) + "Reading Flash 0x800000 - 0xffffff...\n" +
                    saved_line("-backup.bin", slice(0, DEFAULT_FIRST, REGION_SIZE)))
            .check(file_holds("-backup.bin", slice(0, DEFAULT_FIRST, REGION_SIZE))),
        Row("UnknownOptionPointsToTheHelp").args({"/x", "list"})
            .prints("Unknown option: /x. Use vkrcard /? to get help.\n").ends(2).cardOpened(false),
        // Windows habits: names and command words in any case, /name:value.
        Row("OptionAndCommandInCapitalsWithAColonValue").args({"/INDEX:1", "READ", "backup.bin"})
            .cards({{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}})
            .prints(card_line(1, "VKR-41B") + "Reading Flash 0x800000 - 0xffffff...\n" +
                    saved_line("backup.bin", slice(1, DEFAULT_FIRST, REGION_SIZE)))
            .check(file_holds("backup.bin", slice(1, DEFAULT_FIRST, REGION_SIZE))),
        // The document names the command as the table does.
        Row("JsonListInCapitals").args({"+JSON", "LIST"})
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "list");
                EXPECT_EQ(doc["result"], "ok");
                ASSERT_EQ(doc["cards"].size(), 1u);
                EXPECT_EQ(doc["cards"][0]["state"], "ready");
            })),
    };
}

std::vector<Row> list_rows()
{
    const std::vector<SimCard> four = {
        {"0x101", FLASH_SIZE}, {"0x120", FLASH_SIZE}, {"0x102", FLASH_SIZE}, {"0x101", FLASH_SIZE / 2}};
    return {
        // Card 3's backing file has the wrong size, so it fails to open and
        // shows no line; card 1 is of another model and its window is not
        // mapped.
        Row("ListThreeModelsOneFailing").args({"list"}).cards(four)
            .prints(listed_line(0) + "Card 1: model 0x120 (not supported), flash VKRSIM 512Mbit, 16384(0x4000) kiB\n" +
                    listed_line(2, "VKR-41B")),
        Row("ListCardInfoFails").args({"list"}).cards({{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}})
            .faults("cardinfo@2")
            .prints(listed_line(0) + "*** Card 1: failed to get card info: " + FAULT_TEXT + "\n"),
        // Every card shown failed: nothing listed can be used.
        Row("ListEveryCardFails").args({"list"}).cards({{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}})
            .faults("cardinfo")
            .prints("*** Card 0: failed to get card info: " + FAULT_TEXT + "\n*** Card 1: failed to get card info: " +
                    FAULT_TEXT + "\n")
            .ends(3),
        Row("ListHeldCardInUse").args({"list"}).cards({{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}}).locked(0)
            .prints("Card 0: in use by another program\n" + listed_line(1, "VKR-41B")),
        Row("ListNoCard").args({"list"}).faults("open")
            .prints("*** No card found at indices 0 to 15\n").ends(3).cardOpened(false),
        // A card library that fails alike at every index for a reason of its
        // own says so, once, instead of "no card found".
        Row("ListMisspeltSetting").args({"list"}).set("VKRSIM_PACEE", "1")
            .prints("*** No card opened at indices 0 to 15: the card library failed alike at every index, with "
                    "status 0x203: VKRSIM_PACEE is not a setting of the simulated card\n")
            .ends(3).cardOpened(false),
        Row("ListSettingOfNoValue").args({"list"}).set("VKRSIM_PACE", "abc")
            .prints("*** No card opened at indices 0 to 15: the card library failed alike at every index, with "
                    "status 0x203: VKRSIM_PACE is not a decimal factor such as 0.05: abc\n")
            .ends(3).cardOpened(false),
        Row("ListJson").args({"+json", "list"}).cards(four)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "list");
                EXPECT_EQ(doc["result"], "ok");
                ASSERT_EQ(doc["cards"].size(), 3u);
                EXPECT_EQ(doc["cards"][0]["state"], "ready");
                EXPECT_EQ(doc["cards"][0]["model_name"], "VKR-41A");
                EXPECT_EQ(doc["cards"][0]["bridge_build_date"], "12/18/2026 11:30:00");
                EXPECT_EQ(doc["cards"][0]["flash_size"], FLASH_SIZE);
                EXPECT_EQ(doc["cards"][1]["state"], "not_supported");
                EXPECT_EQ(doc["cards"][1]["model"], 0x120);
                EXPECT_TRUE(doc["cards"][1]["model_name"].is_null());
                EXPECT_EQ(doc["cards"][1]["flash_type"], "VKRSIM 512Mbit");
                EXPECT_EQ(doc["cards"][2]["index"], 2);
                EXPECT_EQ(doc["cards"][2]["model_name"], "VKR-41B");
            })),
    };
}

// The reset every command starts with: FLASH_RESET_WRITES read-status
// writes, one status read that finds the device ready, and the closing
// clear status and read array.
const uint64_t RESET_WRITE_CYCLES = 514 + 2;
const uint64_t RESET_READ_CYCLES = 1;
// The attach after it: the CFI query (0x98, the 33 words of a table of one
// erase-block region, 0xFF), then the identifier codes (0x90, two words, 0xFF).
const uint64_t QUERY_WRITE_CYCLES = 2;
const uint64_t QUERY_READ_CYCLES = 33;
const uint64_t ATTACH_WRITE_CYCLES = QUERY_WRITE_CYCLES + 2;
const uint64_t ATTACH_READ_CYCLES = QUERY_READ_CYCLES + 2;

std::vector<Row> read_rows()
{
    const std::string defaultBytes = slice(0, DEFAULT_FIRST, REGION_SIZE);
    const std::string failsafeBytes = slice(0, FAILSAFE_FIRST, REGION_SIZE);
    return {
        // After the reset and the attach, each word once, read array before
        // each 64 KiB chunk.
        Row("ReadDefault").args({"read", "backup.bin"})
            .stat("read_cycles", RESET_READ_CYCLES + ATTACH_READ_CYCLES + REGION_SIZE / 2)
            .stat("write_cycles", RESET_WRITE_CYCLES + ATTACH_WRITE_CYCLES + 128)
            .prints(card_line(0) + "Reading Flash 0x800000 - 0xffffff...\n" + saved_line("backup.bin", defaultBytes))
            .check(file_holds("backup.bin", defaultBytes)),
        Row("ReadFailsafeOverAnOldFile").args({"+failsafe", "read", "backup.bin"}).file("backup.bin", "old")
            .prints(card_line(0) + "Reading Flash 0x0 - 0x7fffff...\n" + saved_line("backup.bin", failsafeBytes))
            .check(file_holds("backup.bin", failsafeBytes)),
        Row("ReadSecondCard").args({"/index", "1", "read", "backup.bin"})
            .cards({{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}})
            .prints(card_line(1, "VKR-41B") + "Reading Flash 0x800000 - 0xffffff...\n" +
                    saved_line("backup.bin", slice(1, DEFAULT_FIRST, REGION_SIZE)))
            .check(file_holds("backup.bin", slice(1, DEFAULT_FIRST, REGION_SIZE))),
        // A file that could not be made is found before the card is opened,
        // not after the whole region was read.
        Row("ReadIntoMissingFolder").args({"read", "nowhere/backup.bin"})
            .prints("*** Failed to create nowhere/backup.bin: no such folder (the path tried: "
                    "{dir}/nowhere" + std::string(runs_wrapped() ? "\\" : "/") + "backup.bin)\n")
            .ends(3).cardOpened(false).check(no_file("nowhere")),
        // A control character of the file word is shown in its visible form.
        // Windows refuses control characters in a file name outright.
        Row("ReadIntoMissingFolderNamedWithACarriageReturn").args({"read", "now\rhere/backup.bin"})
            .prints("*** Failed to create now<U+000D>here/backup.bin: " +
                    std::string(runs_wrapped() ? "the name is not one the system takes" : "no such folder") +
                    " (the path tried: {dir}/now<U+000D>here" + (runs_wrapped() ? "\\" : "/") + "backup.bin)\n")
            .ends(3).cardOpened(false),
        Row("ReadIntoAFileAsFolder").args({"read", "plain.txt/backup.bin"}).file("plain.txt", "text")
            .prints("*** Failed to create plain.txt/backup.bin: a part of the path is a file, not a folder (the path "
                    "tried: {dir}/plain.txt" + std::string(runs_wrapped() ? "\\" : "/") + "backup.bin)\n")
            .ends(3).cardOpened(false),
        Row("ReadRegionBeyondTheFlash").args({"read", "backup.bin"}).set("VKRSIM_FLASH_SIZE", "0x800000")
            .cards({{"0x101", 0x800000}})
            .prints(card_line(0, "VKR-41A", "VKRSIM 512Mbit, 8192(0x2000) kiB") +
                    "*** The default region 0x800000 - 0xffffff lies beyond the flash of 0x800000 bytes\n")
            .ends(3).check(no_file("backup.bin")),
        Row("ReadCardInUse").args({"read", "backup.bin"}).locked(0)
            .prints("*** Card 0: in use by another program\n").ends(4).cardOpened(false)
            .check(no_file("backup.bin")),
        // The holder that the lock file names: a process that lives (process
        // 1 always does), and one that has ended while its lock is held.
        Row("ReadCardInUseByANamedHolder").args({"read", "backup.bin"}).locked(0).set("TZ", "UTC")
            .before(holder_line("1 vkrflash 1800000000\n"))
            .prints("*** Card 0: in use by vkrflash (process 1, since 2027-01-15 08:00:00)\n").ends(4)
            .cardOpened(false).check(no_file("backup.bin")),
        Row("ReadCardInUseByAnEndedHolder").args({"read", "backup.bin"}).locked(0).set("TZ", "UTC")
            .before(holder_line("2147483646 vkrcard 1800000000\n"))
            .prints("*** Card 0: in use: its lock is still held, though vkrcard (process 2147483646, since 2027-01-15 "
                    "08:00:00), which took it, has ended; a program it started may hold it still\n")
            .ends(4).cardOpened(false),
        // Anyone may write the lock file: a line that is no holder's names none.
        Row("ReadCardInUseByAnUnnamedHolder").args({"read", "backup.bin"}).locked(0)
            .before(holder_line("1 vkr\x1b[2Jflash 1800000000\n"))
            .prints("*** Card 0: in use by another program\n").ends(4).cardOpened(false),
        Row("ReadModelRefused").args({"read", "backup.bin"}).cards({{"0x120", FLASH_SIZE}})
            .prints("*** Card 0: model 0x120 is not supported; vkrcard works on VKR-41A and VKR-41B cards\n")
            .ends(4).check(no_file("backup.bin")),
        Row("ReadJson").args({"+json", "+failsafe", "read", "backup.bin"})
            .check(file_holds("backup.bin", failsafeBytes))
            .check(json_fields([failsafeBytes](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "read");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_EQ(doc["exit_status"], 0);
                EXPECT_EQ(doc["card"]["index"], 0);
                EXPECT_EQ(doc["card"]["model_name"], "VKR-41A");
                EXPECT_EQ(doc["region"]["name"], "failsafe");
                EXPECT_EQ(doc["region"]["first"], 0);
                EXPECT_EQ(doc["region"]["last"], 0x7fffff);
                EXPECT_EQ(doc["file"], "backup.bin");
                EXPECT_EQ(doc["crc32"], crc_of(failsafeBytes));
                size_t used = failsafeBytes.find_last_not_of('\xff') + 1;
                EXPECT_EQ(doc["used_length"], used);
                EXPECT_EQ(doc["counts"]["bytes_read"], REGION_SIZE);
                EXPECT_EQ(doc["counts"]["read_cycles"], REGION_SIZE / 2);
                EXPECT_TRUE(doc["times"]["elapsed_s"].is_number());
            })),
    };
}

// The line verify prints on card 0's old bytes after an image of length
// bytes in the default region.
std::string old_rest_line(uint32_t length)
{
    const std::string after = slice(0, DEFAULT_FIRST + length, REGION_SIZE - length);
    size_t notErased = after.size() - (size_t)std::count(after.begin(), after.end(), '\xff');
    return "The rest of the region, " + hex(DEFAULT_FIRST + length) + " - 0xffffff, is not erased: " +
           std::to_string(notErased) + " bytes are not 0xff, the first at " + hex(DEFAULT_FIRST + length) + "\n";
}

// The end of the verdict on bytes that differ with nothing more known.
const std::string AGAIN = "; write the image to the card again, and should the same bytes differ after it, the flash "
                          "may be failing\n";

std::vector<Row> verify_rows()
{
    const std::string head = slice(0, DEFAULT_FIRST, 4096);
    const std::string rest = old_rest_line(4096);
    // Bits stuck at 0 where the image holds a 1 are data errors.
    std::string stuckLines;
    unsigned stuckErrors = 0;
    uint32_t lastStuck = 0;
    nlohmann::json firstStuck;  // the first mismatch as the document gives it
    const std::vector<std::pair<uint32_t, uint16_t>> stuck = {{0x800010, 0xffff}, {0x800100, 0x0101}};
    for (const auto& bits : stuck) {
        uint8_t high = (uint8_t)head[bits.first - DEFAULT_FIRST];
        uint8_t low = (uint8_t)head[bits.first - DEFAULT_FIRST + 1];
        if (high & (bits.second >> 8)) {
            stuckLines += mismatch(high, (uint8_t)(high & ~(bits.second >> 8)), bits.first);
            if (stuckErrors++ == 0)
                firstStuck = {{"address", bits.first}, {"expected", high}, {"actual", high & ~(bits.second >> 8)}};
            lastStuck = bits.first;
        }
        if (low & bits.second) {
            stuckLines += mismatch(low, (uint8_t)(low & ~bits.second), bits.first);
            if (stuckErrors++ == 0)
                firstStuck = {{"address", bits.first + 1}, {"expected", low}, {"actual", low & ~bits.second}};
            lastStuck = bits.first + 1;
        }
    }
    const std::string regionImage = slice(0, DEFAULT_FIRST, REGION_SIZE);
    return {
        Row("VerifyMatch").args({"verify", "image.bin"}).file("image.bin", head)
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x800fff...\n" + rest + "PASSED\n"),
        Row("VerifyWholeRegion").args({"verify", "image.bin"}).file("image.bin", regionImage)
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0xffffff...\nThe image fills the region\nPASSED\n"),
        Row("VerifyStuckBits").args({"verify", "image.bin"}).file("image.bin", head)
            .faults("stuck@0x800010=0xffff,stuck@0x800100=0x0101")
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x800fff...\n" + stuckLines + rest +
                    "*** FAILED: " + std::to_string(stuckErrors) + " bytes differ from the image, from " +
                    hex(firstStuck["address"].get<uint32_t>()) + " to " + hex(lastStuck) + AGAIN)
            .ends(1),
        Row("VerifyFailsafeAgainstDefaultImage").args({"+failsafe", "verify", "image.bin"}).file("image.bin", head)
            .check([head](const Row&, const ScratchDir&, const RunOutcome& outcome) {
                EXPECT_NE(outcome.output.find(as_printed("*** more errors\n")), std::string::npos);
            })
            .ends(1),
        Row("VerifyFileLargerThanTheRegion").args({"verify", "image.bin"})
            .file("image.bin", std::string(REGION_SIZE + 2, '\xff'))
            .prints("*** Image of 8388610 bytes does not fit the 8388608-byte region\n").ends(3).cardOpened(false),
        // The folder itself as the image: not a regular file.
        Row("VerifyFolderRefused").args({"verify", "sub"}).file("sub/x.bin", "x")
            .prints("*** Failed to load bitstream sub: it is a folder, not a file (the path tried: {dir}/sub)\n")
            .ends(3).cardOpened(false),
        Row("VerifyMissingFile").args({"verify", "missing.bin"})
            .prints("*** Failed to load bitstream missing.bin: no such file (the path tried: {dir}/missing.bin)\n")
            .ends(3).cardOpened(false),
        Row("VerifyFileInAMissingFolder").args({"verify", "nowhere/missing.bin"})
            .prints("*** Failed to load bitstream nowhere/missing.bin: no such folder (the path tried: {dir}/nowhere" +
                    std::string(runs_wrapped() ? "\\" : "/") + "missing.bin)\n")
            .ends(3).cardOpened(false),
        // Not readable by its owner (root reads any file, and gets a verdict).
        Row("VerifyUnreadableFile").args({"verify", "secret.bin"}).file("secret.bin", "x").posixOnly().unlessRoot()
            .before([](const ScratchDir& dir) { chmod(dir.path("secret.bin").c_str(), 0); })
            .prints("*** Failed to load bitstream secret.bin: permission denied (the path tried: {dir}/secret.bin)\n")
            .ends(3).cardOpened(false),
        Row("VerifyJson").args({"+json", "verify", "image.bin"}).file("image.bin", head)
            .faults("stuck@0x800010=0xffff,stuck@0x800100=0x0101").ends(1)
            .check(json_fields([stuckErrors, firstStuck, lastStuck](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "verify");
                EXPECT_EQ(doc["result"], "differs");
                EXPECT_EQ(doc["exit_status"], 1);
                EXPECT_EQ(doc["region"]["name"], "default");
                EXPECT_EQ(doc["image_bytes"], 4096);
                EXPECT_EQ(doc["counts"]["mismatches"], stuckErrors);
                EXPECT_EQ(doc["counts"]["bytes_compared"], 4096);
                ASSERT_EQ(doc["first_mismatches"].size(), stuckErrors);
                EXPECT_EQ(doc["first_mismatches"][0], firstStuck);
                EXPECT_EQ(doc["rest"]["erased"], false);
                EXPECT_EQ(doc["rest"]["first_not_erased"], 0x801000);
                EXPECT_EQ(doc["difference"]["bytes"], stuckErrors);
                EXPECT_EQ(doc["difference"]["bytes_hex"], hex(stuckErrors));
                EXPECT_EQ(doc["difference"]["first"], firstStuck["address"]);
                EXPECT_EQ(doc["difference"]["last"], lastStuck);
                EXPECT_EQ(doc["difference"]["region_holds"], nullptr);
                EXPECT_EQ(doc["difference"]["erased_from"], nullptr);
                // The mismatch lines are in the document, not in the messages.
                for (const auto& line : doc["messages"])
                    EXPECT_EQ(line.get<std::string>().find("*** expected"), std::string::npos);
            })),
    };
}

// A verify with exactly one data error fails; a wrong image shows at most
// twenty mismatch lines in all, whatever the spans they fall in, then the
// count of the rest.
// The lines verify prints for the first span of a compare of image with
// flash (both under 128 KiB): ten detail lines, ten "more errors" lines,
// then the count of the rest.
std::string verify_lines(const std::string& flash, const std::string& image)
{
    std::string lines;
    uint64_t count = 0;
    for (size_t i = 0; i < image.size(); i++) {
        if (flash[i] == image[i])
            continue;
        if (count < 10)
            lines += mismatch((uint8_t)image[i], (uint8_t)flash[i], (DEFAULT_FIRST + (uint32_t)i) & ~1u);
        else if (count < 20)
            lines += "*** more errors\n";
        count++;
    }
    if (count > 20)
        lines += "*** " + std::to_string(count - 20) + " more differing bytes not shown\n";
    return lines;
}


// The line on the region after an image of length bytes, the region
// holding patch from its first byte and card 0's old bytes after it.
std::string rest_line(const std::string& patch, size_t length)
{
    std::string region = slice(0, DEFAULT_FIRST, REGION_SIZE);
    region.replace(0, patch.size(), patch);
    const std::string after = region.substr(length);
    const size_t notErased = after.size() - (size_t)std::count(after.begin(), after.end(), '\xff');
    const size_t firstAt = after.find_first_not_of('\xff');
    return "The rest of the region, " + hex(DEFAULT_FIRST + (uint32_t)length) + " - 0xffffff, is not erased: " +
           std::to_string(notErased) + " bytes are not 0xff, the first at " +
           hex(DEFAULT_FIRST + (uint32_t)(length + firstAt)) + "\n";
}

struct MadeBitstream {
    std::string bytes;
    uint32_t length;        // of the stream, from its first byte
    std::string factsLine;  // the line verify prints on it as a file
};

MadeBitstream made_bitstream(uint32_t idcode, uint32_t seed)
{
    GenDesign design;
    design.idcode = idcode;
    design.seed = seed;
    MadeBitstream made;
    uint32_t sync = 0, crcRegister = 0;
    made.bytes = gen_bitstream(design, &made.length, &sync, &crcRegister);
    char text[256];
    snprintf(text, sizeof(text), "image.bin: sync word as built (AA 99 55 66) at offset 0x%x; ID code 0x%08x, "
             "length %u (0x%x), CRC-32 0x%08lx, CRC register 0x%08x, 1 die, not compressed, not encrypted\n",
             sync, idcode, made.length, made.length, crc_of(made.bytes.substr(0, made.length)), crcRegister);
    made.factsLine = text;
    return made;
}

std::vector<Row> verify_verdict_rows()
{
    const MadeBitstream wanted = made_bitstream(0x0362d093u, 1);
    const MadeBitstream other = made_bitstream(0x04b31093u, 2);
    // An image of card 0's old bytes, of which the region holds the first
    // 4 KiB and then erased bytes: erased from just after the last of them
    // that is not 0xff.
    const std::string whole = slice(0, DEFAULT_FIRST, 0x3000);
    std::string partly = whole.substr(0, 0x1000) + std::string(REGION_SIZE - 0x1000, '\xff');
    const uint32_t erasedFrom = DEFAULT_FIRST + (uint32_t)whole.substr(0, 0x1000).find_last_not_of('\xff') + 1;
    const std::string erased(REGION_SIZE, '\xff');
    const std::string filled(4096, '\xAA');
    // Three bytes wrong in the first 128 KiB span, every byte of the second.
    const uint32_t length = 0x30000;
    const std::string flash = slice(0, DEFAULT_FIRST, length);
    std::string wrong = flash;
    for (uint32_t i : {0x100u, 0x101u, 0x5000u})
        wrong[i] = (char)~flash[i];
    for (uint32_t i = 0x20000; i < 0x30000; i++)
        wrong[i] = (char)~flash[i];
    std::string lines;
    for (uint32_t i : {0x100u, 0x101u, 0x5000u})
        lines += mismatch((uint8_t)wrong[i], (uint8_t)flash[i], (DEFAULT_FIRST + i) & ~1u);
    for (uint32_t i = 0x20000; i < 0x2000a; i++)
        lines += mismatch((uint8_t)wrong[i], (uint8_t)flash[i], (DEFAULT_FIRST + i) & ~1u);
    for (int i = 0; i < 7; i++)
        lines += "*** more errors\n";
    return {
        Row("VerifyOneDataError").args({"verify", "image.bin"}).patch(DEFAULT_FIRST, filled).file("image.bin", filled)
            .faults("stuck@0x800010=0x8000")
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x800fff...\n" + mismatch(0xAA, 0x2A, 0x800010) +
                    old_rest_line(4096) + "*** FAILED: 1 byte differs from the image, at 0x800010" + AGAIN)
            .ends(1),
        Row("VerifyWrongImageShowsTwentyLines").args({"verify", "image.bin"}).file("image.bin", wrong)
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x82ffff...\n" + lines +
                    "*** 65519 more differing bytes not shown\n" + old_rest_line(length) +
                    "*** FAILED: 65539 bytes differ from the image, from 0x800100 to 0x82ffff" + AGAIN)
            .ends(1),
        // The region holds another design than the file's: its ID code and
        // length come from the region's own bytes.
        Row("VerifyAnotherBitstream").args({"verify", "image.bin"}).patch(DEFAULT_FIRST, other.bytes)
            .file("image.bin", wanted.bytes)
            .prints(wanted.factsLine + card_line(0) + "Verifying Flash 0x800000 - " +
                    hex(DEFAULT_FIRST + (uint32_t)wanted.bytes.size() - 1) + "...\n" +
                    verify_lines(other.bytes, wanted.bytes) + rest_line(other.bytes, wanted.bytes.size()) +
                    "*** FAILED: " + differ(other.bytes, wanted.bytes) + ": the region holds another bitstream, ID "
                    "code 0x04b31093, length " + std::to_string(other.length) + " (" + hex(other.length) +
                    "); write the image to the card, or check that it is the file meant\n")
            .ends(1),
        // Only the head of the image was written; the region is erased
        // after it, where the image's other bytes should be.
        Row("VerifyErasedFrom").args({"verify", "image.bin"}).patch(DEFAULT_FIRST, partly)
            .file("image.bin", whole)
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x802fff...\n" + verify_lines(partly, whole) +
                    "The rest of the region, 0x803000 - 0xffffff, is erased\n" + "*** FAILED: " +
                    differ(partly, whole) + ": the region is erased from " + hex(erasedFrom) +
                    " on; write the image to the card\n")
            .ends(1),
        Row("VerifyErasedRegion").args({"verify", "image.bin"}).patch(DEFAULT_FIRST, erased)
            .file("image.bin", whole)
            .prints(card_line(0) + "Verifying Flash 0x800000 - 0x802fff...\n" + verify_lines(erased, whole) +
                    "The rest of the region, 0x803000 - 0xffffff, is erased\n" + "*** FAILED: " +
                    differ(erased, whole) + ": the region is erased; write the image to the card\n")
            .ends(1),
        // The document says the same in its fields, the count in hexadecimal too.
        Row("VerifyAnotherBitstreamJson").args({"+json", "verify", "image.bin"}).patch(DEFAULT_FIRST, other.bytes)
            .file("image.bin", wanted.bytes).ends(1)
            .check(json_fields([other](const nlohmann::json& doc) {
                const nlohmann::json& difference = doc["difference"];
                EXPECT_EQ(difference["region_holds"], "another_bitstream");
                EXPECT_EQ(difference["erased_from"], nullptr);
                EXPECT_EQ(difference["region_bitstream"]["identity"]["idcode"], 0x04b31093u);
                EXPECT_EQ(difference["region_bitstream"]["identity"]["length"], other.length);
                EXPECT_EQ(difference["bytes"], doc["counts"]["mismatches"]);
                char text[32];
                snprintf(text, sizeof(text), "0x%llx", (unsigned long long)difference["bytes"].get<uint64_t>());
                EXPECT_EQ(difference["bytes_hex"], text);
                EXPECT_EQ(difference["first"], doc["first_mismatches"][0]["address"]);
            })),
        Row("VerifyErasedFromJson").args({"+json", "verify", "image.bin"}).patch(DEFAULT_FIRST, partly)
            .file("image.bin", whole).ends(1)
            .check(json_fields([erasedFrom, whole](const nlohmann::json& doc) {
                EXPECT_EQ(doc["difference"]["region_holds"], "erased");
                EXPECT_EQ(doc["difference"]["erased_from"], erasedFrom);
                EXPECT_EQ(doc["difference"]["last"], DEFAULT_FIRST + whole.find_last_not_of('\xff'));
            })),
    };
}

// What info prints for a card of one uniform geometry whose CFI table
// agrees, with each region's sync word offset (or none).
struct InfoCase {
    uint32_t flashSize = FLASH_SIZE;
    uint32_t blockSize = SIM_BLOCK;
    std::string codes = "Manufacturer code 0x0089, device code 0x881e\n";
    std::string failsafeSync = "no sync word in the first 4096 bytes";
    std::string defaultSync = "no sync word in the first 4096 bytes";
};

std::string info_text(const InfoCase& c, const std::string& afterFailsafe = "", const std::string& afterDefault = "",
                      const std::string& verdict = "The CFI geometry agrees with the card library's block records\n")
{
    char text[2048];
    unsigned kib = c.flashSize >> 10;
    unsigned perRegion = REGION_SIZE / c.blockSize;
    snprintf(text, sizeof(text),
             "CFI: command set 0x0001 (Intel/Sharp), interface 0x0001 (x16)\n"
             "CFI: device size %u(0x%x) kiB, write buffer 1024 bytes\n"
             "CFI: erase block region 1: %u blocks of 0x%x bytes\n"
             "CFI: block erase typical 1024 ms, maximum 2048 ms\n"
             "CFI: buffer program typical 1024 us, maximum 2048 us\n",
             kib, kib, c.flashSize / c.blockSize, c.blockSize);
    std::string out = "vkrcard version VERSION\n" +
                      listed_line(0, "VKR-41A", "VKRSIM 512Mbit, " + std::to_string(kib) + "(" + hex(kib) + ") kiB") +
                      c.codes + text;
    snprintf(text, sizeof(text),
             "Failsafe region 0x0 - 0x7fffff: %u blocks, %s\n"
             "  0x0 - 0x7fffff: %u blocks locked (0x0001)\n",
             perRegion, c.failsafeSync.c_str(), perRegion);
    out += text + afterFailsafe;
    snprintf(text, sizeof(text),
             "Default region 0x800000 - 0xffffff: %u blocks, %s\n"
             "  0x800000 - 0xffffff: %u blocks locked (0x0001)\n",
             perRegion, c.defaultSync.c_str(), perRegion);
    return out + text + afterDefault + verdict;
}

// FF padding, a bus-width word and the sync word, as a region's head
// begins in a real configuration image.
std::string bitstream_head()
{
    return std::string(0x1e, '\xff') + std::string("\x00\x00\x00\xbb\x11\x22\x00\x44", 8) + "\xff\xff\xff\xff" +
           "\xaa\x99\x55\x66";
}

// What info prints for a 16 MiB card with parameter blocks: the table's
// region lines, each region's block count, and what follows the failsafe
// region and ends the text.
std::string parameter_block_info(const std::string& cfiRegions, unsigned failsafeBlocks, unsigned defaultBlocks,
                                 const std::string& verdict, const std::string& afterFailsafe = "")
{
    auto region = [](const char* pTitle, const char* pRange, unsigned blocks) {
        return std::string(pTitle) + " region " + pRange + ": " + std::to_string(blocks) +
               " blocks, no sync word in the first 4096 bytes\n  " + pRange + ": " + std::to_string(blocks) +
               " blocks locked (0x0001)\n";
    };
    return "vkrcard version VERSION\n" + listed_line(0) + "Manufacturer code 0x0089, device code 0x881e\n"
           "CFI: command set 0x0001 (Intel/Sharp), interface 0x0001 (x16)\n"
           "CFI: device size 16384(0x4000) kiB, write buffer 1024 bytes\n" +
           cfiRegions +
           "CFI: block erase typical 1024 ms, maximum 2048 ms\n"
           "CFI: buffer program typical 1024 us, maximum 2048 us\n" +
           region("Failsafe", "0x0 - 0x7fffff", failsafeBlocks) + afterFailsafe +
           region("Default", "0x800000 - 0xffffff", defaultBlocks) + verdict;
}

std::vector<Row> info_rows()
{
    InfoCase plain;
    InfoCase synced;
    synced.failsafeSync = "sync word as built (AA 99 55 66) at offset 0x2a\n  bitstream: identity not recognised";
    InfoCase small;
    small.flashSize = 0x2000000;
    small.blockSize = 0x10000;
    small.codes = "Manufacturer code 0x0020, device code 0x8922\n";
    const std::string disagree =
        "*** Warning: 64 of the 64 block records of the %s region disagree with the CFI geometry; the first, "
        "%s of 0x20000 bytes, is %s of 0x40000 bytes there\n";
    auto warning = [disagree](const char* region, const char* address) {
        char text[300];
        snprintf(text, sizeof(text), disagree.c_str(), region, address, address);
        return std::string(text);
    };
    std::string cfiWide = info_text(plain, warning("failsafe", "0x0"), warning("default", "0x800000"), "");
    cfiWide.replace(cfiWide.find("128 blocks of 0x20000"), 21, "64 blocks of 0x40000");
    return {
        // After the reset, the attach's 33 query words and two identifier
        // reads, four words of the flash number, 128 lock states and the
        // 4 KiB head of each region; twelve commands (0x98, 0x90, 0x90 for
        // the number, two 0x90 for the lock states, each with its 0xFF, and
        // one 0xFF before each head).
        Row("InfoIndexAfterTheCommand").args({"info", "/index", "0"}).prints(info_text(plain)),
        Row("InfoDefaultGeometry").args({"info"}).prints(info_text(plain))
            .stat("read_cycles", RESET_READ_CYCLES + ATTACH_READ_CYCLES + 4 + 128 + 2 * 2048)
            .stat("write_cycles", RESET_WRITE_CYCLES + 12),
        Row("InfoSyncWordInTheFailsafeRegion").args({"info"}).patch(0, bitstream_head()).prints(info_text(synced)),
        Row("InfoSmallBlocksOtherCodes").args({"info"}).cards({{"0x101", 0x2000000}})
            .set("VKRSIM_FLASH_SIZE", "0x2000000").set("VKRSIM_BLOCK_SIZE", "0x10000")
            .set("VKRSIM_MANUFACTURER", "0x20").set("VKRSIM_DEVICE", "0x8922").prints(info_text(small)),
        Row("InfoCfiDisagrees").args({"info"}).faults("cfiblock@0x40000").prints(cfiWide),
        // The failsafe region's second block query fails: the identification
        // is shown, then the line, and the regions are not.
        Row("InfoBlockQueryFails").args({"info"}).faults("blockinfo@2")
            .prints(info_text(plain).substr(0, info_text(plain).find("Failsafe region")) +
                    "*** Failed to get Flash block information for location 0x20000: " + FAULT_TEXT + "\n")
            .ends(3),
        // An odd record stops the walk before any lock state is read: the
        // identification's reads and nothing more, and no read at the odd
        // address the next record names.
        Row("InfoOddBlockRecord").args({"info"})
            .faults("blockrecord@0x20000=0x20000:0x1ffff,blockrecord@0x3ffff=0x3ffff:0x20001")
            .prints(info_text(plain).substr(0, info_text(plain).find("Failsafe region")) +
                    "*** Invalid Flash block information for location 0x20000: start 0x20000, size 0x1ffff\n")
            .stat("read_cycles", RESET_READ_CYCLES + ATTACH_READ_CYCLES + 4)
            .ends(3),
        // Flash with parameter blocks: both erase-block regions of the
        // table, the lock state read at every block's first word, small or
        // large (131 of them, and 37 query words for two regions), and the
        // records checked against the regions; a table of one uniform region
        // disagrees with the four small blocks.
        Row("InfoBottomPart").args({"info"}).set("VKRSIM_ERASE_REGIONS", "4x0x8000,127x0x20000")
            .prints(parameter_block_info("CFI: erase block region 1: 4 blocks of 0x8000 bytes\n"
                                         "CFI: erase block region 2: 127 blocks of 0x20000 bytes\n",
                                         67, 64, "The CFI geometry agrees with the card library's block records\n"))
            .stat("read_cycles", RESET_READ_CYCLES + 4 + 2 + 37 + 131 + 2 * 2048)
            .stat("write_cycles", RESET_WRITE_CYCLES + 12),
        Row("InfoTopPart").args({"info"}).set("VKRSIM_ERASE_REGIONS", "127x0x20000,4x0x8000")
            .prints(parameter_block_info("CFI: erase block region 1: 127 blocks of 0x20000 bytes\n"
                                         "CFI: erase block region 2: 4 blocks of 0x8000 bytes\n",
                                         64, 67, "The CFI geometry agrees with the card library's block records\n")),
        Row("InfoBottomPartUniformTable").args({"info"}).set("VKRSIM_ERASE_REGIONS", "4x0x8000,127x0x20000")
            .faults("cfiblock@0x20000")
            .prints(parameter_block_info("CFI: erase block region 1: 128 blocks of 0x20000 bytes\n", 67, 64,
                                         "", "*** Warning: 4 of the 67 block records of the failsafe region disagree "
                                             "with the CFI geometry; the first, 0x0 of 0x8000 bytes, is 0x0 of "
                                             "0x20000 bytes there\n")),
        Row("InfoJson").args({"+json", "info"}).patch(0x800000, bitstream_head()).faults("cfiblock@0x40000")
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "info");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_FALSE(doc["version"].get<std::string>().empty());
                if (!runs_wrapped()) {
                    EXPECT_EQ(doc["version"], VKR_VERSION);
                }
                EXPECT_EQ(doc["identifier"]["manufacturer"], 0x89);
                EXPECT_EQ(doc["identifier"]["device"], 0x881e);
                EXPECT_EQ(doc["cfi"]["device_size"], FLASH_SIZE);
                EXPECT_EQ(doc["cfi"]["write_buffer_bytes"], 1024);
                EXPECT_EQ(doc["cfi"]["erase_block_regions"][0]["block_size"], 0x40000);
                EXPECT_EQ(doc["cfi"]["block_erase_ms"]["typical"], 1024);
                EXPECT_EQ(doc["geometry_agrees"], false);
                ASSERT_EQ(doc["regions"].size(), 2u);
                EXPECT_EQ(doc["regions"][0]["name"], "failsafe");
                EXPECT_TRUE(doc["regions"][0]["sync_word_offset"].is_null());
                EXPECT_EQ(doc["regions"][1]["sync_word_offset"], 0x2a);
                EXPECT_EQ(doc["regions"][1]["blocks"].size(), 64u);
                EXPECT_EQ(doc["regions"][1]["blocks"][1]["address"], 0x820000);
                EXPECT_EQ(doc["regions"][1]["blocks"][1]["locked"], true);
                EXPECT_EQ(doc["regions"][1]["geometry_disagreements"].size(), 64u);
                EXPECT_EQ(doc["regions"][1]["geometry_disagreements"][1]["cfi_start"], 0x800000);
            })),
    };
}

// Words as users type them: a whole number for /index, bytes that are not
// valid text in a file name, a command line that cannot be read under
// +json; and the names read writes to: those it must not replace, a long
// one, and writes that fail after the temporary file was made.
// The CFI primary command set that the simulated card's table reports: a
// set vkrcard does not speak is refused right after the query, before any
// other command reaches the flash (status 3); the standard set is driven as
// the extended one.
std::string command_set_refused(unsigned index, const std::string& set)
{
    return "*** Card " + std::to_string(index) + ": the flash's CFI command set " + set +
           " is not supported; vkrcard works with the Intel/Sharp command sets 0x0001 and 0x0003\n";
}

std::vector<Row> command_set_rows()
{
    std::string standard = info_text(InfoCase{});
    standard.replace(standard.find("0x0001 (Intel/Sharp)"), 20, "0x0003");
    std::string unnumbered = listed_line(0);
    unnumbered.replace(unnumbered.find("5a3c96e1d2b40000"), 16, "not available");
    return {
        // The reset, the query session, and nothing after it.
        Row("ReadRefusesAnotherCommandSet").args({"read", "backup.bin"}).set("VKRSIM_CFI_COMMAND_SET", "0x0002")
            .prints(card_line(0) + command_set_refused(0, "0x0002")).ends(3).check(no_file("backup.bin"))
            .stat("read_cycles", RESET_READ_CYCLES + QUERY_READ_CYCLES)
            .stat("write_cycles", RESET_WRITE_CYCLES + QUERY_WRITE_CYCLES),
        Row("InfoRefusesAnotherCommandSet").args({"info"}).set("VKRSIM_CFI_COMMAND_SET", "0x0100")
            .prints("vkrcard version VERSION\n" + card_line(0) + command_set_refused(0, "0x0100")).ends(3),
        // Every card listed failed: no flash number, the refusal, status 3.
        Row("ListRefusesAnotherCommandSet").args({"list"}).set("VKRSIM_CFI_COMMAND_SET", "0x0002")
            .prints(unnumbered + command_set_refused(0, "0x0002")).ends(3),
        Row("ReadRefusesAnotherCommandSetJson").args({"+json", "read", "backup.bin"})
            .set("VKRSIM_CFI_COMMAND_SET", "0x0002").ends(3).check(no_file("backup.bin"))
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["exit_status"], 3);
                EXPECT_EQ(doc["card"]["flash_command_set"], 2);
                ASSERT_FALSE(doc["messages"].empty());
                EXPECT_EQ(doc["messages"].back().get<std::string>() + "\n", command_set_refused(0, "0x0002"));
            })),
        // The whole identification, with the set as the table names it.
        Row("InfoOnTheStandardCommandSet").args({"info"}).set("VKRSIM_CFI_COMMAND_SET", "0x0003")
            .prints(standard),
    };
}

std::vector<Row> word_and_target_rows()
{
    const std::string defaultBytes = slice(0, DEFAULT_FIRST, REGION_SIZE);
    const std::string reading = card_line(0) + "Reading Flash 0x800000 - 0xffffff...\n";
    const std::vector<SimCard> two = {{"0x101", FLASH_SIZE}, {"0x102", FLASH_SIZE}};
    std::vector<Row> rows;
    // Each of these once selected a card by its leading number.
    const std::pair<const char*, const char*> notWhole[] = {
        {"IndexBinaryPrefix", "0b1"}, {"IndexTwoNumbers", "1,2"}, {"IndexFraction", "3.5"},
        {"IndexTrailingLetters", "2abc"}, {"IndexSigned", "+1"},
    };
    for (const auto& word : notWhole)
        rows.push_back(Row(word.first).args({"/index", word.second, "info"}).cards(two)
                           .prints(std::string("Value of uint option /index is invalid: ") + word.second + "\n")
                           .ends(2).cardOpened(false));
    const std::string longName = std::string(251, 'b') + ".bin";
    std::vector<Row> more = {
        Row("IndexInHexadecimal").args({"/index", "0x1", "read", "backup.bin"}).cards(two)
            .prints(card_line(1, "VKR-41B") + "Reading Flash 0x800000 - 0xffffff...\n" +
                    saved_line("backup.bin", slice(1, DEFAULT_FIRST, REGION_SIZE))),
        // The parse stops at the word; the document still comes, wherever
        // +json stands.
        Row("JsonIndexNotWhole").args({"+json", "/index", "2abc", "info"}).ends(2).cardOpened(false)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_TRUE(doc["command"].is_null());
                EXPECT_EQ(doc["result"], "usage");
                EXPECT_EQ(doc["exit_status"], 2);
                EXPECT_EQ(doc["messages"], nlohmann::json::array({"Value of uint option /index is invalid: 2abc"}));
            })),
        Row("JsonAfterTheFailingWord").args({"/x", "+json", "list"}).ends(2).cardOpened(false)
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["messages"], nlohmann::json::array({"Unknown option: /x. Use vkrcard /? to get help."}));
            })),
        Row("JsonHelp").args({"+json", "/?"}).ends(2).cardOpened(false)
            .check(json_fields([](const nlohmann::json& doc) {
                // One message for each line of the help.
                ASSERT_EQ(doc["messages"].size(), (size_t)std::count(HELP_TEXT.begin(), HELP_TEXT.end(), '\n'));
                EXPECT_EQ(doc["messages"][0], "Usage: vkrcard [option ...] <command> [<file>]");
                EXPECT_EQ(doc["messages"].back(), "One command's options, example and statuses: vkrcard help COMMAND");
            })),
        // Once "not valid text", status 255 and no document; now the file
        // opens and messages show the byte.
        Row("JsonVerifyUndecodableName").args({"+json", "verify", "img\xff.bin"})
            .file("img\xff.bin", slice(0, DEFAULT_FIRST, 4096)).posixOnly()
            .check(json_fields([](const nlohmann::json& doc) {
                EXPECT_EQ(doc["command"], "verify");
                EXPECT_EQ(doc["result"], "ok");
                EXPECT_EQ(doc["counts"]["bytes_compared"], 4096);
            })),
        Row("ReadIntoUndecodableName").args({"read", "b\xff.bin"}).posixOnly()
            .prints(reading + saved_line("b<0xff>.bin", defaultBytes))
            .check(file_holds("b\xff.bin", defaultBytes)),
        Row("UnknownUndecodableCommand").args({"x\xfe"}).posixOnly()
            .prints("Unknown command: x<0xfe>. Use vkrcard /? to get help.\n").ends(2).cardOpened(false),
        // The temporary name is short whatever the target's length.  (On
        // Windows the whole path, not the name, is what is limited.)
        Row("ReadIntoLongestName").args({"read", longName}).posixOnly()
            .prints(reading + saved_line(longName, defaultBytes))
            .check(file_holds(longName, defaultBytes)).check(no_temporary_file()),
        Row("ReadOverReadOnlyFile").args({"read", "backup.bin"}).file("backup.bin", "old\n")
            .before([](const ScratchDir& dir) { chmod(dir.path("backup.bin").c_str(), 0444); })
            .prints("*** Refused: backup.bin is read-only; +force replaces it\n").ends(4).cardOpened(false)
            .check(file_holds("backup.bin", "old\n")),
        // The new file keeps the permissions of the one it replaces.
        Row("ReadOverReadOnlyFileForced").args({"+force", "read", "backup.bin"}).file("backup.bin", "old\n")
            .before([](const ScratchDir& dir) { chmod(dir.path("backup.bin").c_str(), 0444); })
            .prints(reading + saved_line("backup.bin", defaultBytes))
            .check(file_holds("backup.bin", defaultBytes)).check(no_temporary_file())
            .check([](const Row&, const ScratchDir& dir, const RunOutcome&) {
                struct stat info;
                ASSERT_EQ(lstat(dir.path("backup.bin").c_str(), &info), 0);
                // Windows keeps only a read-only flag, which its loader shows as
                // no write permission.
                if (runs_wrapped())
                    EXPECT_EQ(info.st_mode & 0222, 0u);
                else
                    EXPECT_EQ(info.st_mode & 0777, 0444u);
            }),
        Row("ReadOverFifo").args({"read", "backup.bin"}).posixOnly()
            .before([](const ScratchDir& dir) { mkfifo(dir.path("backup.bin").c_str(), 0666); })
            .prints("*** Refused: backup.bin exists and is not a regular file\n").ends(4).cardOpened(false)
            .check([](const Row&, const ScratchDir& dir, const RunOutcome&) {
                struct stat info;
                ASSERT_EQ(lstat(dir.path("backup.bin").c_str(), &info), 0);
                EXPECT_TRUE(S_ISFIFO(info.st_mode));
            }),
        // Not even +force replaces a link, nor writes through it.
        Row("ReadOverSymbolicLink").args({"+force", "read", "backup.bin"}).file("target.bin", "old\n").posixOnly()
            .before([](const ScratchDir& dir) { symlink("target.bin", dir.path("backup.bin").c_str()); })
            .prints("*** Refused: backup.bin is a symbolic link, which is never followed or replaced\n").ends(4)
            .cardOpened(false).check(file_holds("target.bin", "old\n"))
            .check([](const Row&, const ScratchDir& dir, const RunOutcome&) {
                char target[64] = {};
                EXPECT_EQ(readlink(dir.path("backup.bin").c_str(), target, sizeof(target) - 1), 10);
                EXPECT_STREQ(target, "target.bin");
            }),
        // Writes that fail once the temporary file exists: the old file
        // stays as it was and the temporary file goes.
        Row("ReadUnderFileSizeLimit").args({"read", "backup.bin"}).file("backup.bin", "old\n")
            .fileSizeLimit(100 * 1024)
            .prints(reading + "*** Failed to write backup.bin: File too large\n").ends(3)
            .check(file_holds("backup.bin", "old\n")).check(no_temporary_file()),
        Row("ReadOntoFullFileSystem").args({"read", "small/backup.bin"}).file("small/backup.bin", "old\n")
            .smallFolder("small", 256 * 1024)
            .prints(reading + "*** Failed to write small/backup.bin: No space left on device\n").ends(3)
            .check(file_holds("small/backup.bin", "old\n")).check(no_temporary_file("small")),
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Runs rows in a scratch directory: each card's backing file is made
// first, with the pattern of that card; the run's paths are relative.
class VkrcardRun : public ::testing::Test {
protected:
    Settings settings_for(const Row& row) const
    {
        std::string flashList;
        std::string models;
        for (size_t i = 0; i < row.simCards.size(); i++) {
            std::string name = "card" + std::to_string(i) + ".bin";
            flashList = i == 0 ? name : path_list(flashList, name);
            models += (i == 0 ? "" : ",") + row.simCards[i].model;
        }
        Settings settings = {{"VKRSIM_FLASH", flashList},
                             {"VKRSIM_CARDS", std::to_string(row.simCards.size())},
                             {"VKRSIM_MODEL", models},
                             {"VKRSIM_FLASH_SIZE", hex(FLASH_SIZE)},
                             {"VKRSIM_STATS", "stats.txt"},
                             {"VKR_LOCK_DIR", dir_.dir}};
        return with_settings(settings, row.settings);
    }

    // Holds the lock of a card as another run would: the lock file that
    // the tools take, in the run's VKR_LOCK_DIR.
    int hold_lock(unsigned index)
    {
        int fd = hold_card_lock(dir_.dir, index);
        EXPECT_GE(fd, 0) << "the lock of card " << index << " could not be taken";
        return fd;
    }

    void run_row(const Row& row)
    {
        if (!row.lockedCards.empty() && runs_wrapped())
            GTEST_SKIP() << "the test holds the lock as a POSIX process; the Windows build locks by mutex";
        if (row.posix && runs_wrapped())
            GTEST_SKIP() << "POSIX only";
        if (row.notRoot && geteuid() == 0)
            GTEST_SKIP() << "root is not bound by the file's permissions";
        std::vector<std::string> before;
        for (size_t i = 0; i < row.simCards.size(); i++) {
            before.push_back(old_flash_bytes(row.simCards[i].fileSize, (uint32_t)i));
            for (const auto& p : row.patches)
                if (i == 0)
                    before.back().replace(p.first, p.second.size(), p.second);
            write_file(dir_.path("card" + std::to_string(i) + ".bin"), before.back());
        }
        for (const auto& f : row.files) {
            size_t slash = f.first.rfind('/');
            if (slash != std::string::npos)
                mkdir(dir_.path(f.first.substr(0, slash)).c_str(), 0777);
            write_file(dir_.path(f.first), f.second);
        }
        for (const auto& step : row.steps)
            step(dir_);
        std::vector<int> locks;
        for (unsigned index : row.lockedCards)
            locks.push_back(hold_lock(index));

        RunOutcome outcome = run_tool(dir_.dir, row.words, settings_for(row), row.control);
        for (int fd : locks)
            close(fd);
        if (!outcome.notRun.empty())
            GTEST_SKIP() << "this machine cannot run the row as it asks: " << outcome.notRun;
        // Only a whole text shows the version where with_version_named
        // expects it; a JSON document has it in a field of its own.
        check_row_output(row, row.exactOutput ? with_scratch_named(with_version_named(outcome.output), dir_.dir)
                                              : outcome.output,
                         outcome);
        for (size_t i = 0; i < before.size(); i++) {
            SCOPED_TRACE("the flash of card " + std::to_string(i));
            check_flash_file(read_file(dir_.path("card" + std::to_string(i) + ".bin")), before[i], row.region(),
                             AFTER_UNCHANGED, "");
        }
        for (const RowCheck& c : row.checks)
            c(row, dir_, outcome);
        check_stats(row);
    }

    // These commands never erase or program.
    void check_stats(const Row& row)
    {
        std::map<std::string, uint64_t> stats = check_row_stats(row, dir_.path("stats.txt"));
        if (row.opened) {
            EXPECT_EQ(stats["erases"], 0u);
            EXPECT_EQ(stats["programs"], 0u);
        }
    }

    ScratchDir dir_;
};

// A read stopped while it reads leaves nothing under the name asked for,
// nor a temporary file beside it: by an interruption request (status 5 and
// one line saying where), or killed outright.
TEST_F(VkrcardRun, StoppedReadLeavesNoFile)
{
    const int STOP_ATTEMPTS = 3;
    struct Stop {
        int signalNumber;
        const char* what;
    } stops[] = {{SIGINT, "interrupted"}, {SIGKILL, "killed"}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        Row row("StoppedRead");
        write_file(dir_.path("card0.bin"), old_flash_bytes(FLASH_SIZE, 0));
        RunControl control;
        control.marker = as_printed(card_line(0) + "Reading Flash 0x800000 - 0xffffff...\n");
        control.signalNumber = stop.signalNumber;
        // The signal goes at the heading, with the whole region still to
        // read; on a machine so loaded that the read still ends first, the
        // run is made again, a bounded number of times.
        RunOutcome outcome;
        for (int attempt = 0; attempt < STOP_ATTEMPTS; attempt++) {
            outcome = run_tool(dir_.dir, {"read", "backup.bin"}, settings_for(row), control);
            if (outcome.exitStatus != 0)
                break;
            unlink(dir_.path("backup.bin").c_str());
        }
        EXPECT_TRUE(outcome.killed);
        EXPECT_NE(outcome.exitStatus, 0) << "the read ended before the signal, " << STOP_ATTEMPTS << " times";
        EXPECT_TRUE(names_beginning(dir_.dir, "backup.bin").empty()) << "a file was left behind";
        EXPECT_TRUE(names_beginning(dir_.dir, TEMP_PREFIX).empty()) << "a temporary file was left behind";
        EXPECT_TRUE(read_file(dir_.path("card0.bin")) == old_flash_bytes(FLASH_SIZE, 0));
        if (stop.signalNumber == SIGINT) {
            EXPECT_EQ(outcome.exitStatus, 5);
            std::regex line("\\*\\*\\* Interrupted at 0x[0-9a-f]+; no file was written" + as_printed("\n"));
            ASSERT_EQ(outcome.output.compare(0, control.marker.size(), control.marker), 0) << outcome.output;
            EXPECT_TRUE(std::regex_match(outcome.output.substr(control.marker.size()), line)) << outcome.output;
            check_stats(row);
        } else {
            EXPECT_EQ(outcome.signalNumber, SIGKILL);
        }
    }
}

// An interruption requested after the region was read stops the comparison
// before its verdict: status 5, one line, and no comparison in the document.
// The request comes from the simulated card right after the last window
// access of the read, found by a first run of the same verify.
TEST_F(VkrcardRun, InterruptedComparisonGivesNoVerdict)
{
    if (runs_wrapped())
        GTEST_SKIP() << "the card's request is a POSIX signal here; under wine it would be a console event";
    const std::string image(0x30000, '\xAA');
    Row counted("CountAccesses");
    counted.args({"verify", "image.bin"});
    write_file(dir_.path("card0.bin"), old_flash_bytes(FLASH_SIZE, 0));
    write_file(dir_.path("image.bin"), image);
    ASSERT_EQ(run_tool(dir_.dir, counted.words, settings_for(counted)).exitStatus, 1);
    const uint64_t accesses = read_stats(dir_.path("stats.txt"))["accesses"];
    ASSERT_GT(accesses, 0u);

    Row row("InterruptedComparison");
    row.faults("interrupt@" + std::to_string(accesses));
    RunOutcome text = run_tool(dir_.dir, {"verify", "image.bin"}, settings_for(row));
    EXPECT_EQ(with_version_named(text.output), as_printed(card_line(0) + "Verifying Flash 0x800000 - 0x82ffff...\n"
                                                          "*** Interrupted at 0x800000; no verdict\n"));
    EXPECT_EQ(text.exitStatus, 5);
    check_stats(row);

    RunOutcome json = run_tool(dir_.dir, {"+json", "verify", "image.bin"}, settings_for(row));
    EXPECT_EQ(json.exitStatus, 5);
    nlohmann::json doc = parse_json(json);
    EXPECT_EQ(doc["result"], "interrupted");
    EXPECT_EQ(doc["counts"]["bytes_read"], REGION_SIZE) << "the read itself was stopped";
    EXPECT_FALSE(doc["counts"].contains("mismatches"));
    check_stats(row);
    EXPECT_TRUE(read_file(dir_.path("card0.bin")) == old_flash_bytes(FLASH_SIZE, 0));
}

class Rows : public VkrcardRun, public ::testing::WithParamInterface<Row> {};

TEST_P(Rows, Run) { run_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CommandLine, Rows, ::testing::ValuesIn(command_line_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Help, Rows, ::testing::ValuesIn(help_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(List, Rows, ::testing::ValuesIn(list_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Read, Rows, ::testing::ValuesIn(read_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Verify, Rows, ::testing::ValuesIn(verify_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(VerifyVerdict, Rows, ::testing::ValuesIn(verify_verdict_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(Info, Rows, ::testing::ValuesIn(info_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(CommandSet, Rows, ::testing::ValuesIn(command_set_rows()), row_name<Row>);
INSTANTIATE_TEST_SUITE_P(WordsAndTargets, Rows, ::testing::ValuesIn(word_and_target_rows()), row_name<Row>);

}  // namespace
