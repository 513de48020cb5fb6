// File identity: device and inode on POSIX, volume and file index on
// Windows.
#include "vkrcard/records/same_file.h"

#include <stdlib.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef _WIN32

static bool file_identity(const wchar_t* pPath, BY_HANDLE_FILE_INFORMATION* pInfo)
{
    HANDLE file = CreateFileW(pPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(file, pInfo) != 0;
    CloseHandle(file);
    return ok;
}

bool same_existing_file(const wchar_t* pFirst, const wchar_t* pSecond)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(pFirst, &first) && file_identity(pSecond, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

#else

static bool file_identity(const wchar_t* pPath, struct stat* pInfo)
{
    size_t length = wcstombs(nullptr, pPath, 0);
    if (length == (size_t)-1)
        return false;
    std::string narrow(length + 1, '\0');
    wcstombs(&narrow[0], pPath, length + 1);
    narrow.resize(length);
    return stat(narrow.c_str(), pInfo) == 0;
}

bool same_existing_file(const wchar_t* pFirst, const wchar_t* pSecond)
{
    struct stat first, second;
    return file_identity(pFirst, &first) && file_identity(pSecond, &second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

#endif
