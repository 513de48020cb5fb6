// Reads an image file whole into memory, as raw bytes.
#include "image/image_file.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include <string>

#include "cardlib/cardlib.h"
#include "console/os_text.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <errno.h>
#include <windows.h>

static void set_reason(ImageFile* pImage, FileReason reason, long code)
{
    pImage->reason = reason;
    pImage->reasonCode = code;
}

// The system refuses to open a folder as a file with "access denied"; the
// reason is then that it is a folder, as on POSIX.
static int open_file(const wchar_t* pPath, ImageFile* pImage)
{
    pImage->pFile = _wfopen(pPath, L"rb");
    if (pImage->pFile != nullptr)
        return 0;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(pPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        set_reason(pImage, FILE_REASON_IS_FOLDER, 0);
    else
        set_reason(pImage, file_reason_of_windows_error(code), (long)code);
    return -1;
}

// -1 unless the open file is a regular file; its size in *pSize.
static int regular_file_size(ImageFile* pImage, uint64_t* pSize)
{
    struct _stati64 info;
    if (_fstati64(_fileno((FILE*)pImage->pFile), &info) != 0) {
        set_reason(pImage, file_reason_of_errno(errno), errno);
        return -1;
    }
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        set_reason(pImage, FILE_REASON_IS_FOLDER, 0);
        return -1;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG || info.st_size < 0) {
        set_reason(pImage, FILE_REASON_NOT_REGULAR, 0);
        return -1;
    }
    *pSize = (uint64_t)info.st_size;
    return 0;
}

// Exactly length bytes, then the end of the file; 0 or -1.
static int read_exactly(ImageFile* pImage, uint8_t* pBuffer, uint32_t length)
{
    FILE* pFile = (FILE*)pImage->pFile;
    if (fread(pBuffer, 1, length, pFile) != length || fgetc(pFile) != EOF || ferror(pFile)) {
        if (ferror(pFile))
            set_reason(pImage, FILE_REASON_IO, 0);
        else
            set_reason(pImage, FILE_REASON_SIZE_CHANGED, 0);
        return -1;
    }
    return 0;
}

void image_file_close(ImageFile* pImage)
{
    if (pImage->pFile != nullptr)
        fclose((FILE*)pImage->pFile);
    pImage->pFile = nullptr;
}

#else

// The path goes to open as the bytes it was decoded from (console/os_text.h),
// so that a name that is not valid text in the locale opens too; a path that
// has no such form cannot name a file.  O_NONBLOCK: a FIFO opens at once
// instead of waiting for a writer, and is then refused as not a regular file.
static void set_reason(ImageFile* pImage, FileReason reason, long code)
{
    pImage->reason = reason;
    pImage->reasonCode = code;
}

// A missing name whose folder is missing too is "no such folder", as
// Windows tells the two apart.
static FileReason missing_reason(const char* pPath)
{
    const char* pSlash = strrchr(pPath, '/');
    if (pSlash == nullptr || pSlash == pPath)
        return FILE_REASON_NOT_FOUND;
    std::string folder(pPath, (size_t)(pSlash - pPath));
    struct stat info;
    return stat(folder.c_str(), &info) != 0 && errno == ENOENT ? FILE_REASON_NO_FOLDER : FILE_REASON_NOT_FOUND;
}

static int open_file(const wchar_t* pPath, ImageFile* pImage)
{
    char* pNarrow = os_text_encode(pPath);
    if (!pNarrow) {
        set_reason(pImage, FILE_REASON_BAD_NAME, 0);
        return -1;
    }
    pImage->fd = open(pNarrow, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pImage->fd < 0) {
        const int code = errno;
        set_reason(pImage, code == ENOENT ? missing_reason(pNarrow) : file_reason_of_errno(code), code);
    }
    free(pNarrow);
    return pImage->fd >= 0 ? 0 : -1;
}

static int regular_file_size(ImageFile* pImage, uint64_t* pSize)
{
    struct stat info;
    if (fstat(pImage->fd, &info) != 0) {
        set_reason(pImage, file_reason_of_errno(errno), errno);
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        set_reason(pImage, FILE_REASON_IS_FOLDER, 0);
        return -1;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        set_reason(pImage, FILE_REASON_NOT_REGULAR, 0);
        return -1;
    }
    *pSize = (uint64_t)info.st_size;
    return 0;
}

// One read, retried when a signal interrupts it; the count read, or -1.
static ssize_t read_some(int fd, uint8_t* pBuffer, size_t count)
{
    ssize_t n;
    do {
        n = read(fd, pBuffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A read that fails names the system's reason; bytes that end before or
// after the size are a file that changed, or one that is no plain file.
static int read_exactly(ImageFile* pImage, uint8_t* pBuffer, uint32_t length)
{
    uint32_t done = 0;
    uint8_t extra;
    ssize_t n = 0;
    while (done < length && (n = read_some(pImage->fd, pBuffer + done, length - done)) > 0)
        done += (uint32_t)n;
    if (done == length)
        n = read_some(pImage->fd, &extra, 1);
    if (n < 0) {
        set_reason(pImage, file_reason_of_errno(errno), errno);
        return -1;
    }
    if (done != length || n != 0) {
        set_reason(pImage, FILE_REASON_SIZE_CHANGED, 0);
        return -1;
    }
    return 0;
}

void image_file_close(ImageFile* pImage)
{
    if (pImage->fd >= 0)
        close(pImage->fd);
    pImage->fd = -1;
}

#endif

static void clear_image_file(ImageFile* pImage)
{
#ifdef _WIN32
    pImage->pFile = nullptr;
#else
    pImage->fd = -1;
#endif
    pImage->size = 0;
    pImage->reason = FILE_REASON_NONE;
    pImage->reasonCode = 0;
}

CardStatus image_file_open(const wchar_t* pPath, ImageFile* pImage)
{
    clear_image_file(pImage);
    if (open_file(pPath, pImage) != 0) {
        const FileReason reason = pImage->reason;
        const long code = pImage->reasonCode;
        clear_image_file(pImage);
        pImage->reason = reason;
        pImage->reasonCode = code;
        return CARD_STATUS_FILE_OPEN;
    }
    if (regular_file_size(pImage, &pImage->size) != 0) {
        image_file_close(pImage);
        return CARD_STATUS_FILE_READ;
    }
    return CARD_STATUS_OK;
}

CardStatus image_file_read(ImageFile* pImage, uint8_t** ppBuffer, uint32_t* pLength)
{
    // Nothing may be allocated from a length that the 32-bit count cannot hold.
    if (pImage->size > UINT32_MAX) {
        pImage->reason = FILE_REASON_NO_MEMORY;
        return CARD_STATUS_FILE_READ;
    }
    uint32_t length = (uint32_t)pImage->size;

    // An empty image still gets a real block, released like any other.
    uint8_t* pBuffer = (uint8_t*)malloc(length != 0 ? length : 1);
    if (!pBuffer) {
        pImage->reason = FILE_REASON_NO_MEMORY;
        return CARD_STATUS_NO_MEMORY;
    }
    if (read_exactly(pImage, pBuffer, length) != 0) {
        free(pBuffer);
        return CARD_STATUS_FILE_READ;
    }
    *ppBuffer = pBuffer;
    *pLength = length;
    return CARD_STATUS_OK;
}

ImageLoadResult image_load(const wchar_t* pPath, uint64_t limit, ImageLoad* pLoad)
{
    memset(pLoad, 0, sizeof(*pLoad));
    ImageFile file;
    pLoad->status = image_file_open(pPath, &file);
    if (pLoad->status != CARD_STATUS_OK) {
        pLoad->reason = file.reason;
        pLoad->reasonCode = file.reasonCode;
        return IMAGE_FAILED;
    }
    pLoad->fileSize = file.size;
    ImageLoadResult result = IMAGE_TOO_LARGE;
    if (file.size <= limit) {
        pLoad->status = image_file_read(&file, &pLoad->pBytes, &pLoad->length);
        result = pLoad->status == CARD_STATUS_OK ? IMAGE_LOADED : IMAGE_FAILED;
        pLoad->reason = file.reason;
        pLoad->reasonCode = file.reasonCode;
    }
    image_file_close(&file);
    return result;
}
