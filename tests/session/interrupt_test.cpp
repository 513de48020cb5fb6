// Interruption requests held back while a step must not be cut short: each
// case runs in a child process of its own, since a request is for the
// whole process and a second one ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "session/interrupt.h"

namespace {

// Held, a request neither sets the flag nor, repeated, ends the process;
// it is seen waiting, and arrives as the first request at the release.
TEST(InterruptHoldDeathTest, ARequestWaitsUntilTheRelease)
{
    EXPECT_EXIT(
        {
            interrupt_install();
            interrupt_hold();
            raise(SIGINT);
            raise(SIGINT);
            bool held = !interrupt_requested() && interrupt_waiting();
            interrupt_release();
            exit(held && interrupt_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whichever of the two arrives second ends the process, by its signal.
bool ended_by_a_request(int status)
{
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM);
}

// Two requests held: the second ends the process only at the release.
TEST(InterruptHoldDeathTest, ASecondRequestEndsTheProcessAtTheRelease)
{
    EXPECT_EXIT(
        {
            interrupt_install();
            interrupt_hold();
            raise(SIGINT);
            raise(SIGTERM);
            bool held = interrupt_waiting() && !interrupt_requested();
            if (!held)
                exit(1);
            interrupt_release();
            exit(2);
        },
        ended_by_a_request, "");
}

// Without a request nothing is waiting, held or not.
TEST(InterruptHoldDeathTest, NothingWaitsWithoutARequest)
{
    EXPECT_EXIT(
        {
            interrupt_install();
            interrupt_hold();
            bool quiet = !interrupt_waiting();
            interrupt_release();
            exit(quiet && !interrupt_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
