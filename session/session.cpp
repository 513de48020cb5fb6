// One card from its lock to the mapped window, and vkrflash's report lines.
#include "session/session.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "console/console.h"
#include "console/visible.h"
#include "flash/flash_regs.h"
#include "flash/window.h"
#include "session/card.h"
#include "session/lock.h"

#define BUILD_TEXT_CHARS 64

void session_init(CardSession* pSession, uint32_t index)
{
    memset(pSession, 0, sizeof(*pSession));
    pSession->index = index;
    pSession->lockResult = CARD_LOCK_FAILED;
#ifdef _WIN32
    pSession->lock.hMutex = nullptr;
#else
    pSession->lock.fd = -1;
#endif
}

static int32_t fail(CardSession* pSession, SessionStep step, CardStatus status)
{
    pSession->failedStep = step;
    pSession->status = status;
    return -1;
}

int32_t session_lock(CardSession* pSession)
{
    pSession->lockResult = card_lock_take(pSession->index, &pSession->lock);
    if (pSession->lockResult != CARD_LOCK_TAKEN)
        return fail(pSession, SESSION_STEP_LOCK, CARD_STATUS_OK);
    return 0;
}

int32_t session_open_card(CardSession* pSession)
{
    CardStatus status = CARDLIB_Open(pSession->index, &card_handle);
    if (status != CARD_STATUS_OK) {
        card_handle = 0;  // the out-value is not valid after a failure
        return fail(pSession, SESSION_STEP_OPEN, status);
    }
    pSession->opened = 1;

    CardInfo cardInfo;
    memset(&cardInfo, 0, sizeof(cardInfo));
    status = CARDLIB_GetCardInfo(card_handle, &cardInfo);
    if (status != CARD_STATUS_OK)
        return fail(pSession, SESSION_STEP_CARD_INFO, status);
    pSession->model = cardInfo.model;
    return 0;
}

int session_in_use(const CardSession* pSession)
{
    return pSession->failedStep == SESSION_STEP_LOCK && pSession->lockResult == CARD_LOCK_IN_USE;
}

int session_model_supported(int32_t model)
{
    return model >= MODEL_VKR_41A && model <= MODEL_VKR_41B;
}

const wchar_t* session_model_name(int32_t model)
{
    if (model == MODEL_VKR_41A)
        return L"VKR-41A";
    if (model == MODEL_VKR_41B)
        return L"VKR-41B";
    return nullptr;
}

int32_t session_check_model(CardSession* pSession)
{
    if (!session_model_supported(pSession->model))
        return fail(pSession, SESSION_STEP_MODEL, CARD_STATUS_OK);
    return 0;
}

int32_t session_map(CardSession* pSession)
{
    void* pWindow = nullptr;
    CardStatus status = CARDLIB_MapWindow(card_handle, WINDOW_INDEX, 0, WINDOW_BYTES, &pWindow);
    if (status != CARD_STATUS_OK)
        return fail(pSession, SESSION_STEP_MAP, status);
    window_base = (volatile uint8_t*)pWindow;
    pSession->mapped = 1;

    FlashInfo flashInfo;
    memset(&flashInfo, 0, sizeof(flashInfo));
    status = CARDLIB_GetFlashInfoW(card_handle, CARD_FLASH_DEVICE, &flashInfo);
    if (status != CARD_STATUS_OK)
        return fail(pSession, SESSION_STEP_FLASH_INFO, status);
    // The library's text is terminated within its field; the copy is kept
    // terminated whatever the library did.
    memcpy(pSession->flashName, flashInfo.name, sizeof(pSession->flashName));
    pSession->flashName[FLASH_INFO_NAME_CHARS - 1] = L'\0';
    pSession->flashSize = flashInfo.size;

    // Time first, then date: the order in which the bridge has always been read.
    pSession->buildTime = window_read32(BUILD_TIME);
    pSession->buildDate = window_read32(BUILD_DATE);
    return 0;
}

int32_t session_open(CardSession* pSession, uint32_t index)
{
    session_init(pSession, index);
    if (session_lock(pSession) != 0 || session_open_card(pSession) != 0 ||
        session_check_model(pSession) != 0 || session_map(pSession) != 0)
        return -1;
    return 0;
}

void session_close(CardSession* pSession)
{
    if (pSession->opened && card_handle != 0) {
        CARDLIB_Close(card_handle);
        card_handle = 0;
    }
    if (pSession->mapped)
        window_base = nullptr;  // the window went with the card
    pSession->opened = 0;
    pSession->mapped = 0;
    card_lock_release(&pSession->lock);
}

// The lock's name holds the temporary folder's path, which may hold any
// character: it is shown in its visible form.
static void print_lock_failure(const CardSession* pSession)
{
    wchar_t shown[CARD_LOCK_NAME_CHARS];
    visible_form(shown, CARD_LOCK_NAME_CHARS, pSession->lock.name);
    console_print(L"*** Failed to lock card with index %ld (%ls): %ls\n", (long)(int32_t)pSession->index, shown,
                  pSession->lock.error);
}

void session_print_failure(const CardSession* pSession)
{
    const long index = (long)(int32_t)pSession->index;
    switch (pSession->failedStep) {
    case SESSION_STEP_NONE:
        break;
    case SESSION_STEP_LOCK:
        if (session_in_use(pSession))
            console_print(L"*** Card with index %ld is in use by another program\n", index);
        else
            print_lock_failure(pSession);
        break;
    case SESSION_STEP_OPEN:
        console_print(L"*** Failed to open card with index %ld: %ls\n", index, status_text(pSession->status));
        break;
    case SESSION_STEP_CARD_INFO:
        console_print(L"*** Failed to get card info: %ls\n", status_text(pSession->status));
        break;
    case SESSION_STEP_MODEL:
        console_print(L"*** This utility must be run on one of the following models:\n\n");
        console_print(L"\to VKR-41A\n");
        console_print(L"\to VKR-41B\n");
        break;
    case SESSION_STEP_MAP:
        console_print(L"*** Failed to map window: %ls\n", status_text(pSession->status));
        break;
    case SESSION_STEP_FLASH_INFO:
        console_print(L"*** Failed to get Flash information: %ls\n", status_text(pSession->status));
        break;
    }
}

void session_format_build_date(const CardSession* pSession, wchar_t* pText, size_t chars)
{
    uint32_t t = pSession->buildTime;
    uint32_t d = pSession->buildDate;
    console_format(pText, chars, L"%02x/%02x/%04x %02x:%02x:%02x",
                   (unsigned)(d >> 24), (unsigned)((d >> 16) & 0xFFu), (unsigned)(d & 0xFFFFu),
                   (unsigned)(t >> 24), (unsigned)((t >> 16) & 0xFFu), (unsigned)((t >> 8) & 0xFFu));
}

void session_print_report(const CardSession* pSession)
{
    uint32_t t = pSession->buildTime;
    uint32_t d = pSession->buildDate;
    wchar_t text[BUILD_TEXT_CHARS];
    session_format_build_date(pSession, text, BUILD_TEXT_CHARS);
    console_print(L"Current bridge build date: %ls (0x%8.8lx_%8.8lx)\n", text, (unsigned long)d,
                  (unsigned long)t);
    unsigned long long kib = (unsigned long long)(pSession->flashSize >> 10);
    console_print(L"Flash type is %ls, %llu(0x%llx) kiB\n", pSession->flashName, kib, kib);
}
