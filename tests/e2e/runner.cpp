// Child-process runner for the end-to-end tests (POSIX host).  The same
// table can drive another build of the tool: VKR_E2E_EXE names the
// executable, VKR_E2E_WRAPPER a command put in front of it (for example a
// loader for a foreign executable format), and VKR_E2E_CRLF=1 says that the
// executable ends its lines with "\r\n".
#include "runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

#ifndef VKR_E2E_DEFAULT_EXE
#define VKR_E2E_DEFAULT_EXE ""
#endif

static std::string executable_path()
{
    const char* pExe = getenv("VKR_E2E_EXE");
    std::string exe = pExe && *pExe ? pExe : VKR_E2E_DEFAULT_EXE;
    // The child runs in its scratch directory, so a relative name must be
    // made absolute here.
    char resolved[PATH_MAX];
    if (!exe.empty() && exe[0] != '/' && realpath(exe.c_str(), resolved))
        exe = resolved;
    return exe;
}

static std::vector<std::string> wrapper_words()
{
    std::vector<std::string> words;
    const char* pWrapper = getenv("VKR_E2E_WRAPPER");
    if (pWrapper) {
        std::istringstream in(pWrapper);
        std::string word;
        while (in >> word)
            words.push_back(word);
    }
    return words;
}

// The tool's own locale rule decides the text encoding: with no locale
// setting it falls back to UTF-8, which is what the expected texts hold.
static bool is_cleared_variable(const std::string& name)
{
    return name.rfind("VKRSIM_", 0) == 0 || name == "CARDLIB_SDK" || name == "TMPDIR" || name == "VKR_LOCK_DIR" ||
           name == "VKRCARD_HISTORY" || name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
}

// Every run gets its scratch directory as TMPDIR and as VKR_LOCK_DIR, where
// the tool keeps its card lock: the rows run in parallel, all on card 0, and
// must not see each other's locks.  vkrcard's history goes to history.jsonl
// there, never to the machine's own.  A setting of any of them in the row
// wins.
static std::vector<std::string> child_environment(const std::string& dir, const Settings& settings)
{
    std::vector<std::string> env;
    const std::pair<const char*, std::string> defaults[] = {
        {"TMPDIR", dir}, {"VKR_LOCK_DIR", dir}, {"VKRCARD_HISTORY", dir + "/history.jsonl"}};
    for (const auto& entry : defaults) {
        bool set = false;
        for (const auto& setting : settings)
            set = set || setting.first == entry.first;
        if (!set)
            env.push_back(std::string(entry.first) + "=" + entry.second);
    }
    for (char** p = environ; *p; p++) {
        std::string entry = *p;
        std::string name = entry.substr(0, entry.find('='));
        // A variable the row sets is the row's alone: the child would read
        // the first of two entries.
        bool overridden = false;
        for (const auto& setting : settings)
            overridden = overridden || setting.first == name;
        if (!is_cleared_variable(name) && !overridden)
            env.push_back(entry);
    }
    for (const auto& setting : settings)
        env.push_back(setting.first + "=" + setting.second);
    return env;
}

// The longest a run may take, in seconds: ten times the longest run of the
// tables (a kill row, about 6 s), so that only a hang reaches it; builds
// that run slower (the sanitizers, wine) set VKR_E2E_TIME_LIMIT.
#define DEFAULT_TIME_LIMIT_SECONDS 60

static int64_t now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int64_t time_limit_ms()
{
    const char* pLimit = getenv("VKR_E2E_TIME_LIMIT");
    long seconds = pLimit && *pLimit ? strtol(pLimit, nullptr, 10) : 0;
    return (int64_t)(seconds > 0 ? seconds : DEFAULT_TIME_LIMIT_SECONDS) * 1000;
}

// The child leads a process group of its own, so that the kill at the time
// limit also ends what a wrapper started (and what would hold the output
// open after the child is gone).
static void kill_at_time_limit(pid_t pid, RunOutcome* pOutcome)
{
    kill(-pid, SIGKILL);
    pOutcome->timedOut = true;
    ADD_FAILURE() << "the tool was still running after " << time_limit_ms() / 1000
                  << " s (VKR_E2E_TIME_LIMIT) and was killed with every process it started";
}

static std::vector<char*> c_strings(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// The regular files of a folder, by name, with their bytes.
typedef std::vector<std::pair<std::string, std::string>> FolderFiles;

static FolderFiles folder_files(const std::string& folder)
{
    FolderFiles files;
    if (DIR* pDir = opendir(folder.c_str())) {
        while (struct dirent* pEntry = readdir(pDir)) {
            std::string path = folder + "/" + pEntry->d_name;
            struct stat info;
            if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                files.push_back({pEntry->d_name, read_file(path)});
        }
        closedir(pDir);
    }
    return files;
}

static void put_folder_files(const std::string& folder, const FolderFiles& files)
{
    for (const auto& file : files)
        write_file(folder + "/" + file.first, file.second);
}

// Where the child says why it could not set the run up; the runner reads
// it once the child has ended.
static std::string not_run_note(const std::string& dir)
{
    return dir + "/.e2e-not-run";
}

[[noreturn]] static void give_up_run(const std::string& dir, const std::string& why)
{
    write_file(not_run_note(dir), why + ": " + strerror(errno));
    _exit(125);
}

static int write_text(const char* pPath, const std::string& text)
{
    int fd = open(pPath, O_WRONLY);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == (ssize_t)text.size() ? 0 : -1;
}

// A mount namespace of the child's own, so that what it mounts is seen by
// it and its children alone and goes away with them: as root directly,
// otherwise inside a user namespace in which the child is root.
static void enter_mount_namespace(const std::string& dir)
{
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            give_up_run(dir, "no mount namespace can be made here");
        write_text("/proc/self/setgroups", "deny");
        if (write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") != 0 ||
            write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") != 0)
            give_up_run(dir, "the user namespace takes no identity map");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        give_up_run(dir, "the mounts cannot be made private");
}

// In the child: mounts the small file system on the folder, with the
// folder's files, runs the tool in a child of its own and, once it has
// ended, puts what the small file system holds into the folder itself;
// then ends as the tool ended.
[[noreturn]] static void run_in_small_folder(const std::string& dir, const RunControl& control, char** pArgv,
                                             char** pEnv)
{
    std::string folder = dir + "/" + control.smallFolder;
    FolderFiles files = folder_files(folder);
    enter_mount_namespace(dir);
    std::string options = "size=" + std::to_string(control.smallFolderBytes);
    if (mount("vkr-e2e-small", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        give_up_run(dir, "no small file system can be mounted here");
    put_folder_files(folder, files);
    pid_t tool = fork();
    if (tool == 0) {
        execvpe(pArgv[0], pArgv, pEnv);
        _exit(127);
    }
    int status = 0;
    while (tool > 0 && waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    files = folder_files(folder);
    umount2(folder.c_str(), MNT_DETACH);
    for (const auto& file : folder_files(folder))
        unlink((folder + "/" + file.first).c_str());
    put_folder_files(folder, files);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

RunOutcome run_tool(const std::string& dir, const std::vector<std::string>& words, const Settings& settings,
                    const std::string& killMarker)
{
    RunControl control;
    control.marker = killMarker;
    control.signalNumber = SIGKILL;
    return run_tool(dir, words, settings, control);
}

bool runs_wrapped()
{
    return !wrapper_words().empty();
}

static RunOutcome run_tool_once(const std::string& dir, const std::vector<std::string>& words,
                                const Settings& settings, const RunControl& control);

// Whether a wine server's folder ("wine-…" as Debian's wine names it under
// TMPDIR, ".wine-…" upstream) was made in the run's scratch folder.
static bool holds_wine_server_folder(const std::string& dir)
{
    bool found = false;
    if (DIR* pDir = opendir(dir.c_str())) {
        while (struct dirent* pEntry = readdir(pDir)) {
            std::string name = pEntry->d_name;
            found = found || name.rfind("wine-", 0) == 0 || name.rfind(".wine-", 0) == 0;
        }
        closedir(pDir);
    }
    return found;
}

RunOutcome run_tool(const std::string& dir, const std::vector<std::string>& words, const Settings& settings,
                    const RunControl& control)
{
    RunOutcome outcome = run_tool_once(dir, words, settings, control);
    // Every run under wine must meet the one wine server of its script.  A
    // loader that took the run's TMPDIR boots a server of its own in the
    // scratch folder, and the next run can meet it going away.
    if (runs_wrapped() && holds_wine_server_folder(dir))
        ADD_FAILURE() << "the wine loader made a server of its own in " << dir
                      << ": the wrapper must give it the TMPDIR of the script's server (tests/wine/wine_env.sh)";
    return outcome;
}

static RunOutcome run_tool_once(const std::string& dir, const std::vector<std::string>& words,
                                const Settings& settings, const RunControl& control)
{
    std::vector<std::string> argv = wrapper_words();
    argv.push_back(executable_path());
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = child_environment(dir, settings);
    std::vector<char*> pArgv = c_strings(argv);
    std::vector<char*> pEnv = c_strings(env);

    RunOutcome outcome{"", -1, false, false, 0, ""};
    // The tool's standard output: a pipe, or a terminal of the width asked
    // for, read at its other side.
    int pipeFds[2];
    if (control.terminalColumns != 0) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = (unsigned short)control.terminalColumns;
        if (openpty(&pipeFds[0], &pipeFds[1], nullptr, nullptr, &size) != 0)
            return outcome;
    } else if (pipe(pipeFds) != 0) {
        return outcome;
    }
    fflush(nullptr);
    const pid_t runner = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
#ifdef __linux__
        // A runner that is stopped (a Ctrl-C at its terminal, CTest's own
        // time limit) takes the tool with it; the tool leads a group of its
        // own and would not get the terminal's signal.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != runner)
            _exit(126);
#endif
        // The tool starts with the interruption signals at their defaults,
        // as from an interactive shell, whatever the runner inherited (a
        // shell's background job has them ignored, which exec would keep).
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        if (control.ignoredSignal != 0)
            signal(control.ignoredSignal, SIG_IGN);  // kept across exec
        if (control.closedStdStreams) {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        } else {
            dup2(pipeFds[1], STDOUT_FILENO);
        }
        if (!control.errorsFile.empty()) {
            int errors = open((dir + "/" + control.errorsFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors < 0)
                _exit(126);
            dup2(errors, STDERR_FILENO);
            close(errors);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (control.fileSizeLimit != 0) {
            struct rlimit limit = {(rlim_t)control.fileSizeLimit, (rlim_t)control.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                give_up_run(dir, "the file-size limit cannot be set");
        }
        if (!control.smallFolder.empty())
            run_in_small_folder(dir, control, pArgv.data(), pEnv.data());
        // A wrapper is looked up on PATH like a shell would.
        execvpe(pArgv[0], pArgv.data(), pEnv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // as the child does, whichever runs first
    close(pipeFds[1]);
    int64_t deadline = now_ms() + time_limit_ms();
    char buffer[65536];
    bool reading = true;
    while (reading) {
        struct pollfd ready = {pipeFds[0], POLLIN, 0};
        int64_t left = deadline - now_ms();
        int polled = left > 0 ? poll(&ready, 1, (int)left) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            kill_at_time_limit(pid, &outcome);
            break;
        }
        ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a terminal's side gives EIO once the tool's side is closed
        outcome.output.append(buffer, (size_t)n);
        if (!control.marker.empty() && !outcome.killed &&
            outcome.output.find(control.marker) != std::string::npos) {
            outcome.killed = true;
            if (control.atMarker)
                control.atMarker();
            if (control.signalNumber != 0) {
                if (control.signalTarget != SIGNAL_GROUP)
                    kill(pid, control.signalNumber);
                if (control.signalTarget != SIGNAL_TOOL)
                    kill(-pid, control.signalNumber);
                if (control.repeatAfterMs != 0) {
                    usleep((useconds_t)control.repeatAfterMs * 1000u);
                    kill(pid, control.signalNumber);
                }
            }
            reading = !control.stopReading;
        }
    }
    close(pipeFds[0]);
    // The output can end before the process does; the wait for its exit
    // shares the same deadline.  After a SIGKILL the exit follows at once.
    const bool sureToEnd = outcome.timedOut || (outcome.killed && control.signalNumber == SIGKILL);
    int status = 0;
    for (;;) {
        // Once killed at the time limit the exit follows at once, too.
        pid_t waited = waitpid(pid, &status, sureToEnd || outcome.timedOut ? 0 : WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno != EINTR)
            return outcome;
        if (waited == 0) {
            if (now_ms() < deadline) {
                usleep(1000);
            } else {
                kill_at_time_limit(pid, &outcome);
            }
        }
    }
    if (file_exists(not_run_note(dir))) {
        outcome.notRun = read_file(not_run_note(dir));
        unlink(not_run_note(dir).c_str());
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signalNumber = WTERMSIG(status);
    return outcome;
}

Settings with_settings(Settings base, const Settings& overrides)
{
    for (const auto& setting : overrides) {
        bool replaced = false;
        for (auto& known : base) {
            if (known.first == setting.first) {
                known.second = setting.second;
                replaced = true;
            }
        }
        if (!replaced)
            base.push_back(setting);
    }
    return base;
}

std::string path_list(const std::string& first, const std::string& second)
{
    std::string exe = executable_path();
    bool windows = exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
    return first + (windows ? ";" : ":") + second;
}

int exit_status_of(int result)
{
    return result & 0xFF;  // -1 shows as 255
}

std::string as_printed(const std::string& text)
{
    const char* pCrlf = getenv("VKR_E2E_CRLF");
    if (!pCrlf || strcmp(pCrlf, "1") != 0)
        return text;
    std::string printed;
    for (char c : text) {
        if (c == '\n')
            printed += '\r';
        printed += c;
    }
    return printed;
}

ScratchDir::ScratchDir()
{
    const char* pTmp = getenv("TMPDIR");
    std::string pattern = std::string(pTmp && *pTmp ? pTmp : "/tmp") + "/vkr-e2e-XXXXXX";
    if (mkdtemp(&pattern[0]))
        dir = pattern;
}

// Removes the folder with everything in it, folders included.
static void remove_folder(const std::string& folder)
{
    if (DIR* pDir = opendir(folder.c_str())) {
        while (struct dirent* pEntry = readdir(pDir)) {
            std::string name = pEntry->d_name;
            std::string path = folder + "/" + name;
            struct stat info;
            if (name == "." || name == ".." || lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode))
                remove_folder(path);
            else
                unlink(path.c_str());
        }
        closedir(pDir);
    }
    rmdir(folder.c_str());
}

ScratchDir::~ScratchDir()
{
    if (!dir.empty())
        remove_folder(dir);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

bool file_exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

int hold_card_lock(const std::string& dir, unsigned index)
{
    std::string path = dir + "/vkr-card-" + std::to_string(index) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

std::map<std::string, uint64_t> read_stats(const std::string& path)
{
    std::map<std::string, uint64_t> stats;
    std::ifstream in(path);
    std::string name;
    std::string value;
    while (in >> name >> value)
        stats[name] = strtoull(value.c_str(), nullptr, 0);
    return stats;
}
