// The file of verify and write, read whole as an image for a region before
// the card is opened, the same way for both.
#pragma once

#include "flash/layout.h"
#include "image/image_file.h"
#include "vkrcard/commands.h"

// image_load of the command's file with the region's size as the limit.
// IMAGE_FAILED after printing "*** Failed to load bitstream <file>: <why>";
// IMAGE_TOO_LARGE is the command's to report, each in its own words.  On
// IMAGE_LOADED the caller frees pLoad->pBytes.
ImageLoadResult command_load_image(const CommandRun* pRun, const FlashRegion* pRegion, ImageLoad* pLoad);
