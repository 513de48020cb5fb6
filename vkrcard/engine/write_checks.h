// The safety checks of a write: what is checked about the image file and
// its bytes before the card is touched, and about the card's other region
// before anything is erased.  Each check is a pure function of the image
// and the survey's facts (survey.h); write_report.h prints their lines.  Each failed check is one line that names it;
// +force writes past the ones that a user may know better about, never past
// the size check, which would make the write itself go wrong.  erase runs
// the failsafe and the other region checks of the write.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "bitstream/sync.h"
#include "vkrcard/input/bitstream_facts.h"

enum WriteCheck {
    WRITE_CHECK_FAILSAFE,      // the failsafe region is the card's fallback image
    WRITE_CHECK_SIZE,          // no larger than the region (not forceable: it would spill over)
    WRITE_CHECK_FILE_FORMAT,   // a bitstream or Intel-hex file that parses (not forceable: no image is known)
    WRITE_CHECK_EMPTY,         // an empty image would only erase the region
    WRITE_CHECK_CONTAINER,     // a bitstream container file with its header
    WRITE_CHECK_TEXT,          // Intel-hex or another text encoding
    WRITE_CHECK_SYNC_WORD,     // the FPGA sync word in the first 4 KiB
    WRITE_CHECK_OTHER_REGION,  // the other region still holds a bootable image
    WRITE_CHECK_FORM,          // a raw image in the byte form of the card's images
    WRITE_CHECK_ID_CODE,       // the image for the FPGA of the other region's image
    WRITE_CHECK_CONVERSION,    // the sync word survives the conversion into the card's form (not forceable)
    WRITE_CHECK_COUNT
};

struct WriteChecks {
    bool ran[WRITE_CHECK_COUNT];
    bool failed[WRITE_CHECK_COUNT];
    uint64_t file_size;        // for the size check's line
    uint64_t image_size;       // the image's bytes, named there beside the file's when they differ
    uint32_t region_bytes;
    bool several_sync_forms;   // for the sync word check's line: more than one form, not none
    BitstreamForm image_form;  // for the form check's line
    BitstreamForm card_form;
    uint32_t image_idcode;     // for the ID code check's line
    uint32_t card_idcode;
    uint32_t sync_offset;      // for the conversion check's line
    bool erasing;              // an erase's checks: the other region check's line says what the erase would leave
};

void checks_init(WriteChecks* pChecks, uint32_t region_bytes);

// Records the outcome of one check.
void check_set(WriteChecks* pChecks, WriteCheck check, bool failed);

// The checks of the file before its bytes: the failsafe region, a header or
// records that do not parse, and an image too large for the region.
void checks_on_file(WriteChecks* pChecks, bool failsafe, bool unparsed, bool too_large);

// The checks on the image's bytes: empty, container, text and sync word,
// the last from has_sync, the outcome of the one search for the sync word
// (bitstream_find_sync_word).  An empty image fails only the empty check;
// the others need bytes.
void checks_on_image(WriteChecks* pChecks, const uint8_t* image, uint32_t length, bool has_sync);

// The other region's check: its head holds a sync word, so that the card
// keeps an image to boot while the region written has none.
void check_other_region(WriteChecks* pChecks, bool other_boots);

// The checks against the card's image, on the image as it will be written
// (a bitstream or Intel-hex file's image already in the card's form): a raw
// image in another byte form than card_form, and an image for another ID
// code than the other region's, when both identities hold one.
void checks_against_card(WriteChecks* pChecks, const BitstreamFacts* pImage, bool raw, const BitstreamFacts* pOther,
                         BitstreamForm card_form);

// The conversion check, before a bitstream or Intel-hex file's image is
// converted into card_form: swapping the bytes of each 16-bit word keeps a
// sync word whole only at an even offset; one at an odd offset would be
// split over two words, and the region would hold no sync word.
void check_conversion(WriteChecks* pChecks, const BitstreamFacts* pImage, bool raw, BitstreamForm card_form);

bool check_forceable(WriteCheck check);

// The check's name as its line shows it, and as a JSON key.
const wchar_t* check_name(WriteCheck check);
const char* check_key(WriteCheck check);

// What failed, for the check's line: path is the image file, other the
// other region's name.
void check_reason(const WriteChecks* pChecks, WriteCheck check, const wchar_t* path, const wchar_t* other,
                  wchar_t* text, size_t chars);

// True when a failed check stops the write: one that +force does not
// override, or any one without force.
bool checks_refuse(const WriteChecks* pChecks, bool force);

// The line of a failed check, without its newline: "*** Refused by ..."
// when it stops the write, "Forced past ..." when force overrides it.
#define CHECK_LINE_CHARS 1024
void check_line(const WriteChecks* pChecks, WriteCheck check, bool force, const wchar_t* path, const wchar_t* other,
                wchar_t* text, size_t chars);

// The same line for a check that failed for reason.
void check_line_for(WriteCheck check, bool force, const wchar_t* reason, wchar_t* text, size_t chars);

// The failsafe check's reason, which names no file.
const wchar_t* check_failsafe_reason(void);

// What became of the check, as the JSON document says: "passed", "refused"
// or "forced"; nullptr for one that did not run.
const char* check_outcome(const WriteChecks* pChecks, WriteCheck check, bool force);
