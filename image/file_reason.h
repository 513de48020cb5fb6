// Why a file could not be opened, read or made, in fixed words of our own:
// the system's error codes (errno on POSIX, GetLastError on Windows) map to
// one reason each, so that the same cause reads the same on every platform
// and in every locale, which the C library's texts do not.
#pragma once

#include <stddef.h>
#include <wchar.h>

enum FileReason {
    FILE_REASON_NONE = 0,
    FILE_REASON_NOT_FOUND,      // no file of that name in its folder
    FILE_REASON_NO_FOLDER,      // the folder the name lies in does not exist
    FILE_REASON_NOT_A_FOLDER,   // a part of the path before the name is a file
    FILE_REASON_DENIED,         // no permission
    FILE_REASON_IS_FOLDER,      // the name is a folder
    FILE_REASON_NOT_REGULAR,    // a device, FIFO or socket
    FILE_REASON_IN_USE,         // another program holds it open (Windows' sharing violation)
    FILE_REASON_TOO_MANY_LINKS, // a loop of symbolic links
    FILE_REASON_NAME_TOO_LONG,
    FILE_REASON_BAD_NAME,       // no name the system can be given (a byte that no encoding gives)
    FILE_REASON_READ_ONLY_FS,   // the file system is mounted read-only
    FILE_REASON_NO_SPACE,
    FILE_REASON_TOO_MANY_OPEN,
    FILE_REASON_NO_MEMORY,
    FILE_REASON_IO,             // the device reported an error
    FILE_REASON_SIZE_CHANGED,   // the bytes did not end where the file's size said
    FILE_REASON_OTHER,          // any other code; the code is shown with it
};

// The reason of an errno value, and of a Windows error code.
FileReason file_reason_of_errno(int code);
FileReason file_reason_of_windows_error(unsigned long code);

// The words, in lower case: "no such file", "permission denied", ...
const wchar_t* file_reason_words(FileReason reason);

// The words of a reason, with the system's code after FILE_REASON_OTHER
// ("system error 1234"), into pText.
void file_reason_text(FileReason reason, long code, wchar_t* pText, size_t chars);

// The path as the system resolved it: pPath after the current folder when
// it is relative, as it is otherwise (also when the folder cannot be told).
// A heap copy (free it), or nullptr without memory.
wchar_t* file_full_path(const wchar_t* pPath);
