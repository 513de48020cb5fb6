// Hooks through which a test sees a moment that only the simulated card
// sees.  The tools never set them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called by CARDLIB_Close with the card's index, before anything of the
// card is closed, for a test to look at the world as the close finds it
// (for example, whether the card's lock is still held).
typedef void (*CardsimCloseHook)(uint32_t index);

// Sets the hook of every later CARDLIB_Close; null (the default) for none.
void cardsim_set_close_hook(CardsimCloseHook hook);

#ifdef __cplusplus
}  // extern "C"
#endif
