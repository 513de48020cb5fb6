// The tool's entry point: declares the options, opens and checks the card,
// maps the bridge window, reports the build date and the flash device, hands
// over to the programming passes and owns the single clean-up path.
#include "tool/run.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "args/args.h"
#include "cardlib/cardlib.h"
#include "console/console.h"
#include "flash/flash_regs.h"
#include "flash/window.h"
#include "session/card.h"
#include "tool/options.h"
#include "tool/passes.h"

// The two supported models, VKR-41A and VKR-41B; both carry the build registers.
#define MODEL_FIRST  0x101
#define MODEL_LAST   0x102

#define BUILD_TEXT_CHARS 64

// Every supported model has the build registers, so the date is always
// shown; the model check has already refused everything else.
static void print_build_date(void)
{
    uint32_t t = window_read32(BUILD_TIME);
    uint32_t d = window_read32(BUILD_DATE);
    wchar_t text[BUILD_TEXT_CHARS];
    console_format(text, BUILD_TEXT_CHARS, L"%02x/%02x/%04x %02x:%02x:%02x",
             (unsigned)(d >> 24), (unsigned)((d >> 16) & 0xFFu), (unsigned)(d & 0xFFFFu),
             (unsigned)(t >> 24), (unsigned)((t >> 16) & 0xFFu), (unsigned)((t >> 8) & 0xFFu));
    console_print(L"Current bridge build date: %ls (0x%8.8lx_%8.8lx)\n", text, (unsigned long)d,
            (unsigned long)t);
}

// Steps from opening the card to the end of the passes; 0 or -1.
static int32_t run_card(uint32_t index, int32_t failsafe, const wchar_t* pPath,
                        uint8_t** ppImage, uint32_t* pImageLength)
{
    CardStatus status = CARDLIB_Open(index, &card_handle);
    if (status != CARD_STATUS_OK) {
        card_handle = 0;  // the out-value is not valid after a failure
        console_print(L"*** Failed to open card with index %ld: %ls\n", (long)(int32_t)index,
                status_text(status));
        return -1;
    }

    CardInfo cardInfo;
    memset(&cardInfo, 0, sizeof(cardInfo));
    status = CARDLIB_GetCardInfo(card_handle, &cardInfo);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to get card info: %ls\n", status_text(status));
        return -1;
    }
    if (cardInfo.model < MODEL_FIRST || cardInfo.model > MODEL_LAST) {
        console_print(L"*** This utility must be run on one of the following models:\n\n");
        console_print(L"\to VKR-41A\n");
        console_print(L"\to VKR-41B\n");
        return -1;
    }

    void* pWindow = nullptr;
    status = CARDLIB_MapWindow(card_handle, WINDOW_INDEX, 0, WINDOW_BYTES, &pWindow);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to map window: %ls\n", status_text(status));
        return -1;
    }
    window_base = (volatile uint8_t*)pWindow;

    FlashInfo flashInfo;
    memset(&flashInfo, 0, sizeof(flashInfo));
    status = CARDLIB_GetFlashInfoW(card_handle, CARD_FLASH_DEVICE, &flashInfo);
    if (status != CARD_STATUS_OK) {
        console_print(L"*** Failed to get Flash information: %ls\n", status_text(status));
        return -1;
    }

    print_build_date();
    unsigned long long kib = (unsigned long long)(flashInfo.size >> 10);
    console_print(L"Flash type is %ls, %llu(0x%llx) kiB\n", flashInfo.name, kib, kib);

    return write_image(failsafe, pPath, ppImage, pImageLength);
}

int wmain(int argc, wchar_t** argv)
{
#ifdef _WIN32
    // Wide text leaves as UTF-8, as on POSIX.  In the C runtime's default
    // mode a character beyond Latin-1 cannot be converted and cuts off the
    // rest of the text it is in, such as an image path in an error line.
    _setmode(_fileno(stdout), _O_U8TEXT);
#endif
    SampleOption options[VKRFLASH_OPTION_COUNT];
    SampleArgs args;
    vkrflash_fill_arg_table(&args, options);

    uint8_t* pImage = nullptr;
    uint32_t imageLength = 0;

    int32_t result = sampleParseCommandLine(argc, argv, &args);
    if (result < 0) {
        result = -1;
    } else {
        result = run_card(options[VKRFLASH_OPTION_INDEX].value.uintValue,
                          options[VKRFLASH_OPTION_FAILSAFE].value.boolValue,
                          args.pParamValue[0].pText, &pImage, &imageLength);
    }

    free(pImage);
    if (card_handle != 0) {
        CARDLIB_Close(card_handle);
        card_handle = 0;
    }
    sampleFreeArgs(&args);
    return result;
}
