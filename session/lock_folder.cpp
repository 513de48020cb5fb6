// The lock files' folder of the tools that users run: always /tmp, so that
// no setting lets one run escape another's lock.
#include "session/lock.h"

#ifndef _WIN32
const char* card_lock_folder(void)
{
    return "/tmp";
}
#endif
