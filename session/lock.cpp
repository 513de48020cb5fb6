// The per-card lock: flock on a lock file on POSIX, a named mutex on Windows.
#include "session/lock.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "console/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

// Every user shares the lock file, whatever the creator's umask.
#define LOCK_FILE_MODE 0666

static void clear_lock(CardLock* pLock)
{
    memset(pLock, 0, sizeof(*pLock));
#ifdef _WIN32
    pLock->hMutex = nullptr;
#else
    pLock->fd = -1;
#endif
}

#ifdef _WIN32

static void set_error(CardLock* pLock, DWORD code)
{
    console_format(pLock->error, CARD_LOCK_NAME_CHARS, L"system error %lu", (unsigned long)code);
}

int card_lock_take(uint32_t index, CardLock* pLock)
{
    clear_lock(pLock);
    console_format(pLock->name, CARD_LOCK_NAME_CHARS, L"Global\\vkr-card-%lu", (unsigned long)index);
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, pLock->name);
    if (hMutex == nullptr) {
        DWORD code = GetLastError();
        // Another user's mutex of that name exists: its holder, or another
        // run looking at the card, is alive.
        if (code == ERROR_ACCESS_DENIED)
            return CARD_LOCK_IN_USE;
        set_error(pLock, code);
        return CARD_LOCK_FAILED;
    }
    DWORD waited = WaitForSingleObject(hMutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        pLock->hMutex = hMutex;
        pLock->held = 1;
        return CARD_LOCK_TAKEN;
    }
    CloseHandle(hMutex);
    if (waited == WAIT_TIMEOUT)
        return CARD_LOCK_IN_USE;
    set_error(pLock, GetLastError());
    return CARD_LOCK_FAILED;
}

void card_lock_release(CardLock* pLock)
{
    if (pLock->hMutex != nullptr) {
        if (pLock->held)
            ReleaseMutex((HANDLE)pLock->hMutex);
        CloseHandle((HANDLE)pLock->hMutex);
    }
    pLock->hMutex = nullptr;
    pLock->held = 0;
}

#else

static void set_error(CardLock* pLock, int code)
{
    const char* pText = strerror(code);
    if (mbstowcs(pLock->error, pText, CARD_LOCK_NAME_CHARS - 1) == (size_t)-1)
        console_format(pLock->error, CARD_LOCK_NAME_CHARS, L"error %d", code);
    pLock->error[CARD_LOCK_NAME_CHARS - 1] = L'\0';
}

// O_NONBLOCK: a FIFO planted under the lock's name must not hang the open.
// Opened for writing, so that the holder can name itself in it; a file that
// this user may not write (planted by another, without the mode 0666) still
// locks, read-only, without the name.
#define LOCK_OPEN_FLAGS (O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)

// What a holder writes: the line's length at most.
#define HOLDER_LINE_BYTES 96

static int open_existing(const char* pPath)
{
    int fd = open(pPath, O_RDWR | LOCK_OPEN_FLAGS);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = open(pPath, O_RDONLY | LOCK_OPEN_FLAGS);
    return fd;
}

// The program's own name, as its holder line gives it.
static const char* own_program_name(void)
{
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return "unknown";
#endif
}

// The decimal digits of value at line[at]; the length after them.
static size_t append_decimal(char* line, size_t at, unsigned long long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (n > 0)
        line[at++] = digits[--n];
    return at;
}

// The holder line of this process, over whatever an earlier holder left.
static void write_holder(int fd)
{
    char line[HOLDER_LINE_BYTES];
    char name[CARD_LOCK_PROGRAM_CHARS];
    size_t n = 0;
    for (const char* p = own_program_name(); *p && n + 1 < sizeof(name); p++) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        name[n++] = plain ? c : '_';
    }
    name[n] = '\0';
    size_t length = append_decimal(line, 0, (unsigned long long)getpid());
    line[length++] = ' ';
    const char* pName = n != 0 ? name : "unknown";
    for (const char* p = pName; *p; p++)
        line[length++] = *p;
    line[length++] = ' ';
    const time_t now = time(nullptr);
    length = append_decimal(line, length, now > 0 ? (unsigned long long)now : 0ull);
    line[length++] = '\n';
    if (ftruncate(fd, 0) != 0)
        return;
    (void)!pwrite(fd, line, length, 0);
}

// Reads a decimal number of at most 19 digits at *ppAt.
static bool read_decimal(const char** ppAt, unsigned long long* pValue)
{
    const char* p = *ppAt;
    unsigned long long value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 19) {
        value = value * 10u + (unsigned long long)(*p - '0');
        p++;
        digits++;
    }
    if (digits == 0 || (*p >= '0' && *p <= '9'))
        return false;
    *ppAt = p;
    *pValue = value;
    return true;
}

// The holder line of the lock file, read strictly: anyone may write the
// file, so anything but the one line names no holder.
static void read_holder(int fd, CardLockHolder* pHolder)
{
    memset(pHolder, 0, sizeof(*pHolder));
    char line[HOLDER_LINE_BYTES + 1];
    ssize_t got = pread(fd, line, HOLDER_LINE_BYTES, 0);
    if (got <= 0)
        return;
    line[got] = '\0';
    const char* p = line;
    unsigned long long process = 0, since = 0;
    if (!read_decimal(&p, &process) || *p++ != ' ' || process == 0 || process > 0x7fffffffull)
        return;
    size_t n = 0;
    for (; *p != ' ' && *p != '\0'; p++) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain || n + 1 >= CARD_LOCK_PROGRAM_CHARS)
            return;
        pHolder->program[n++] = (wchar_t)c;
    }
    pHolder->program[n] = L'\0';
    if (n == 0 || *p++ != ' ' || !read_decimal(&p, &since) || *p++ != '\n' || *p != '\0')
        return;
    pHolder->known = 1;
    pHolder->process = (unsigned long)process;
    pHolder->since = (long long)since;
    // A process of another user answers EPERM, and lives.
    pHolder->alive = kill((pid_t)process, 0) == 0 || errno == EPERM;
}

// An existing file is opened without O_CREAT: in a sticky folder such as
// /tmp, the system may refuse O_CREAT on a file that another user owns.  A
// missing one is created exclusively; losing that race to another process
// means its file now exists, so the plain open is tried once more.
static int open_lock_file(const char* pPath)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open_existing(pPath);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(pPath, O_RDWR | LOCK_OPEN_FLAGS | O_CREAT | O_EXCL, LOCK_FILE_MODE);
        if (fd >= 0) {
            (void)fchmod(fd, LOCK_FILE_MODE);  // past the umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// pFolder + "/vkr-card-<index>.lock" into pPath, which has room for it
// and 64 bytes more.
static void make_lock_path(char* pPath, const char* pFolder, uint32_t index)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = (char)('0' + index % 10u);
        index /= 10u;
    } while (index != 0);
    strcpy(pPath, pFolder);
    strcat(pPath, "/vkr-card-");
    char* pEnd = pPath + strlen(pPath);
    while (n > 0)
        *pEnd++ = digits[--n];
    strcpy(pEnd, ".lock");
}

int card_lock_take(uint32_t index, CardLock* pLock)
{
    clear_lock(pLock);
    const char* pFolder = card_lock_folder();
    size_t size = strlen(pFolder) + 64;
    char* pPath = (char*)malloc(size);
    if (pPath == nullptr) {
        set_error(pLock, ENOMEM);
        return CARD_LOCK_FAILED;
    }
    make_lock_path(pPath, pFolder, index);
    if (mbstowcs(pLock->name, pPath, CARD_LOCK_NAME_CHARS - 1) == (size_t)-1)
        console_format(pLock->name, CARD_LOCK_NAME_CHARS, L"vkr-card-%lu.lock", (unsigned long)index);
    pLock->name[CARD_LOCK_NAME_CHARS - 1] = L'\0';

    int fd = open_lock_file(pPath);
    int code = errno;
    free(pPath);
    if (fd < 0) {
        set_error(pLock, code);
        return CARD_LOCK_FAILED;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        console_format(pLock->error, CARD_LOCK_NAME_CHARS, L"not a regular file");
        return CARD_LOCK_FAILED;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        code = errno;
        if (code == EWOULDBLOCK)
            read_holder(fd, &pLock->holder);
        close(fd);
        if (code == EWOULDBLOCK)
            return CARD_LOCK_IN_USE;
        set_error(pLock, code);
        return CARD_LOCK_FAILED;
    }
    pLock->fd = fd;
    pLock->held = 1;
    write_holder(fd);
    return CARD_LOCK_TAKEN;
}

// Closing the descriptor drops the flock.  The file stays: removing it
// would let a process that opened it just before lock a file that no longer
// has a name, while a third one locks a new file of the same name.
void card_lock_release(CardLock* pLock)
{
    if (pLock->fd >= 0)
        close(pLock->fd);
    pLock->fd = -1;
    pLock->held = 0;
}

#endif

void card_lock_format_holder(const CardLockHolder* pHolder, wchar_t* pText, size_t chars)
{
#ifdef _WIN32
    console_format(pText, chars, L"%ls (process %lu)", pHolder->program, pHolder->process);
#else
    const time_t since = (time_t)pHolder->since;
    const time_t now = time(nullptr);
    struct tm at, today;
    if (localtime_r(&since, &at) == nullptr || localtime_r(&now, &today) == nullptr) {
        console_format(pText, chars, L"%ls (process %lu)", pHolder->program, pHolder->process);
        return;
    }
    wchar_t date[24] = L"";
    if (at.tm_year != today.tm_year || at.tm_yday != today.tm_yday)
        console_format(date, 24, L"%04d-%02d-%02d ", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday);
    console_format(pText, chars, L"%ls (process %lu, since %ls%02d:%02d:%02d)", pHolder->program, pHolder->process,
                   date, at.tm_hour, at.tm_min, at.tm_sec);
#endif
}

int card_lock_probe(uint32_t index)
{
    CardLock lock;
    int answer = card_lock_take(index, &lock);
    card_lock_release(&lock);
    return answer;
}
