// Loading the command's file.
#include "vkrcard/command_file.h"

#include "session/card.h"
#include "vkrcard/report.h"

ImageLoadResult command_load_image(const CommandRun* pRun, const FlashRegion* pRegion, ImageLoad* pLoad)
{
    const ImageLoadResult result = image_load(pRun->pFile, pRegion->bytes, pLoad);
    if (result == IMAGE_FAILED)
        report_print(pRun->pReport, L"*** Failed to load bitstream %ls: %ls\n", pRun->pShown,
                     status_text(pLoad->status));
    return result;
}
