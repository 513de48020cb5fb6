// The system's file error codes in fixed words of our own.
#include "image/file_reason.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>
#include <wchar.h>

#include "console/console.h"
#include "console/os_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

FileReason file_reason_of_errno(int code)
{
    switch (code) {
    case 0: return FILE_REASON_NONE;
    case ENOENT: return FILE_REASON_NOT_FOUND;
    case ENOTDIR: return FILE_REASON_NOT_A_FOLDER;
    case EACCES:
    case EPERM: return FILE_REASON_DENIED;
    case EISDIR: return FILE_REASON_IS_FOLDER;
    case ELOOP: return FILE_REASON_TOO_MANY_LINKS;
    case ENAMETOOLONG: return FILE_REASON_NAME_TOO_LONG;
    case EILSEQ:
    case EINVAL: return FILE_REASON_BAD_NAME;
    case EROFS: return FILE_REASON_READ_ONLY_FS;
    case ENOSPC: return FILE_REASON_NO_SPACE;
    case EMFILE:
    case ENFILE: return FILE_REASON_TOO_MANY_OPEN;
    case ENOMEM: return FILE_REASON_NO_MEMORY;
    case EIO: return FILE_REASON_IO;
    case ENXIO:
    case ENODEV: return FILE_REASON_NOT_REGULAR;
    default: return FILE_REASON_OTHER;
    }
}

// Windows' own codes, as winerror.h numbers them; named here so that the
// mapping builds, and is tested, on every platform.
#define WIN_ERROR_FILE_NOT_FOUND     2ul
#define WIN_ERROR_PATH_NOT_FOUND     3ul
#define WIN_ERROR_TOO_MANY_OPEN      4ul
#define WIN_ERROR_ACCESS_DENIED      5ul
#define WIN_ERROR_NOT_ENOUGH_MEMORY  8ul
#define WIN_ERROR_OUTOFMEMORY        14ul
#define WIN_ERROR_WRITE_PROTECT      19ul
#define WIN_ERROR_CRC                23ul
#define WIN_ERROR_READ_FAULT         30ul
#define WIN_ERROR_SHARING_VIOLATION  32ul
#define WIN_ERROR_LOCK_VIOLATION     33ul
#define WIN_ERROR_HANDLE_DISK_FULL   39ul
#define WIN_ERROR_INVALID_NAME       123ul
#define WIN_ERROR_DIRECTORY          267ul
#define WIN_ERROR_DISK_FULL          112ul
#define WIN_ERROR_FILENAME_EXCED     206ul
#define WIN_ERROR_CANT_RESOLVE       1921ul

FileReason file_reason_of_windows_error(unsigned long code)
{
    switch (code) {
    case 0: return FILE_REASON_NONE;
    case WIN_ERROR_FILE_NOT_FOUND: return FILE_REASON_NOT_FOUND;
    case WIN_ERROR_PATH_NOT_FOUND: return FILE_REASON_NO_FOLDER;
    case WIN_ERROR_TOO_MANY_OPEN: return FILE_REASON_TOO_MANY_OPEN;
    case WIN_ERROR_ACCESS_DENIED: return FILE_REASON_DENIED;
    case WIN_ERROR_NOT_ENOUGH_MEMORY:
    case WIN_ERROR_OUTOFMEMORY: return FILE_REASON_NO_MEMORY;
    case WIN_ERROR_WRITE_PROTECT: return FILE_REASON_READ_ONLY_FS;
    case WIN_ERROR_CRC:
    case WIN_ERROR_READ_FAULT: return FILE_REASON_IO;
    case WIN_ERROR_SHARING_VIOLATION:
    case WIN_ERROR_LOCK_VIOLATION: return FILE_REASON_IN_USE;
    case WIN_ERROR_HANDLE_DISK_FULL:
    case WIN_ERROR_DISK_FULL: return FILE_REASON_NO_SPACE;
    case WIN_ERROR_INVALID_NAME: return FILE_REASON_BAD_NAME;
    case WIN_ERROR_DIRECTORY: return FILE_REASON_NOT_A_FOLDER;
    case WIN_ERROR_FILENAME_EXCED: return FILE_REASON_NAME_TOO_LONG;
    case WIN_ERROR_CANT_RESOLVE: return FILE_REASON_TOO_MANY_LINKS;
    default: return FILE_REASON_OTHER;
    }
}

const wchar_t* file_reason_words(FileReason reason)
{
    switch (reason) {
    case FILE_REASON_NONE: return L"no error";
    case FILE_REASON_NOT_FOUND: return L"no such file";
    case FILE_REASON_NO_FOLDER: return L"no such folder";
    case FILE_REASON_NOT_A_FOLDER: return L"a part of the path is a file, not a folder";
    case FILE_REASON_DENIED: return L"permission denied";
    case FILE_REASON_IS_FOLDER: return L"it is a folder, not a file";
    case FILE_REASON_NOT_REGULAR: return L"it is a device, FIFO or socket, not a regular file";
    case FILE_REASON_IN_USE: return L"another program holds it open";
    case FILE_REASON_TOO_MANY_LINKS: return L"too many symbolic links";
    case FILE_REASON_NAME_TOO_LONG: return L"the name is too long";
    case FILE_REASON_BAD_NAME: return L"the name is not one the system takes";
    case FILE_REASON_READ_ONLY_FS: return L"the file system is read-only";
    case FILE_REASON_NO_SPACE: return L"no space left on the disk";
    case FILE_REASON_TOO_MANY_OPEN: return L"too many files are open";
    case FILE_REASON_NO_MEMORY: return L"not enough memory";
    case FILE_REASON_IO: return L"the disk reported an input/output error";
    case FILE_REASON_SIZE_CHANGED: return L"it does not end where its size says (it changed, or is no plain file)";
    case FILE_REASON_OTHER: break;
    }
    return L"system error";
}

void file_reason_text(FileReason reason, long code, wchar_t* pText, size_t chars)
{
    if (reason == FILE_REASON_OTHER)
        console_format(pText, chars, L"system error %ld", code);
    else
        console_format(pText, chars, L"%ls", file_reason_words(reason));
}

static wchar_t* copy_text(const wchar_t* pText)
{
    const size_t length = wcslen(pText);
    wchar_t* pCopy = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
    if (pCopy != nullptr)
        wmemcpy(pCopy, pText, length + 1);
    return pCopy;
}

#ifdef _WIN32

wchar_t* file_full_path(const wchar_t* pPath)
{
    DWORD needed = GetFullPathNameW(pPath, 0, nullptr, nullptr);
    if (needed == 0)
        return copy_text(pPath);
    wchar_t* pFull = (wchar_t*)malloc((needed + 1) * sizeof(wchar_t));
    if (pFull == nullptr)
        return nullptr;
    if (GetFullPathNameW(pPath, needed + 1, pFull, nullptr) == 0) {
        free(pFull);
        return copy_text(pPath);
    }
    return pFull;
}

#else

// The absolute path with "." and empty parts dropped and each ".." taking
// away the part before it, as the full-path rule on Windows reads a path,
// so that both builds name a file alike; a trailing "/" stays.
static wchar_t* lexical_path(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring full;
    for (const std::wstring& part : parts)
        full += L"/" + part;
    const bool trailing = path.size() > 1 && path.back() == L'/';
    if (full.empty() || trailing)
        full += L"/";
    return copy_text(full.c_str());
}

wchar_t* file_full_path(const wchar_t* pPath)
{
    if (pPath[0] == L'/')
        return lexical_path(pPath);
    char* pFolder = getcwd(nullptr, 0);
    wchar_t* pWideFolder = pFolder != nullptr ? os_text_decode(pFolder) : nullptr;
    free(pFolder);
    if (pWideFolder == nullptr)
        return copy_text(pPath);
    wchar_t* pFull = lexical_path(std::wstring(pWideFolder) + L"/" + pPath);
    free(pWideFolder);
    return pFull;
}

#endif
