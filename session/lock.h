// The per-card lock: one run at a time on a card, across the whole machine.
// Two processes whose bus cycles interleave on one bridge break each other's
// command sequences, so every tool takes this lock before it opens a card
// and keeps it until the card is closed.
//
// The lock is named after the card index and dies with its process, so a
// crashed or killed holder never blocks a later run:
//   POSIX    flock(LOCK_EX | LOCK_NB) on the file vkr-card-<index>.lock in
//            /tmp, whatever TMPDIR says.  The file is opened without
//            following a symbolic link and must be a regular file; it is
//            created with mode 0666 so that every user of the machine locks
//            the same file.  The folder comes from card_lock_folder, which
//            each executable links: /tmp in the tools users run.
//   Windows  the named mutex Global\vkr-card-<index>.  A mutex whose holder
//            died (WAIT_ABANDONED) counts as taken.
//
// Taking the lock never waits: a card in use is reported at once.
//
// Who holds it: on POSIX the holder writes one line into the lock file once
// the lock is its own, "<process id> <program> <seconds since 1970>\n",
// and a run refused reads it back, so that the refusal can name the holder
// and tell whether that process still lives.  On Windows the holder is not
// known.
#pragma once

#include <stdint.h>
#include <wchar.h>

#define CARD_LOCK_NAME_CHARS 512

// card_lock_take's answers.
#define CARD_LOCK_TAKEN   0   // the lock is ours until card_lock_release
#define CARD_LOCK_IN_USE  1   // another process holds it
#define CARD_LOCK_FAILED -1   // the lock could not be made; see the record

#define CARD_LOCK_PROGRAM_CHARS 32

// The holder that a lock file names; known 0 when it names none (a file
// that an older tool, or something else, holds).
typedef struct CardLockHolder {
    int known;
    int alive;                                 // its process still exists
    unsigned long process;
    wchar_t program[CARD_LOCK_PROGRAM_CHARS];  // letters, digits, '.', '_' and '-' only
    long long since;                           // when it took the lock, seconds since 1970
} CardLockHolder;

typedef struct CardLock {
    int held;                         // 1 between a successful take and the release
#ifdef _WIN32
    void* hMutex;
#else
    int fd;
#endif
    // The lock file or mutex name, and on CARD_LOCK_FAILED the system's
    // error text, both for the caller's message.
    wchar_t name[CARD_LOCK_NAME_CHARS];
    wchar_t error[CARD_LOCK_NAME_CHARS];
    // On CARD_LOCK_IN_USE: the holder as its lock file names it.
    CardLockHolder holder;
} CardLock;

// Tries to take the lock of card index without waiting.  The record is
// filled in every case; release it with card_lock_release whatever the
// answer.
int card_lock_take(uint32_t index, CardLock* pLock);

// "vkrcard (process 4711, since 12:01:07)", with the date before the time
// when the lock was not taken today (local time).
void card_lock_format_holder(const CardLockHolder* pHolder, wchar_t* pText, size_t chars);

// Gives the lock back, if held.  Safe to call twice, and on a record that
// card_lock_take left after a failure.
void card_lock_release(CardLock* pLock);

// Whether another process holds the lock of card index, without keeping it:
// CARD_LOCK_TAKEN (free), CARD_LOCK_IN_USE or CARD_LOCK_FAILED.  For a
// listing that must show a card in use without opening it.
int card_lock_probe(uint32_t index);

#ifndef _WIN32
// The folder of the lock files, without a trailing slash.  The tools that
// users run link session/lock_folder.cpp: the machine's one temporary
// folder, /tmp, not TMPDIR, since users often have temporary folders of
// their own and runs that followed them would not see each other's locks.
// Builds on the simulated card link its version instead, which a test may
// point elsewhere so that runs side by side do not meet.
const char* card_lock_folder(void);
#endif
