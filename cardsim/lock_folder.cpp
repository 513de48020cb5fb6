// The lock files' folder of a build on the simulated card: /tmp, or the
// folder VKR_LOCK_DIR names, so that tests running side by side, each on
// its own simulated card 0, do not meet.  The tools that users run link
// session/lock_folder.cpp instead, which knows no such variable.
#include <stdlib.h>

#include "session/lock.h"

#ifndef _WIN32
const char* card_lock_folder(void)
{
    const char* pFolder = getenv("VKR_LOCK_DIR");
    return pFolder != nullptr && *pFolder != '\0' ? pFolder : "/tmp";
}
#endif
