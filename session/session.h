// One card, from its lock to the mapped bridge window, shared by the tools
// of the family (vkrflash, vkrcard):
//
//   card_lock_take -> CARDLIB_Open -> CARDLIB_GetCardInfo (model check)
//   -> CARDLIB_MapWindow (sets window_base) -> CARDLIB_GetFlashInfoW
//   -> BUILD_TIME, BUILD_DATE read once each
//
// session_open runs all of it and stops at the first failure; the steps are
// also there one by one for a tool that wants less (a listing that shows
// any model without mapping it).  Nothing here prints: the record says what
// failed and how, and each tool prints its own lines.  session_close closes the card
// and releases the lock; call it on every path, whatever happened.
//
// The card goes into the process-wide card_handle (session/card.h) and its
// window into window_base: one session at a time per process.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "flash/device.h"
#include "session/lock.h"

// The two supported models; both carry the build registers.
#define MODEL_VKR_41A 0x101
#define MODEL_VKR_41B 0x102

// The step at which a session failed.
enum SessionStep {
    SESSION_STEP_NONE = 0,     // no failure
    SESSION_STEP_LOCK,         // lockResult says in use or failed; the card was not opened
    SESSION_STEP_OPEN,         // CARDLIB_Open
    SESSION_STEP_CARD_INFO,    // CARDLIB_GetCardInfo
    SESSION_STEP_MODEL,        // a model other than the two supported ones
    SESSION_STEP_MAP,          // CARDLIB_MapWindow
    SESSION_STEP_FLASH_INFO,   // CARDLIB_GetFlashInfoW
};

typedef struct CardSession {
    uint32_t index;
    CardLock lock;
    int lockResult;            // CARD_LOCK_TAKEN, CARD_LOCK_IN_USE or CARD_LOCK_FAILED
    int opened;                // the card is open in card_handle
    int mapped;                // window_base points at its bridge window

    // What failed, and the card library's status for the library steps.
    SessionStep failedStep;
    CardStatus status;

    // Filled as the steps succeed.
    int32_t model;             // after the card information
    uint32_t buildDate;        // BUILD_DATE, after the mapping
    uint32_t buildTime;        // BUILD_TIME, after the mapping
    wchar_t flashName[FLASH_INFO_NAME_CHARS];
    uint64_t flashSize;        // bytes
    // The flash behind the mapped window, which every flash operation is
    // given: after the mapping the assumed one (flash_assume, waits by
    // status reads), until a tool attaches it (flash_attach).
    FlashDevice flash;
} CardSession;

// Clears the record for card index; the first step of every use.
void session_init(CardSession* pSession, uint32_t index);

// The steps one by one, each 0 or -1 (failedStep and status then say why).
int32_t session_lock(CardSession* pSession);
int32_t session_open_card(CardSession* pSession);     // open, card information
int32_t session_check_model(CardSession* pSession);
int32_t session_map(CardSession* pSession);           // window, flash information, build registers
// The flash information alone, for a card whose window is not mapped.
int32_t session_read_flash_info(CardSession* pSession);

// All steps in order, for a tool that works on the flash: 0 or -1.
int32_t session_open(CardSession* pSession, uint32_t index);

// Closes the card if open (card_handle and window_base back to 0) and
// releases the lock if held; safe to call twice.
void session_close(CardSession* pSession);

// 1 when the session failed because another process holds the card's lock.
int session_in_use(const CardSession* pSession);

// 1 for the two supported models.
int session_model_supported(int32_t model);
// "VKR-41A", "VKR-41B", or nullptr for any other model code.
const wchar_t* session_model_name(int32_t model);

// The bridge build date of a mapped card as the report line shows it, for
// example "12/18/2026 11:30:00": the register fields as hexadecimal digits.
void session_format_build_date(const CardSession* pSession, wchar_t* pText, size_t chars);
