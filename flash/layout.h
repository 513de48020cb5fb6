// The block layout of the card's flash: the two 8 MiB regions that the
// tools work on.  The failsafe region holds flash bytes 0x000000-0x7FFFFF,
// the image the card falls back to; the default region 0x800000-0xFFFFFF.
#pragma once

#define REGION_FAILSAFE_FIRST  0x000000u
#define REGION_DEFAULT_FIRST   0x800000u
#define REGION_BYTES           0x800000u
