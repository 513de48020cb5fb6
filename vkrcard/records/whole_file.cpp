// The target check, the temporary file, its flush and its rename, for POSIX
// and Windows.
#include "vkrcard/records/whole_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

#include "console/console.h"
#include "console/os_text.h"
#include "console/visible.h"
#include "image/file_reason.h"
#include "session/interrupt.h"
#include "vkrcard/output/report.h"

#define ERROR_TEXT_CHARS 256

// The temporary file's name, in the target's folder: short whatever the
// target's name, so that a target name of any allowed length works.
#define TEMP_NAME_LEAD "vkrcard-"
#define TEMP_NAME_END ".tmp"

// What the name asked for is.
enum TargetKind {
    TARGET_ABSENT,       // nothing of that name
    TARGET_WRITABLE,     // a regular file that can be written
    TARGET_READ_ONLY,    // a regular file that cannot
    TARGET_LINK,         // a symbolic link (on Windows any reparse point)
    TARGET_NOT_REGULAR,  // a directory, FIFO, device or socket
    TARGET_UNKNOWN,      // cannot be told; the write reports the failure
};

// The C library's text for errno value err, as wide text.
static void errno_text(int err, wchar_t* pText, size_t chars)
{
#ifdef _WIN32
    _wcserror_s(pText, chars, err);
#else
    const char* pNarrow = strerror(err);
    if (mbstowcs(pText, pNarrow, chars) == (size_t)-1)
        console_format(pText, chars, L"error %d", err);
    pText[chars - 1] = L'\0';
#endif
}

static void print_failure(Report* pReport, const wchar_t* pWhat, const wchar_t* pPath, int err)
{
    wchar_t text[ERROR_TEXT_CHARS];
    errno_text(err, text, ERROR_TEXT_CHARS);
    // A control character in the path would overwrite or break the line.
    wchar_t* pShown = visible_copy(pPath);
    report_print(pReport, L"*** Failed to %ls %ls: %ls\n", pWhat, pShown != nullptr ? pShown : pPath, text);
    free(pShown);
}

// The refusal line for a target of kind, or nothing for a kind that is
// written; 0 when nothing was refused.
static int32_t refuse_target(Report* pReport, const wchar_t* pPath, TargetKind kind, int32_t force)
{
    const wchar_t* pWhy = nullptr;
    if (kind == TARGET_LINK)
        pWhy = L"is a symbolic link, which is never followed or replaced";
    else if (kind == TARGET_NOT_REGULAR)
        pWhy = L"exists and is not a regular file";
    else if (kind == TARGET_READ_ONLY && !force)
        pWhy = L"is read-only; +force replaces it";
    if (pWhy == nullptr)
        return 0;
    wchar_t* pShown = visible_copy(pPath);
    report_print(pReport, L"*** Refused: %ls %ls\n", pShown != nullptr ? pShown : pPath, pWhy);
    free(pShown);
    return -1;
}

// The line of a target whose folder cannot take a new file.
static int32_t print_cannot_create(Report* pReport, const wchar_t* pPath, FileReason reason, long code)
{
    wchar_t text[ERROR_TEXT_CHARS];
    file_reason_text(reason, code, text, ERROR_TEXT_CHARS);
    wchar_t* pFull = file_full_path(pPath);
    wchar_t* pShown = visible_copy(pPath);
    wchar_t* pFullShown = pFull != nullptr ? visible_copy(pFull) : nullptr;
    report_print(pReport, L"*** Failed to create %ls: %ls (the path tried: %ls)\n", pShown != nullptr ? pShown : pPath,
                 text, pFullShown != nullptr ? pFullShown : L"?");
    free(pFullShown);
    free(pShown);
    free(pFull);
    return TARGET_CANNOT_BE_MADE;
}

#ifdef _WIN32

static TargetKind target_kind(const wchar_t* pPath)
{
    DWORD attributes = GetFileAttributesW(pPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TARGET_ABSENT : TARGET_UNKNOWN;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return TARGET_LINK;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return TARGET_NOT_REGULAR;
    return attributes & FILE_ATTRIBUTE_READONLY ? TARGET_READ_ONLY : TARGET_WRITABLE;
}

// The folder part of the path, its separator included ("" for a bare name).
static std::wstring folder_of(const wchar_t* pPath)
{
    std::wstring path = pPath;
    size_t end = path.find_last_of(L"\\/:");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

int32_t check_file_target(Report* pReport, const wchar_t* pPath, int32_t force)
{
    const TargetKind kind = target_kind(pPath);
    if (refuse_target(pReport, pPath, kind, force) != 0)
        return TARGET_REFUSED;
    // A name the system cannot look up at all (TARGET_UNKNOWN) is judged
    // by its folder as an absent one is.
    if (kind != TARGET_ABSENT && kind != TARGET_UNKNOWN)
        return 0;
    std::wstring folder = folder_of(pPath);
    if (folder.empty())
        return 0;
    // The folder's own name, without the separator after it: with one, a
    // file there would read as a path that is not found.  A root ("\\",
    // "C:\\") keeps its separator.
    const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == L':');
    if (!root && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        FileReason reason = file_reason_of_windows_error(error);
        if (reason == FILE_REASON_NOT_FOUND)
            reason = FILE_REASON_NO_FOLDER;
        return print_cannot_create(pReport, pPath, reason, (long)error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return print_cannot_create(pReport, pPath, FILE_REASON_NOT_A_FOLDER, 0);
    return 0;
}

// A new temporary file beside pPath, its name in *pTemp; the descriptor or -1.
static int create_temp(const wchar_t* pPath, std::wstring* pTemp)
{
    const int ATTEMPTS = 100;
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        wchar_t name[64];
        console_format(name, 64, L"%ls%lu-%d%ls", L"" TEMP_NAME_LEAD, (unsigned long)_getpid(), attempt,
                       L"" TEMP_NAME_END);
        *pTemp = folder_of(pPath) + name;
        int fd = _wopen(pTemp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Puts the temporary file in the target's place; a read-only target (only
// ever reached when forced) gives way and the new file is read-only too.
// 0, or -1 with the Windows error in *pError.
static int replace_target(const std::wstring& temp, const wchar_t* pPath, TargetKind kind, DWORD* pError)
{
    DWORD attributes = GetFileAttributesW(pPath);
    if (kind == TARGET_READ_ONLY)
        SetFileAttributesW(pPath, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(temp.c_str(), pPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *pError = GetLastError();
        if (kind == TARGET_READ_ONLY)
            SetFileAttributesW(pPath, attributes);
        return -1;
    }
    if (kind == TARGET_READ_ONLY)
        SetFileAttributesW(pPath, GetFileAttributesW(pPath) | FILE_ATTRIBUTE_READONLY);
    return 0;
}

int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length)
{
    std::wstring temp;
    int fd = create_temp(pPath, &temp);
    if (fd < 0) {
        print_failure(pReport, L"create a temporary file beside", pPath, errno);
        return FILE_FAILED;
    }
    uint32_t written = 0;
    int err = 0;
    while (written < length && err == 0) {
        unsigned int piece = length - written < 0x100000u ? length - written : 0x100000u;
        int n = _write(fd, pData + written, piece);
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            written += (uint32_t)n;
    }
    if (err == 0 && _commit(fd) != 0)
        err = errno;
    if (_close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        print_failure(pReport, L"write", pPath, err);
        _wunlink(temp.c_str());
        return FILE_FAILED;
    }
    if (interrupt_waiting()) {
        _wunlink(temp.c_str());
        return FILE_INTERRUPTED;
    }
    TargetKind kind = target_kind(pPath);
    if (kind == TARGET_LINK || kind == TARGET_NOT_REGULAR) {
        refuse_target(pReport, pPath, kind, 1);
        _wunlink(temp.c_str());
        return FILE_REFUSED;
    }
    DWORD error = 0;
    if (replace_target(temp, pPath, kind, &error) != 0) {
        wchar_t* pShown = visible_copy(pPath);
        report_print(pReport, L"*** Failed to write %ls: Windows error %lu\n", pShown != nullptr ? pShown : pPath,
                     (unsigned long)error);
        free(pShown);
        _wunlink(temp.c_str());
        return FILE_FAILED;
    }
    return FILE_WRITTEN;
}

#else

// The path as the bytes it was decoded from, as the image loader opens it.
static int32_t narrow_path(const wchar_t* pPath, std::string* pNarrow)
{
    char* pBytes = os_text_encode(pPath);
    if (!pBytes)
        return -1;
    pNarrow->assign(pBytes);
    free(pBytes);
    return 0;
}

// What path is, never following a link; the permission bits of a regular
// file in *pMode.  A file is read-only when this process may not write it
// or when nobody may (root may write any file, but a file without a write
// bit was made read-only on purpose).
static TargetKind target_kind(const std::string& path, mode_t* pMode)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? TARGET_ABSENT : TARGET_UNKNOWN;
    if (S_ISLNK(info.st_mode))
        return TARGET_LINK;
    if (!S_ISREG(info.st_mode))
        return TARGET_NOT_REGULAR;
    *pMode = info.st_mode & 07777;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return TARGET_READ_ONLY;
    return TARGET_WRITABLE;
}

// The folder part of the path, its separator included ("" for a bare name).
static std::string folder_of(const std::string& path)
{
    size_t end = path.rfind('/');
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

int32_t check_file_target(Report* pReport, const wchar_t* pPath, int32_t force)
{
    std::string path;
    mode_t mode = 0;
    if (narrow_path(pPath, &path) != 0)
        return print_cannot_create(pReport, pPath, FILE_REASON_BAD_NAME, 0);
    const TargetKind kind = target_kind(path, &mode);
    if (refuse_target(pReport, pPath, kind, force) != 0)
        return TARGET_REFUSED;
    // A new file goes beside the name: its folder must exist and take one.
    const std::string folder = folder_of(path);
    const std::string probe = folder.empty() ? std::string(".") : folder;
    struct stat info;
    if (stat(probe.c_str(), &info) != 0) {
        const int code = errno;
        const FileReason reason = code == ENOENT ? FILE_REASON_NO_FOLDER : file_reason_of_errno(code);
        return print_cannot_create(pReport, pPath, reason, code);
    }
    if (!S_ISDIR(info.st_mode))
        return print_cannot_create(pReport, pPath, FILE_REASON_NOT_A_FOLDER, 0);
    if (faccessat(AT_FDCWD, probe.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return print_cannot_create(pReport, pPath, file_reason_of_errno(errno), errno);
    return 0;
}

// The whole of pData to fd; 0 or errno.
static int write_all(int fd, const uint8_t* pData, uint32_t length)
{
    uint32_t written = 0;
    while (written < length) {
        ssize_t n = write(fd, pData + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        written += (uint32_t)n;
    }
    return 0;
}

// Fills the temporary file: its permissions (those of the file it replaces,
// or those any new file of the user gets, as mkstemp makes it private), the
// bytes, the flush to the disk; closes it.  0 or errno.
static int fill_temp(int fd, TargetKind kind, mode_t oldMode, const uint8_t* pData, uint32_t length)
{
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = kind == TARGET_WRITABLE || kind == TARGET_READ_ONLY ? oldMode : (0666 & ~mask);
    int err = fchmod(fd, mode) != 0 ? errno : 0;
    if (err == 0)
        err = write_all(fd, pData, length);
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

// From the temporary file's creation to its rename or removal, requests
// are held (session/interrupt.h), so that none, not even a second one that
// ends the process, can leave the temporary file behind.
int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length)
{
    std::string path;
    if (narrow_path(pPath, &path) != 0) {
        print_failure(pReport, L"create", pPath, EILSEQ);
        return FILE_FAILED;
    }
    mode_t oldMode = 0;
    TargetKind kind = target_kind(path, &oldMode);
    std::string temp = folder_of(path) + TEMP_NAME_LEAD "XXXXXX" TEMP_NAME_END;

    interrupt_hold();
    int fd = mkstemps(&temp[0], (int)strlen(TEMP_NAME_END));
    if (fd < 0) {
        int err = errno;
        interrupt_release();
        print_failure(pReport, L"create a temporary file beside", pPath, err);
        return FILE_FAILED;
    }
    int32_t result = FILE_WRITTEN;
    int err = fill_temp(fd, kind, oldMode, pData, length);
    if (err != 0) {
        result = FILE_FAILED;
    } else if (interrupt_waiting()) {
        result = FILE_INTERRUPTED;
    } else {
        // Looked at again just before the rename, which would replace a
        // link or a folder's entry that appeared since the check.
        kind = target_kind(path, &oldMode);
        if (kind == TARGET_LINK || kind == TARGET_NOT_REGULAR)
            result = FILE_REFUSED;
        else if (rename(temp.c_str(), path.c_str()) != 0)
            err = errno;
        if (err != 0)
            result = FILE_FAILED;
    }
    if (result != FILE_WRITTEN)
        unlink(temp.c_str());
    interrupt_release();

    if (result == FILE_FAILED)
        print_failure(pReport, L"write", pPath, err);
    if (result == FILE_REFUSED)
        refuse_target(pReport, pPath, kind, 1);
    return result;
}

#endif
