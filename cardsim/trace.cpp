// The trace of a simulated card: raw accesses as they come, bus cycles as
// the bridge latches them, and the commands level, which folds the cycles
// of each flash command into one line.  The folding follows the command
// sequences the tool sends (see flash/flash_regs.h for the codes); it
// decodes what was sent, while what the device did with it is the
// device's business.  Anything that does not fit a sequence is written as
// it came, so nothing is hidden.
#include "cardsim/trace.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "flash/flash_regs.h"

// One line on stderr, once: the trace stops at its first failed write.
static void report_failure(Trace* pTrace, int error)
{
    fprintf(stderr, "vkrsim card %u: VKRSIM_TRACE file %s could not be written: %s\n",
            (unsigned)pTrace->card_index, pTrace->path, strerror(error ? error : EIO));
    pTrace->failed = true;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void write_line(Trace* pTrace, const char* format, ...)
{
    if (!pTrace->file) return;
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = vfprintf(pTrace->file, format, args);
    va_end(args);
    if (written >= 0) return;
    report_failure(pTrace, errno);
    fclose(pTrace->file);
    pTrace->file = nullptr;
}

bool trace_open(Trace* pTrace, const char* path, TraceLevel level, uint32_t card_index)
{
    memset(pTrace, 0, sizeof *pTrace);
    pTrace->card_index = card_index;
    if (!path || level == TRACE_OFF) return true;
    size_t length = strlen(path);
    pTrace->path = (char*)malloc(length + 1);
    if (!pTrace->path) return false;
    memcpy(pTrace->path, path, length + 1);
    pTrace->file = fopen(path, "w");
    if (!pTrace->file) return false;
    pTrace->level = level;
    return true;
}

// ---- Raw accesses ----------------------------------------------------------

void trace_access(Trace* pTrace, AccessKind kind, uint32_t offset, uint32_t value)
{
    if (pTrace->level != TRACE_RAW) return;
    write_line(pTrace, "%s %03" PRIx32 " %0*" PRIx32 "\n", access_name(kind), offset & 0xFFFu, access_digits(kind),
               value);
}

// ---- Commands ------------------------------------------------------------

static const char* plural(uint32_t count)
{
    return count == 1 ? "" : "s";
}

// Writes the line of the command in progress, finished or not, and
// forgets it.
static void end_command(Trace* pTrace)
{
    uint32_t a = pTrace->address, polls = pTrace->polls;
    unsigned status = pTrace->last_read;
    switch (pTrace->command) {
    case TRACE_CMD_NONE:
        break;
    case TRACE_CMD_READS:
        if (pTrace->words == 1)
            write_line(pTrace, "READ 0x%08" PRIx32 " -> 0x%04x\n", a, status);
        else
            write_line(pTrace, "READ 0x%08" PRIx32 " %" PRIu32 " words\n", a, pTrace->words);
        break;
    case TRACE_CMD_LOCK_SETUP:
        write_line(pTrace, "LOCK_SETUP 0x%08" PRIx32 ", not confirmed\n", a);
        break;
    case TRACE_CMD_ERASE_SETUP:
        write_line(pTrace, "ERASE_SETUP 0x%08" PRIx32 ", not confirmed\n", a);
        break;
    case TRACE_CMD_ERASE:
        write_line(pTrace, "ERASE 0x%08" PRIx32 " -> 0x%04x, not ready after %" PRIu32 " status read%s\n", a,
                   status, polls, plural(polls));
        break;
    case TRACE_CMD_BUFFER_WAIT:
        write_line(pTrace, "BUFFERED_PROGRAM 0x%08" PRIx32 " -> 0x%04x, no free buffer after %" PRIu32
                   " status read%s\n", a, status, polls, plural(polls));
        break;
    case TRACE_CMD_BUFFER_COUNT:
        write_line(pTrace, "BUFFERED_PROGRAM 0x%08" PRIx32 ", no word count\n", a);
        break;
    case TRACE_CMD_BUFFER_DATA:
        write_line(pTrace, "PROGRAM 0x%08" PRIx32 " %" PRIu32 " of %" PRIu32 " words, not confirmed\n",
                   pTrace->first_data, pTrace->taken, pTrace->words);
        break;
    case TRACE_CMD_PROGRAM:
        write_line(pTrace, "PROGRAM 0x%08" PRIx32 " %" PRIu32 " words -> 0x%04x, not ready after %" PRIu32
                   " status read%s\n", pTrace->first_data, pTrace->words, status, polls, plural(polls));
        break;
    }
    pTrace->command = TRACE_CMD_NONE;
}

// A write cycle that starts a command, or stands alone.
static void start_command(Trace* pTrace, uint32_t address, uint16_t word)
{
    pTrace->address = address;
    pTrace->polls = 0;
    switch (word) {
    case FLASH_CMD_CLEAR_STATUS: write_line(pTrace, "CLEAR_STATUS 0x%08" PRIx32 "\n", address); return;
    case FLASH_CMD_READ_ARRAY:   write_line(pTrace, "READ_ARRAY 0x%08" PRIx32 "\n", address); return;
    case FLASH_CMD_READ_STATUS:  write_line(pTrace, "READ_STATUS 0x%08" PRIx32 "\n", address); return;
    case FLASH_CMD_LOCK_SETUP:   pTrace->command = TRACE_CMD_LOCK_SETUP; return;
    case FLASH_CMD_ERASE_SETUP:  pTrace->command = TRACE_CMD_ERASE_SETUP; return;
    case FLASH_CMD_BUFFERED_PROGRAM: pTrace->command = TRACE_CMD_BUFFER_WAIT; return;
    default: write_line(pTrace, "WRITE 0x%08" PRIx32 " 0x%04x\n", address, (unsigned)word); return;
    }
}

// A write cycle at the commands level: the next word of the command in
// progress, or the start of a new one.
static void fold_write(Trace* pTrace, uint32_t address, uint16_t word)
{
    switch (pTrace->command) {
    case TRACE_CMD_LOCK_SETUP:
        if (word == FLASH_CMD_CONFIRM || word == FLASH_CMD_LOCK_BLOCK) {
            write_line(pTrace, "%s 0x%08" PRIx32 "\n", word == FLASH_CMD_CONFIRM ? "UNLOCK" : "LOCK",
                       pTrace->address);
            pTrace->command = TRACE_CMD_NONE;
            return;
        }
        break;
    case TRACE_CMD_ERASE_SETUP:
        if (word == FLASH_CMD_CONFIRM) {
            pTrace->command = TRACE_CMD_ERASE;
            return;
        }
        break;
    case TRACE_CMD_BUFFER_COUNT:
        if (word < FLASH_WRITE_BUFFER_WORDS) {
            pTrace->words = (uint32_t)word + 1;
            pTrace->taken = 0;
            pTrace->command = TRACE_CMD_BUFFER_DATA;
            return;
        }
        break;
    case TRACE_CMD_BUFFER_DATA:
        if (pTrace->taken < pTrace->words) {
            if (pTrace->taken == 0) pTrace->first_data = address;
            pTrace->taken++;
            return;
        }
        if (word == FLASH_CMD_CONFIRM) {
            pTrace->command = TRACE_CMD_PROGRAM;
            return;
        }
        break;
    default:
        break;
    }
    end_command(pTrace);
    start_command(pTrace, address, word);
}

// A read cycle at the commands level: a status read of the command in
// progress, or part of a run of reads.
static void fold_read(Trace* pTrace, uint32_t address, uint16_t word)
{
    pTrace->last_read = word;
    TraceCommand command = pTrace->command;
    if (command == TRACE_CMD_ERASE || command == TRACE_CMD_PROGRAM || command == TRACE_CMD_BUFFER_WAIT) {
        uint32_t polls = ++pTrace->polls;
        if (!(word & FLASH_SR_READY)) return;
        if (command == TRACE_CMD_BUFFER_WAIT) {
            pTrace->command = TRACE_CMD_BUFFER_COUNT;  // its status reads count into the program's
            return;
        }
        if (command == TRACE_CMD_ERASE)
            write_line(pTrace, "ERASE 0x%08" PRIx32 " -> 0x%04x (%" PRIu32 " status read%s)\n", pTrace->address,
                       (unsigned)word, polls, plural(polls));
        else
            write_line(pTrace, "PROGRAM 0x%08" PRIx32 " %" PRIu32 " words -> 0x%04x (%" PRIu32 " status read%s)\n",
                       pTrace->first_data, pTrace->words, (unsigned)word, polls, plural(polls));
        pTrace->command = TRACE_CMD_NONE;
        return;
    }
    if (command == TRACE_CMD_READS) {
        pTrace->words++;
        return;
    }
    end_command(pTrace);
    pTrace->command = TRACE_CMD_READS;
    pTrace->address = address;
    pTrace->words = 1;
    pTrace->last_read = word;
}

// ---- Cycles --------------------------------------------------------------

void trace_write_cycle(Trace* pTrace, uint32_t address, uint16_t word)
{
    if (pTrace->level == TRACE_CYCLES)
        write_line(pTrace, "WRITE 0x%08" PRIx32 " 0x%04x\n", address, (unsigned)word);
    else if (pTrace->level == TRACE_COMMANDS)
        fold_write(pTrace, address, word);
}

void trace_read_cycle(Trace* pTrace, uint32_t address, uint16_t word)
{
    if (pTrace->level == TRACE_CYCLES)
        write_line(pTrace, "READ 0x%08" PRIx32 " -> 0x%04x\n", address, (unsigned)word);
    else if (pTrace->level == TRACE_COMMANDS)
        fold_read(pTrace, address, word);
}

void trace_violation(Trace* pTrace, const char* text)
{
    // A command being folded goes on; its line follows when it ends.
    if (pTrace->level == TRACE_OFF) return;
    write_line(pTrace, "VIOLATION %s\n", text);
}

bool trace_close(Trace* pTrace)
{
    if (pTrace->file) {
        end_command(pTrace);
        errno = 0;
        if (pTrace->file && fclose(pTrace->file) != 0) report_failure(pTrace, errno);
        pTrace->file = nullptr;
    }
    free(pTrace->path);
    pTrace->path = nullptr;
    return !pTrace->failed;
}
