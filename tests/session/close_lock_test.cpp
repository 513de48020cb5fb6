// The card's lock is held until the card is closed: at its CARDLIB_Close
// the simulated card tries the lock of its own index as another run would,
// from a separate open of the lock file, and finds it taken.  Looking at
// the lock only before the open and after the close cannot tell a session
// that lets go of it early.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cardsim/test_hooks.h"
#include "session/card.h"
#include "session/lock.h"
#include "session/session.h"

namespace {

int probes = 0;
int probe_answer = -2;  // what card_lock_take answered at the last close

void probe_lock(uint32_t index)
{
    CardLock lock;
    probe_answer = card_lock_take(index, &lock);
    card_lock_release(&lock);
    probes++;
}

class CloseLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vkr-close-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VKR_LOCK_DIR", dir_.c_str(), 1);
        setenv("VKRSIM_FLASH_SIZE", "0x100000", 1);
        probes = 0;
        probe_answer = -2;
        cardsim_set_close_hook(probe_lock);
    }
    void TearDown() override
    {
        cardsim_set_close_hook(nullptr);
        unlink((dir_ + "/vkr-card-0.lock").c_str());
        rmdir(dir_.c_str());
        unsetenv("VKR_LOCK_DIR");
        unsetenv("VKRSIM_FLASH_SIZE");
    }
    std::string dir_;
};

TEST_F(CloseLockTest, TheCloseFindsTheLockStillHeld)
{
    CardSession session;
    ASSERT_EQ(session_open(&session, 0), 0);
    session_close(&session);
    EXPECT_EQ(probes, 1) << "the card was closed once";
    EXPECT_EQ(probe_answer, CARD_LOCK_IN_USE) << "the lock was let go before the card was closed";
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_TAKEN) << "and is free after it";
}

}  // namespace
