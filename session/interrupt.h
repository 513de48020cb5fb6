// Interruption requests: Ctrl-C, Ctrl-Break, a closed console window,
// SIGINT, SIGTERM and SIGHUP.  A run must never stop between two bus cycles
// of a flash command sequence, because the flash stays powered and the next
// run would meet a device in the middle of a sequence.  So the first request
// only sets a flag that the tool tests between whole sequences; a second
// request ends the process at once, for a user who insists: on POSIX it dies
// of the signal, on Windows with the status of a program ended by Ctrl-C.
//
// A signal that the process was started to ignore (nohup ignores SIGHUP) is
// left ignored, and is then no request.
//
// A closed or broken standard output must not end the run either: SIGPIPE
// is ignored, so a failed console write is only a failed write.
//
// On Windows a console control handler takes the requests.  When the
// console window is closed the system ends the process soon after the
// handler returns, so the handler waits there, bounded, while the run
// finishes its sequence and cleans up.
#pragma once

#include <stddef.h>

// Installs the handlers; call once, first thing in the entry point.
void interrupt_install(void);

// The end of a run that a second request cuts short, for a tool that says
// so: once words are set, the second request writes them to standard
// output as they are (ASCII: the same bytes in any console encoding) and
// ends the process with status at once, in place of dying of the signal.
// The handler only writes the prepared bytes (write(2) on POSIX), so the
// caller prepares them whole beforehand; setting them again replaces them
// without a moment in which the handler could see half a text.  With
// nullptr the second request is ignored from then on: the run is writing
// its last lines and ends by itself.  Words longer than
// INTERRUPT_WORDS_BYTES are cut.
#define INTERRUPT_WORDS_BYTES 8192
void interrupt_set_second_words(const char* pBytes, size_t length, int status);

// 1 once a request has arrived, else 0.
int interrupt_requested(void);

// Holds requests back while a step runs that a request must not cut short,
// such as a file being written beside its name and then renamed: between
// interrupt_hold and interrupt_release a request waits, so that not even a
// second one ends the process in the middle; interrupt_waiting says whether
// one has arrived or is waiting, so that the step can undo itself instead
// of finishing.  The waiting request arrives at interrupt_release.  On
// Windows the first request sets the flag at once (interrupt_waiting is
// interrupt_requested) and a second one ends the process at the release.
void interrupt_hold(void);
int interrupt_waiting(void);
void interrupt_release(void);

#ifndef _WIN32
#include <signal.h>

// Makes pAction the handling of SIGINT, SIGTERM and SIGHUP, each but one
// the process was started to ignore; for a process that takes the requests
// its own way (the parent of a run on several cards).
void interrupt_set_request_action(const struct sigaction* pAction);

// The signal with which a parent hands a request on to its child process:
// a real-time one, so that it never merges with a SIGINT that reached the
// child directly, and queues behind it.
int interrupt_hand_on_signal(void);

// For a child process whose parent hands requests on: takes the hand-on
// signal as a request too.  A request that reached this process both
// directly and through its parent (a signal to the whole process group)
// counts once: the handed-on ones count only while none came directly.
// Unblocks the requests, which the parent blocks in its children until
// their handlers are in place.
void interrupt_take_handed_on(void);
#endif
