// The file of verify and write, read whole and recognised before the card
// is opened, the same way for both: a bitstream file by its header, an
// Intel-hex file by its content (text lines that start with ':'), anything
// else as a raw image; never by its name.  The image for the region comes
// out in the file's own byte form; once the card's form is known, a
// bitstream or Intel-hex file's image is converted into it.
#pragma once

#include <stdint.h>

#include "flash/layout.h"
#include "vkrcard/input/bitstream_facts.h"
#include "vkrcard/commands/commands.h"

enum FileFormat {
    FILE_FORMAT_RAW,   // written as it is, the bytes vkrflash would write
    FILE_FORMAT_BIT,   // a bitstream file: its payload
    FILE_FORMAT_MCS,   // Intel-hex text: the chosen region's data
};

struct InputImage {
    FileFormat format;
    uint8_t* pBytes;         // the region's image (free it), with room for length + 1 bytes; or nullptr
    uint32_t length;
    uint64_t fileSize;
    uint64_t imageSize;      // the image's bytes (a bitstream file's payload), the file's when not read
    bool tooLarge;           // the image would not fit the region, and was not kept
    BitstreamFacts facts;    // of the image as it now is
};

// A file that may hold Intel-hex text for a region is read up to this size;
// a larger one is refused by its size before it is read.
#define INPUT_FILE_LIMIT 0x4000000u

// Loads and recognises the file for pRegion, printing the line that says
// what the file holds (a bitstream file's design, part, date and time; an
// Intel-hex file's image for the region, and a line when it held data for
// the other region too).  VKRCARD_EXIT_OK with the image loaded, or with
// tooLarge; VKRCARD_EXIT_FAILED after "*** Failed to load bitstream <file>:
// <why>"; VKRCARD_EXIT_REFUSED after the line of a header or record fault,
// or of an Intel-hex file with no data for the region.
int32_t input_load_image(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage);

// input_load_image for inspect: an Intel-hex file's data for the other
// region is named as what inspect shows with the other +failsafe.
int32_t input_inspect_image(const CommandRun* pRun, const FlashRegion* pRegion, InputImage* pImage);

void input_free_image(InputImage* pImage);

// The file's facts line: "<file>: sync word <form> at offset 0x…; <identity>",
// and the document's "bitstream" entry.  Nothing without one sync form.
void input_print_facts(const CommandRun* pRun, const InputImage* pImage);

// The card's form: that of the other region's image, the one the card boots
// as its fallback; the image's own form when the other region holds none.
BitstreamForm input_card_form(const InputImage* pImage, const BitstreamFacts* pOther);

// Converts a bitstream or Intel-hex file's image into the form, with one
// line naming the transform, and takes its facts again; a raw image is left
// as it is.  True when it converted.
bool input_convert_image(const CommandRun* pRun, InputImage* pImage, BitstreamForm form);
