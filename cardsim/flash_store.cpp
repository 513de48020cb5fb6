// The flash contents store: inverted bytes in memory, a backing file kept
// up to date by write-through.  File access is plain stdio.
#include "cardsim/flash_store.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cardsim/cardsim.h"
#include "cardsim/status_text.h"
#include "cardsim/whole_file.h"

#define STORE_CHUNK_BYTES  0x10000u  // file reads and writes go in chunks of this size
#define STORE_PAGE_BYTES   4096u     // a memory page: an erased page is not copied in
#define STORE_MESSAGE_CHARS 600u

static bool chunk_is_erased(const uint8_t* inverted, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++)
        if (inverted[i]) return false;
    return true;
}

// Copies `count` stored bytes out as flash bytes, eight at a time.
static void copy_uninverted(uint8_t* out, const uint8_t* inverted, uint32_t count)
{
    uint32_t i = 0;
    for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
        uint64_t bytes;
        memcpy(&bytes, inverted + i, sizeof bytes);
        bytes = ~bytes;
        memcpy(out + i, &bytes, sizeof bytes);
    }
    for (; i < count; i++) out[i] = (uint8_t)(inverted[i] ^ 0xFF);
}

// Marks the granules of [start, start + length) as holding programmed bytes.
static void mark_touched(FlashStore* pStore, uint32_t start, uint32_t length)
{
    uint32_t first = start >> STORE_GRANULE_SHIFT;
    uint32_t last = (start + length - 1) >> STORE_GRANULE_SHIFT;
    memset(pStore->touched + first, 1, last - first + 1);
}

// Reads an existing file of the right size into the (erased) store.
static CardStatus load_file(FlashStore* pStore, uint8_t* chunk)
{
    if (fseek(pStore->file, 0, SEEK_END) != 0)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_FLASH file %s could not be read", pStore->path);
    long length = ftell(pStore->file);
    if (length != (long)pStore->size)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_FLASH file %s has %ld bytes, expected %lu",
                           pStore->path, length, (unsigned long)pStore->size);
    rewind(pStore->file);
    for (uint32_t done = 0; done < pStore->size; done += STORE_CHUNK_BYTES) {
        uint32_t count = pStore->size - done < STORE_CHUNK_BYTES ? pStore->size - done : STORE_CHUNK_BYTES;
        if (fread(chunk, 1, count, pStore->file) != count)
            return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_FLASH file %s could not be read", pStore->path);
        for (uint32_t i = 0; i < count; i++) chunk[i] ^= 0xFF;
        for (uint32_t page = 0; page < count; page += STORE_PAGE_BYTES) {
            uint32_t page_length = count - page < STORE_PAGE_BYTES ? count - page : STORE_PAGE_BYTES;
            if (chunk_is_erased(chunk + page, page_length)) continue;
            memcpy(pStore->inverted + done + page, chunk + page, page_length);
            mark_touched(pStore, done + page, page_length);
        }
    }
    return 0;
}

static CardStatus open_file(FlashStore* pStore)
{
    pStore->file = fopen(pStore->path, "r+b");
    bool created = false;
    if (!pStore->file && errno == ENOENT) {
        CardStatus status =
            whole_file_create("VKRSIM_FLASH", pStore->path, nullptr, 0xFF, pStore->size, pStore->writes);
        if (status) return status;
        created = true;
        pStore->file = fopen(pStore->path, "r+b");
    }
    if (!pStore->file)
        return status_fail(CARDSIM_STATUS_BACKING_FILE, "VKRSIM_FLASH file %s could not be opened: %s", pStore->path,
                           strerror(errno));
    if (created) return 0;  // erased, as the store in memory is: nothing to load
    uint8_t* chunk = (uint8_t*)malloc(STORE_CHUNK_BYTES);
    if (!chunk) return CARD_STATUS_NO_MEMORY;
    CardStatus status = load_file(pStore, chunk);
    free(chunk);
    return status;
}

CardStatus flash_store_open(FlashStore* pStore, uint32_t size, const char* path, size_t path_length,
                            FileWrites* pWrites)
{
    memset(pStore, 0, sizeof *pStore);
    pStore->size = size;
    pStore->writes = pWrites;
    pStore->inverted = (uint8_t*)calloc(size, 1);
    pStore->touched = (uint8_t*)calloc((size >> STORE_GRANULE_SHIFT) + 1, 1);
    if (!pStore->inverted || !pStore->touched) {
        flash_store_close(pStore);
        return CARD_STATUS_NO_MEMORY;
    }
    if (!path || path_length == 0) return 0;
    pStore->path = (char*)malloc(path_length + 1);
    if (!pStore->path) {
        flash_store_close(pStore);
        return CARD_STATUS_NO_MEMORY;
    }
    memcpy(pStore->path, path, path_length);
    pStore->path[path_length] = '\0';
    CardStatus status = open_file(pStore);
    if (status) flash_store_close(pStore);
    return status;
}

void flash_store_close(FlashStore* pStore)
{
    if (pStore->file) fclose(pStore->file);
    free(pStore->path);
    free(pStore->inverted);
    free(pStore->touched);
    memset(pStore, 0, sizeof *pStore);
}

bool flash_store_erase(FlashStore* pStore, uint32_t start, uint32_t length)
{
    // Clearing only granules that hold programmed bytes keeps erased memory
    // unresident.  A granule only partly in the range keeps its mark.
    uint32_t end = start + length;
    for (uint32_t at = start; at < end;) {
        uint32_t granule = at >> STORE_GRANULE_SHIFT;
        uint32_t granule_start = granule << STORE_GRANULE_SHIFT;
        uint32_t granule_end = end - granule_start < STORE_GRANULE_BYTES ? end : granule_start + STORE_GRANULE_BYTES;
        if (pStore->touched[granule]) {
            memset(pStore->inverted + at, 0, granule_end - at);
            if (at == granule_start && granule_end - granule_start == STORE_GRANULE_BYTES) pStore->touched[granule] = 0;
        }
        at = granule_end;
    }
    return flash_store_write_through(pStore, start, length);
}

void flash_store_read(const FlashStore* pStore, uint32_t start, uint8_t* pOut, uint32_t count)
{
    copy_uninverted(pOut, pStore->inverted + start, count);
}

void flash_store_program(FlashStore* pStore, uint32_t start, const uint8_t* bytes, uint32_t count)
{
    // Eight bytes at a time: a commit is usually a whole granule.
    uint8_t* stored = pStore->inverted + start;
    uint32_t i = 0;
    for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
        uint64_t old_bytes, new_bytes;
        memcpy(&old_bytes, stored + i, sizeof old_bytes);
        memcpy(&new_bytes, bytes + i, sizeof new_bytes);
        old_bytes |= ~new_bytes;
        memcpy(stored + i, &old_bytes, sizeof old_bytes);
    }
    for (; i < count; i++) stored[i] |= (uint8_t)~bytes[i];
    if (count) mark_touched(pStore, start, count);
}

bool flash_store_write_through(FlashStore* pStore, uint32_t start, uint32_t length)
{
    if (!pStore->file) return true;
    if (pStore->failed) return false;
    uint8_t chunk[STORE_PAGE_BYTES];
    bool allowed = file_write_allowed(pStore->writes);
    errno = 0;
    bool ok = allowed && fseek(pStore->file, (long)start, SEEK_SET) == 0;
    for (uint32_t done = 0; ok && done < length; done += STORE_PAGE_BYTES) {
        uint32_t count = length - done < STORE_PAGE_BYTES ? length - done : STORE_PAGE_BYTES;
        copy_uninverted(chunk, pStore->inverted + start + done, count);
        ok = fwrite(chunk, 1, count, pStore->file) == count;
    }
    if (ok && fflush(pStore->file) == 0) return true;
    // One line, then the store stays failed: the file no longer holds the
    // flash, and the device reports that in the status of every operation.
    // The text is kept for the card's later operations, which fail with it.
    int error = !allowed ? ENOSPC : errno ? errno : EIO;
    pStore->failed = true;
    pStore->writes->failures++;
    char text[STORE_MESSAGE_CHARS];
    snprintf(text, sizeof text, "VKRSIM_FLASH file %s could not be written at 0x%lx: %s", pStore->path,
             (unsigned long)start, strerror(error));
    fprintf(stderr, "vkrsim: %s\n", text);
    status_fail(CARDSIM_STATUS_BACKING_FILE, "%s", text);
    return false;
}
