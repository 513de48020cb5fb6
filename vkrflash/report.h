// vkrflash's lines about its card, as it has always printed them.
#pragma once

#include "session/session.h"

// The "*** " lines of the step at which the session failed.
void vkrflash_print_failure(const CardSession* pSession);

// The two report lines of a mapped card: the bridge build date and the
// flash type.
void vkrflash_print_report(const CardSession* pSession);
