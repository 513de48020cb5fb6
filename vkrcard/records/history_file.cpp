// The history file's place and its appends and reads, for POSIX and Windows.
#include "vkrcard/records/history_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console/console.h"

#define HISTORY_NAME_W L"history.jsonl"
#define ERROR_TEXT_CHARS 256
#define READ_PIECE_BYTES 65536

#ifdef _WIN32

static std::wstring windows_error_text(DWORD code)
{
    wchar_t text[ERROR_TEXT_CHARS];
    console_format(text, ERROR_TEXT_CHARS, L"Windows error %lu", (unsigned long)code);
    return text;
}

void history_locate(HistoryFile* pFile, bool forWriting)
{
    pFile->path.clear();
    pFile->native.clear();
    pFile->error.clear();
    const wchar_t* pNamed = _wgetenv(L"VKRCARD_HISTORY");
    if (pNamed != nullptr && pNamed[0] != L'\0') {
        pFile->path = pNamed;
        return;
    }
    const wchar_t* pData = _wgetenv(L"ProgramData");
    if (pData == nullptr || pData[0] == L'\0') {
        pFile->error = L"ProgramData is not set";
        return;
    }
    std::wstring folder = std::wstring(pData) + L"\\vkrcard";
    if (forWriting)
        CreateDirectoryW(folder.c_str(), nullptr);  // an existing folder is what is wanted
    pFile->path = folder + L"\\" HISTORY_NAME_W;
}

// Whether the file ends inside a line: a record written only in part (a
// full disk) has no line end.  A file that cannot be read here is taken as
// whole.
static bool ends_inside_line(HANDLE file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0)
        return false;
    OVERLAPPED at = {};
    const ULONGLONG last_offset = (ULONGLONG)size.QuadPart - 1u;
    at.Offset = (DWORD)last_offset;
    at.OffsetHigh = (DWORD)(last_offset >> 32);
    char last = '\n';
    DWORD got = 0;
    return ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n';
}

int32_t history_append(const HistoryFile* pFile, const std::string& line, std::wstring* pError)
{
    // Append-only access: each write goes to the end of the file as one
    // piece, whatever other processes append at the same time.  Read
    // access, where the file allows it, is for its last byte.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool readable = true;
    HANDLE file = CreateFileW(pFile->path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;
        file = CreateFileW(pFile->path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        *pError = windows_error_text(GetLastError());
        return -1;
    }
    // A line cut short ends first, in the same write, so that the record
    // is a line of its own and not the tail of one that cannot be read.
    const bool cut = readable && ends_inside_line(file);
    const std::string text = cut ? "\n" + line : line;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok || written != text.size()) {
        *pError = ok ? std::wstring(L"the line was written only in part") : windows_error_text(code);
        return -1;
    }
    return 0;
}

int32_t history_read_all(const HistoryFile* pFile, std::string* pText, std::wstring* pError)
{
    pText->clear();
    HANDLE file = CreateFileW(pFile->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return 1;
        *pError = windows_error_text(code);
        return -1;
    }
    static char piece[READ_PIECE_BYTES];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece, READ_PIECE_BYTES, &got, nullptr)) {
            *pError = windows_error_text(GetLastError());
            CloseHandle(file);
            return -1;
        }
        if (got == 0)
            break;
        pText->append(piece, got);
    }
    CloseHandle(file);
    return 0;
}

#else

static std::wstring wide_of(const std::string& text)
{
    size_t length = mbstowcs(nullptr, text.c_str(), 0);
    if (length == (size_t)-1)
        return std::wstring(text.begin(), text.end());  // shown byte for byte
    std::wstring wide(length + 1, L'\0');
    mbstowcs(&wide[0], text.c_str(), length + 1);
    wide.resize(length);
    return wide;
}

static std::wstring errno_text(int err)
{
    return wide_of(strerror(err));
}

#define SYSTEM_FOLDER "/var/lib/vkrcard"

// The system-wide file when this user can write it: the file itself, or
// the folder for a file not made yet.
static bool system_place_writable(void)
{
    const std::string path = SYSTEM_FOLDER "/history.jsonl";
    if (access(path.c_str(), F_OK) == 0)
        return access(path.c_str(), W_OK) == 0;
    return access(SYSTEM_FOLDER, W_OK | X_OK) == 0;
}

// The per-user state folder, made as needed: private to the user, as the
// base directory rules ask.
static std::string state_folder(bool forWriting, std::wstring* pError)
{
    std::string base;
    const char* pState = getenv("XDG_STATE_HOME");
    if (pState != nullptr && pState[0] == '/') {
        base = pState;
    } else {
        const char* pHome = getenv("HOME");
        if (pHome == nullptr || pHome[0] == '\0') {
            const struct passwd* pUser = getpwuid(getuid());
            pHome = pUser != nullptr ? pUser->pw_dir : nullptr;
        }
        if (pHome == nullptr || pHome[0] == '\0') {
            *pError = L"neither XDG_STATE_HOME nor HOME is set";
            return "";
        }
        base = std::string(pHome) + "/.local/state";
    }
    std::string folder = base + "/vkrcard";
    if (forWriting) {
        // Each missing folder from the top down; one that exists is fine.
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
            mkdir(folder.substr(0, slash).c_str(), 0700);
        mkdir(folder.c_str(), 0700);
    }
    return folder;
}

void history_locate(HistoryFile* pFile, bool forWriting)
{
    pFile->path.clear();
    pFile->native.clear();
    pFile->error.clear();
    const char* pNamed = getenv("VKRCARD_HISTORY");
    if (pNamed != nullptr && pNamed[0] != '\0') {
        pFile->native = pNamed;
    } else if (system_place_writable()) {
        pFile->native = SYSTEM_FOLDER "/history.jsonl";
    } else {
        std::string folder = state_folder(forWriting, &pFile->error);
        if (folder.empty())
            return;
        pFile->native = folder + "/history.jsonl";
    }
    pFile->path = wide_of(pFile->native);
}

// Whether the file of fd, size bytes long, ends inside a line: a record
// written only in part (a full disk, a file size limit) has no line end.
// A file that cannot be read here is taken as whole.
static bool ends_inside_line(int fd, off_t size)
{
    if (size <= 0)
        return false;
    char last = '\n';
    ssize_t n;
    do {
        n = pread(fd, &last, 1, size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

int32_t history_append(const HistoryFile* pFile, const std::string& line, std::wstring* pError)
{
    // Not blocking: a FIFO in the file's place must not hold the run up.
    // Read access, where the file allows it, is for its last byte.
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    bool readable = true;
    int fd = open(pFile->native.c_str(), O_RDWR | flags, 0644);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = open(pFile->native.c_str(), O_WRONLY | flags, 0644);
    }
    if (fd < 0) {
        *pError = errno_text(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *pError = L"not a regular file";
        close(fd);
        return -1;
    }
    // A line cut short ends first, in the same write, so that the record
    // is a line of its own and not the tail of one that cannot be read.
    const bool cut = readable && ends_inside_line(fd, info.st_size);
    const std::string text = cut ? "\n" + line : line;
    ssize_t n;
    do {
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    int err = n < 0 ? errno : 0;
    if (close(fd) != 0 && err == 0 && n >= 0)
        err = errno;
    if (n < 0 || err != 0) {
        *pError = errno_text(err != 0 ? err : EIO);
        return -1;
    }
    if ((size_t)n != text.size()) {
        *pError = L"the line was written only in part";
        return -1;
    }
    return 0;
}

int32_t history_read_all(const HistoryFile* pFile, std::string* pText, std::wstring* pError)
{
    pText->clear();
    int fd = open(pFile->native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return 1;
        *pError = errno_text(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *pError = L"not a regular file";
        close(fd);
        return -1;
    }
    static char piece[READ_PIECE_BYTES];
    for (;;) {
        ssize_t n = read(fd, piece, READ_PIECE_BYTES);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *pError = errno_text(errno);
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        pText->append(piece, (size_t)n);
    }
    close(fd);
    return 0;
}

#endif
