// The run's process-wide state: the open card.
#pragma once

#include "cardlib/cardlib.h"

extern CardHandle card_handle;  // 0 when no card is open

int wmain(int argc, wchar_t** argv);
