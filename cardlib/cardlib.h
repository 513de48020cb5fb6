// Declarations of the card vendor's API library as both tools use it: the
// handle, the status codes, the three records and the seven operations.
// The real library is a C DLL, so everything here has C linkage.  The
// simulated card library (cardsim/) implements the same declarations.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CardHandle;   // 0 means no card is open
typedef uint32_t CardStatus;   // 0 means success

// Status codes of the tool's own, in the library's numbering so that they
// print through CARDLIB_GetStatusStringW like any card failure.
#define CARD_STATUS_OK            0u
#define CARD_STATUS_NO_MEMORY     259u  // 0x103: no memory for the image
#define CARD_STATUS_FILE_OPEN     262u  // 0x106: the image file failed to open
#define CARD_STATUS_FLASH_FAILED  263u  // 0x107: a flash erase or program failed
#define CARD_STATUS_FILE_READ     265u  // 0x109: the image file failed to seek or read

// The library's status from CARDLIB_Open for an index where no card is: an
// empty slot, which a listing passes over in silence, unlike a library that
// fails at every index for a reason of its own.
#define CARD_STATUS_NO_SUCH_CARD  0x0201u

// The tool reads only the fields named below.  The records are padded well
// beyond them because the vendor library fills whole records of its own size,
// and a record smaller than the library's would be overrun.
#define CARD_RECORD_BYTES 1024

typedef struct CardInfo {
    uint32_t reserved0[2];
    int32_t  model;                        // model code, byte offset 8
    uint8_t  reserved1[CARD_RECORD_BYTES - 12];
} CardInfo;

// Flash type name: 64 bytes of NUL-terminated wide text (32 characters of
// 16 bits on Windows; on POSIX, where wchar_t is 32 bits, 16 characters).
#define FLASH_INFO_NAME_CHARS (64 / sizeof(wchar_t))

typedef struct FlashInfo {
    wchar_t  name[FLASH_INFO_NAME_CHARS];  // byte offset 0
    uint64_t size;                         // flash size in bytes, byte offset 64
    uint8_t  reserved[CARD_RECORD_BYTES - 72];
} FlashInfo;

typedef struct FlashBlockInfo {
    uint64_t start;                        // first byte of the block, byte offset 0
    uint64_t size;                         // block size in bytes, byte offset 8
    uint8_t  reserved[CARD_RECORD_BYTES - 16];
} FlashBlockInfo;

CardStatus CARDLIB_Open(uint32_t index, CardHandle* pHandle);
CardStatus CARDLIB_GetCardInfo(CardHandle handle, CardInfo* pInfo);
CardStatus CARDLIB_MapWindow(CardHandle handle, uint32_t window, uint64_t offset, uint64_t length,
                             void** ppAddress);
CardStatus CARDLIB_GetFlashInfoW(CardHandle handle, uint32_t device, FlashInfo* pInfo);
CardStatus CARDLIB_GetFlashBlockInfo(CardHandle handle, uint32_t device, uint64_t location,
                                     FlashBlockInfo* pInfo);
// Returns NUL-terminated text owned by the library; never freed by the caller.
const wchar_t* CARDLIB_GetStatusStringW(CardStatus status, int32_t verbose);
void CARDLIB_Close(CardHandle handle);

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(CardInfo, model) == 8, "model code at byte offset 8");
static_assert(offsetof(FlashInfo, name) == 0, "flash name at byte offset 0");
static_assert(offsetof(FlashInfo, size) == 64, "flash size at byte offset 64");
static_assert(offsetof(FlashBlockInfo, start) == 0, "block start at byte offset 0");
static_assert(offsetof(FlashBlockInfo, size) == 8, "block size at byte offset 8");
#endif
