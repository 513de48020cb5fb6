// Reading an image file whole into memory, with its failures given in the
// card library's status numbering.  Nothing here knows a card.
//
// An image must be a regular file whose bytes end where its size says:
// devices, FIFOs, sockets and files that read longer or shorter than their
// size (kernel files that report size 0) are refused with
// CARD_STATUS_FILE_READ, and opening one never blocks.  The size is known
// before anything is allocated or read, so a caller can refuse a file that
// is too large without reading it: image_file_open, check size, then
// image_file_read.  image_load does the three steps with a size limit.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "image/file_reason.h"

typedef struct ImageFile {
#ifdef _WIN32
    void* pFile;   // FILE*
#else
    int fd;
#endif
    uint64_t size; // bytes, as the file system reports them
    // Why the last step failed, in words of our own, and the system's code
    // behind it (errno, or GetLastError on Windows; 0 without one).
    FileReason reason;
    long reasonCode;
} ImageFile;

// Opens the file and takes its size.  Failures: CARD_STATUS_FILE_OPEN for a
// file that cannot be opened, CARD_STATUS_FILE_READ for one that is not a
// regular file or whose size cannot be told; the file is then closed again.
CardStatus image_file_open(const wchar_t* pPath, ImageFile* pImage);

// Reads the open file's size bytes into a new heap buffer (release with
// free; a real block even for an empty file) and confirms that the file ends
// there.  Failures: CARD_STATUS_NO_MEMORY, CARD_STATUS_FILE_READ (also for a
// size beyond 32 bits); the outputs are then untouched.  Leaves the file
// open.
CardStatus image_file_read(ImageFile* pImage, uint8_t** ppBuffer, uint32_t* pLength);

// Closes the file; safe to call twice.
void image_file_close(ImageFile* pImage);

// The three steps above, for an image of at most limit bytes.  On
// IMAGE_LOADED, pBytes is a heap buffer (release with free) of length
// bytes; on IMAGE_TOO_LARGE the file, of fileSize bytes, was not read; on
// IMAGE_FAILED, status says why.  fileSize is set once the file opened.
enum ImageLoadResult { IMAGE_LOADED, IMAGE_TOO_LARGE, IMAGE_FAILED };
typedef struct ImageLoad {
    uint8_t* pBytes;
    uint32_t length;
    uint64_t fileSize;
    CardStatus status;
    FileReason reason;   // on IMAGE_FAILED, why, as ImageFile gives it
    long reasonCode;
} ImageLoad;
ImageLoadResult image_load(const wchar_t* pPath, uint64_t limit, ImageLoad* pLoad);
