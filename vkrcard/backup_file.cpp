// The temporary file, its flush and its rename, for POSIX and Windows.
#include "vkrcard/backup_file.h"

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
#include "console/visible.h"
#include "vkrcard/report.h"

#define ERROR_TEXT_CHARS 256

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

#ifdef _WIN32

int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length)
{
    wchar_t suffix[32];
    console_format(suffix, 32, L".tmp-%lu", (unsigned long)_getpid());
    std::wstring temp = std::wstring(pPath) + suffix;
    int fd = _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        print_failure(pReport, L"create a temporary file beside", pPath, errno);
        return -1;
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
        print_failure(pReport, L"write", temp.c_str(), err);
        _wunlink(temp.c_str());
        return -1;
    }
    if (!MoveFileExW(temp.c_str(), pPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        report_print(pReport, L"*** Failed to rename %ls to %ls: Windows error %lu\n", temp.c_str(), pPath,
                     (unsigned long)GetLastError());
        _wunlink(temp.c_str());
        return -1;
    }
    return 0;
}

#else

// The path in the locale's multibyte form, as the image loader opens it.
static int32_t narrow_path(const wchar_t* pPath, std::string* pNarrow)
{
    size_t length = wcstombs(nullptr, pPath, 0);
    if (length == (size_t)-1)
        return -1;
    pNarrow->assign(length + 1, '\0');
    wcstombs(&(*pNarrow)[0], pPath, length + 1);
    pNarrow->resize(length);
    return 0;
}

int32_t write_file_whole(Report* pReport, const wchar_t* pPath, const uint8_t* pData, uint32_t length)
{
    std::string path;
    if (narrow_path(pPath, &path) != 0) {
        print_failure(pReport, L"create", pPath, EILSEQ);
        return -1;
    }
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        print_failure(pReport, L"create a temporary file beside", pPath, errno);
        return -1;
    }
    // mkstemp makes the file private; the backup gets the mode any new
    // file of the user would get.
    mode_t mask = umask(0);
    umask(mask);
    int err = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
    uint32_t written = 0;
    while (written < length && err == 0) {
        ssize_t n = write(fd, pData + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            written += (uint32_t)n;
    }
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        print_failure(pReport, L"write", pPath, err);
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

#endif
