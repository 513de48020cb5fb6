// One card from its lock to the mapped window.
#include "session/session.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "console/console.h"
#include "flash/flash_regs.h"
#include "flash/window.h"
#include "session/card.h"
#include "session/lock.h"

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

int32_t session_read_flash_info(CardSession* pSession)
{
    FlashInfo flashInfo;
    memset(&flashInfo, 0, sizeof(flashInfo));
    CardStatus status = CARDLIB_GetFlashInfoW(card_handle, CARD_FLASH_DEVICE, &flashInfo);
    if (status != CARD_STATUS_OK)
        return fail(pSession, SESSION_STEP_FLASH_INFO, status);
    // The library's text is terminated within its field; the copy is kept
    // terminated whatever the library did.
    memcpy(pSession->flashName, flashInfo.name, sizeof(pSession->flashName));
    pSession->flashName[FLASH_INFO_NAME_CHARS - 1] = L'\0';
    pSession->flashSize = flashInfo.size;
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
    flash_assume(&pSession->flash, FLASH_WAIT_BY_POLLS);

    if (session_read_flash_info(pSession) != 0)
        return -1;

    // Time first, then date: the order of the bridge's two build registers
    // in every run's bus trace.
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

void session_format_build_date(const CardSession* pSession, wchar_t* pText, size_t chars)
{
    uint32_t t = pSession->buildTime;
    uint32_t d = pSession->buildDate;
    console_format(pText, chars, L"%02x/%02x/%04x %02x:%02x:%02x",
                   (unsigned)(d >> 24), (unsigned)((d >> 16) & 0xFFu), (unsigned)(d & 0xFFFFu),
                   (unsigned)(t >> 24), (unsigned)((t >> 16) & 0xFFu), (unsigned)((t >> 8) & 0xFFu));
}
