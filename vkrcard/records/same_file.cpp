// File identity: device and inode on POSIX, volume and file index on
// Windows.
#include "vkrcard/records/same_file.h"

#include <stdlib.h>
#include <wchar.h>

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

static bool is_separator(wchar_t c)
{
#ifdef _WIN32
    return c == L'/' || c == L'\\' || c == L':';
#else
    return c == L'/';
#endif
}

// The folder a name lies in ("." for a bare name), and its last part.
static void split_name(const wchar_t* pName, std::wstring* pFolder, std::wstring* pLast)
{
    const std::wstring name = pName;
    size_t cut = name.size();
    while (cut > 0 && !is_separator(name[cut - 1]))
        cut--;
    *pLast = name.substr(cut);
    if (cut == 0) {
        *pFolder = L".";
        return;
    }
    // The separator stays with a root ("/x.bin", "C:x.bin"), where the
    // folder is the root itself.
    *pFolder = name.substr(0, cut);
    if (cut > 1 && !(cut == 3 && name[1] == L':'))
        pFolder->pop_back();
}

bool same_file_name(const wchar_t* pFirst, const wchar_t* pSecond)
{
    if (wcscmp(pFirst, pSecond) == 0 || same_existing_file(pFirst, pSecond))
        return true;
    std::wstring firstFolder, firstLast, secondFolder, secondLast;
    split_name(pFirst, &firstFolder, &firstLast);
    split_name(pSecond, &secondFolder, &secondLast);
    // "." and ".." as a last part name folders, which the folder check covers.
    if (firstLast.empty() || firstLast == L"." || firstLast == L".." || firstLast != secondLast)
        return false;
    return same_existing_file(firstFolder.c_str(), secondFolder.c_str());
}
