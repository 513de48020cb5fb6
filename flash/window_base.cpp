// The one pointer to the mapped bridge window, shared by every flash operation.
#include "flash/window.h"

volatile uint8_t* window_base = nullptr;
