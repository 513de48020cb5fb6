// Runs a built card tool (vkrflash or vkrcard) as a child process in a
// scratch directory and hands back its standard output as bytes and its
// exit status.  Everything that depends on the platform the executable was
// built for lives here and in runner.cpp: the executable and an optional
// wrapper in front of it, line ends, and how a run result shows as an exit
// status.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> Settings;

struct RunOutcome {
    std::string output;  // standard output, byte for byte
    int exitStatus;      // -1 when the process did not exit by itself
    bool killed;         // the marker was seen and its action taken
    bool timedOut;       // still running at the time limit, and killed
    int signalNumber;    // the signal that ended the process, or 0
    std::string notRun;  // why the run could not be set up as asked (the tool did not run)
};

// What the runner does to a run.  Once the output first contains marker, it
// runs atMarker (when set), then sends signalNumber (when not 0) and, with
// stopReading, closes its end of the output pipe, so that the tool's later
// writes fail as into a closed pipe.  With repeatAfterMs not 0, the signal
// goes out a second time after that many milliseconds.  With closedStdStreams the tool starts
// with descriptors 0, 1 and 2 closed, and prints nowhere.  With ignoredSignal
// not 0, the tool starts with that signal ignored, as under nohup; SIGINT
// and SIGQUIT otherwise start at their defaults, whatever the runner
// inherited.
//
// With fileSizeLimit not 0, the tool starts under that limit of file size
// in bytes (RLIMIT_FSIZE), as after "ulimit -f".  With smallFolder set, that
// folder of the run's directory (which must exist) is, for the run alone, a
// file system of smallFolderBytes bytes that starts with the files the
// folder held; afterwards the folder holds what that file system held.
// Where the signal goes: the tool alone, its whole process group (the
// tool and every process it started, as kill -INT -PGID or a service
// manager sends it), or the tool and then its group, as timeout(1) does.
enum SignalTarget { SIGNAL_TOOL, SIGNAL_GROUP, SIGNAL_TOOL_THEN_GROUP };

struct RunControl {
    std::string marker;
    std::function<void()> atMarker;
    int signalNumber = 0;
    SignalTarget signalTarget = SIGNAL_TOOL;
    std::string errorsFile;   // when set, the tool's standard error goes to this file of the run's directory
    int repeatAfterMs = 0;
    bool stopReading = false;
    bool closedStdStreams = false;
    int ignoredSignal = 0;
    uint64_t fileSizeLimit = 0;
    std::string smallFolder;
    uint64_t smallFolderBytes = 0;
    // With terminalColumns not 0, the tool's standard output is a terminal
    // (a pseudo-terminal) that many columns wide, and the output is what
    // the terminal was sent, its line ends as the terminal turns them
    // ("\r\n").
    int terminalColumns = 0;
};

// A fresh directory that holds the run's files; removed with everything in
// it, and in the folders in it, when the object goes away.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// Runs the executable in dir with the given words after the program name.
// VKRSIM_* and CARDLIB_SDK are cleared from the environment first, TMPDIR
// and VKR_LOCK_DIR become dir (the tool keeps its card lock there, so that
// rows running in parallel on card 0 do not meet), VKRCARD_HISTORY becomes
// dir/history.jsonl, then the settings are applied.  With killMarker not empty, the process is killed as
// soon as its output contains that text.  Every run is bounded: a process
// still running after VKR_E2E_TIME_LIMIT seconds (default 60) is killed
// with every process it started, marked timedOut, and the test fails with
// a line that says so.  On Linux the tool also dies with the runner
// (PR_SET_PDEATHSIG), so a runner that is stopped leaves no tool running;
// a tool under wine is the loader's process and dies with it too.
RunOutcome run_tool(const std::string& dir, const std::vector<std::string>& words, const Settings& settings,
                    const std::string& killMarker = "");
RunOutcome run_tool(const std::string& dir, const std::vector<std::string>& words, const Settings& settings,
                    const RunControl& control);

// Whether the executable runs through a wrapper (another platform's build
// under its loader), where POSIX signals and descriptors do not carry over
// one to one.
bool runs_wrapped();

// The settings base with each of overrides put in: one that base already
// has takes the new value, any other is added.
Settings with_settings(Settings base, const Settings& overrides);

// A list of paths as the simulated card reads it from one setting: the
// separator is the one of the executable's platform.
std::string path_list(const std::string& first, const std::string& second);

// The exit status with which a run result (0 or -1) shows.
int exit_status_of(int result);

// Expected output as the executable prints it: "\n" may appear as "\r\n".
std::string as_printed(const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Takes the card lock of `index` in dir as another run would hold it (the
// POSIX build's lock file); the descriptor to close to let it go.
int hold_card_lock(const std::string& dir, unsigned index);

// The "name value" lines of the simulated card's statistics file.
std::map<std::string, uint64_t> read_stats(const std::string& path);
