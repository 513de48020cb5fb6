// The tool's entry point: declares the options, takes the card through its
// session (lock, open, model check, window, report), hands over to the
// programming passes and owns the single clean-up path.
#include "session/entry.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "args/args.h"
#include "session/interrupt.h"
#include "session/session.h"
#include "vkrflash/options.h"
#include "vkrflash/passes.h"
#include "vkrflash/report.h"

// Steps from locking the card to the end of the passes; 0 or -1.
static int32_t run_card(CardSession* pSession, uint32_t index, int32_t failsafe, const wchar_t* pPath,
                        uint8_t** ppImage, uint32_t* pImageLength)
{
    if (session_open(pSession, index) != 0) {
        vkrflash_print_failure(pSession);
        return -1;
    }
    vkrflash_print_report(pSession);
    // The flash is the assumed one of the session: vkrflash reads no CFI
    // table, and its waits count status reads.
    return write_image(&pSession->flash, failsafe, pPath, ppImage, pImageLength);
}

int wmain(int argc, wchar_t** argv)
{
#ifdef _WIN32
    // Wide text leaves as UTF-8, as on POSIX.  In the C runtime's default
    // mode a character beyond Latin-1 cannot be converted and cuts off the
    // rest of the text it is in, such as an image path in an error line.
    _setmode(_fileno(stdout), _O_U8TEXT);
#endif
    interrupt_install();

    SampleOption options[VKRFLASH_OPTION_COUNT];
    SampleArgs args;
    vkrflash_fill_arg_table(&args, options);

    uint8_t* pImage = nullptr;
    uint32_t imageLength = 0;
    CardSession session;
    session_init(&session, 0);

    int32_t result = sampleParseCommandLine(argc, argv, &args);
    if (result < 0) {
        result = -1;
    } else {
        result = run_card(&session, options[VKRFLASH_OPTION_INDEX].value.uintValue,
                          options[VKRFLASH_OPTION_FAILSAFE].value.boolValue,
                          args.pParamValue[0].pText, &pImage, &imageLength);
    }

    free(pImage);
    session_close(&session);
    sampleFreeArgs(&args);
    return result;
}
