// Fills closed standard descriptors with /dev/null.
#include "session/std_streams.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int std_streams_guard(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, since those below it are open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return -1;
        }
    }
    return 0;
}
#endif
