// Child processes of a run on several cards, behind one small interface:
// spawn_posix.cpp (posix_spawn, pipes, signals) and spawn_windows.cpp
// (CreateProcessW, pipes, the console control handler); CMake picks one.
// A child's standard output and standard error each come back through a
// pipe of its own; its standard input is the parent's.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

struct SpawnChild;  // one running child, owned by the caller until spawn_free

// How a child ended.
struct SpawnEnd {
    int32_t signaled;     // 1: ended by signal `code` (POSIX); 0: exited with status `code`
    uint32_t code;
};

// The path of the running executable, for starting it again.
std::wstring spawn_own_path(void);

// Starts pWords[0] with pWords as its arguments (pWords[0] included).
// nullptr after a failure, with the system's reason in *pWhy.
SpawnChild* spawn_start(const std::vector<std::wstring>& words, std::wstring* pWhy);

// Reads up to size bytes of the child's standard output (stream 1) or
// standard error (stream 2), blocking; the count, 0 at its end.  Each
// stream may be read by its own thread.
size_t spawn_read(SpawnChild* pChild, int32_t stream, char* pBytes, size_t size);

// Waits for the child's end, and leaves it ended but not yet collected,
// so that spawn_interrupt can never reach another process of its number.
void spawn_wait(SpawnChild* pChild);
// Collects the ended child's status.  After it, spawn_interrupt must not be
// called for the child.
void spawn_collect(SpawnChild* pChild, SpawnEnd* pEnd);

// Closes what the parent holds of an ended child.
void spawn_free(SpawnChild* pChild);

// The parent's handling of interruption requests while its children run:
// a request never ends the parent, which waits for its children; requests
// that the children did not receive themselves (a signal sent to the parent
// alone; on Windows every child of the console gets the console's) are
// handed on to them with spawn_interrupt.
void spawn_parent_signals_install(void);
// Requests so far.
uint32_t spawn_requests(void);
// Requests so far that must be handed on.
uint32_t spawn_requests_to_hand_on(void);
// Hands one request on to the child, with interrupt_hand_on_signal: the
// child takes it as a Ctrl-C that reached its parent (session/interrupt.h).
void spawn_interrupt(SpawnChild* pChild);

// The processor time of this process so far, user and system, its threads
// included and its children not, in seconds.
double spawn_own_cpu_seconds(void);

// Raw bytes to the process's standard error, for the progress records of
// a child and for what a child wrote there.
void spawn_write_stderr(const char* pBytes, size_t size);

// The command line of CreateProcessW that gives a program argv == words
// under the Microsoft C runtime's rules: a word without blanks or quotes
// (and not empty) as it is; any other in quotes, a quote inside as \",
// backslashes doubled where they come before a quote or the closing one.
// Pure, built on every platform for its tests.
std::wstring spawn_quote_word(const std::wstring& word);
std::wstring spawn_command_line(const std::vector<std::wstring>& words);
