// Reads an image file whole into memory, as raw bytes.
#include "image/image_file.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "console/os_text.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

static int open_file(const wchar_t* pPath, ImageFile* pImage)
{
    pImage->pFile = _wfopen(pPath, L"rb");
    return pImage->pFile != nullptr ? 0 : -1;
}

// -1 unless the open file is a regular file; its size in *pSize.
static int regular_file_size(ImageFile* pImage, uint64_t* pSize)
{
    struct _stati64 info;
    if (_fstati64(_fileno((FILE*)pImage->pFile), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG ||
        info.st_size < 0)
        return -1;
    *pSize = (uint64_t)info.st_size;
    return 0;
}

// Exactly length bytes, then the end of the file; 0 or -1.
static int read_exactly(ImageFile* pImage, uint8_t* pBuffer, uint32_t length)
{
    FILE* pFile = (FILE*)pImage->pFile;
    if (fread(pBuffer, 1, length, pFile) != length)
        return -1;
    return fgetc(pFile) == EOF && !ferror(pFile) ? 0 : -1;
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
static int open_file(const wchar_t* pPath, ImageFile* pImage)
{
    char* pNarrow = os_text_encode(pPath);
    if (!pNarrow)
        return -1;
    pImage->fd = open(pNarrow, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    free(pNarrow);
    return pImage->fd >= 0 ? 0 : -1;
}

static int regular_file_size(ImageFile* pImage, uint64_t* pSize)
{
    struct stat info;
    if (fstat(pImage->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return -1;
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

static int read_exactly(ImageFile* pImage, uint8_t* pBuffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = read_some(pImage->fd, pBuffer + done, length - done);
        if (n <= 0)
            return -1;
        done += (uint32_t)n;
    }
    uint8_t extra;
    return read_some(pImage->fd, &extra, 1) == 0 ? 0 : -1;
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
}

CardStatus image_file_open(const wchar_t* pPath, ImageFile* pImage)
{
    clear_image_file(pImage);
    if (open_file(pPath, pImage) != 0) {
        clear_image_file(pImage);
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
    if (pImage->size > UINT32_MAX)
        return CARD_STATUS_FILE_READ;
    uint32_t length = (uint32_t)pImage->size;

    // An empty image still gets a real block, released like any other.
    uint8_t* pBuffer = (uint8_t*)malloc(length != 0 ? length : 1);
    if (!pBuffer)
        return CARD_STATUS_NO_MEMORY;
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
    if (pLoad->status != CARD_STATUS_OK)
        return IMAGE_FAILED;
    pLoad->fileSize = file.size;
    ImageLoadResult result = IMAGE_TOO_LARGE;
    if (file.size <= limit) {
        pLoad->status = image_file_read(&file, &pLoad->pBytes, &pLoad->length);
        result = pLoad->status == CARD_STATUS_OK ? IMAGE_LOADED : IMAGE_FAILED;
    }
    image_file_close(&file);
    return result;
}
