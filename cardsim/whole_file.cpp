// The count of file writes, and whole-or-nothing creation of a file: write
// a temporary file, flush it, rename it into place.  The temporary name is
// the path with ".tmp" added; a leftover one from a killed run is simply
// overwritten.
#include "cardsim/whole_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cardsim/cardsim.h"
#include "cardsim/status_text.h"

#define WHOLE_FILE_CHUNK_BYTES 0x10000u
#define WHOLE_FILE_SUFFIX      ".tmp"

bool file_write_allowed(FileWrites* pWrites)
{
    return ++pWrites->done != pWrites->fail_at;
}

// Writes the bytes to an open file; false on any failure.
static bool write_bytes(FILE* file, const uint8_t* bytes, uint8_t fill, uint32_t size)
{
    uint8_t chunk[4096];
    if (!bytes) memset(chunk, fill, sizeof chunk);
    for (uint32_t done = 0; done < size;) {
        uint32_t count = size - done < sizeof chunk ? size - done : (uint32_t)sizeof chunk;
        if (fwrite(bytes ? bytes + done : chunk, 1, count, file) != count) return false;
        done += count;
    }
    return fflush(file) == 0;
}

CardStatus whole_file_create(const char* setting, const char* path, const uint8_t* bytes, uint8_t fill,
                             uint32_t size, FileWrites* pWrites)
{
    size_t length = strlen(path);
    char* temp = (char*)malloc(length + sizeof WHOLE_FILE_SUFFIX);
    if (!temp) return CARD_STATUS_NO_MEMORY;
    memcpy(temp, path, length);
    memcpy(temp + length, WHOLE_FILE_SUFFIX, sizeof WHOLE_FILE_SUFFIX);

    CardStatus status = 0;
    FILE* file = fopen(temp, "wb");
    if (!file) {
        status = status_fail(CARDSIM_STATUS_BACKING_FILE, "%s file %s could not be created: %s", setting, path,
                             strerror(errno));
    } else {
        // An injected failure reads as the full disk it stands for.
        bool allowed = file_write_allowed(pWrites);
        errno = 0;
        bool written = allowed && write_bytes(file, bytes, fill, size);
        int error = !allowed ? ENOSPC : errno ? errno : EIO;
        if (fclose(file) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            pWrites->failures++;
            status = status_fail(CARDSIM_STATUS_BACKING_FILE, "%s file %s could not be written: %s", setting, path,
                                 strerror(error));
        } else if (rename(temp, path) != 0) {
            status = status_fail(CARDSIM_STATUS_BACKING_FILE, "%s file %s could not be created: %s", setting, path,
                                 strerror(errno));
        }
        if (status) remove(temp);
    }
    free(temp);
    return status;
}
