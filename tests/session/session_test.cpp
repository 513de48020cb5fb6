// The card session against the simulated card: the values it hands out
// (each tool's lines about them are checked by its end-to-end rows),
// the step at which it stops, a foreign model opened step by step, a card
// in use told apart, and the card closed and the lock freed on every path.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cardsim/cardsim.h"
#include "flash/window.h"
#include "session/card.h"
#include "session/lock.h"
#include "session/session.h"

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vkr-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VKR_LOCK_DIR", dir_.c_str(), 1);
        unsetenv("VKRSIM_MODEL");
        unsetenv("VKRSIM_FAULTS");
        setenv("VKRSIM_FLASH_SIZE", "0x1000000", 1);
    }
    void TearDown() override
    {
        unlink((dir_ + "/vkr-card-0.lock").c_str());
        rmdir(dir_.c_str());
        unsetenv("VKR_LOCK_DIR");
        unsetenv("VKRSIM_MODEL");
        unsetenv("VKRSIM_FAULTS");
        unsetenv("VKRSIM_FLASH_SIZE");
    }
    std::string dir_;
};

TEST_F(SessionTest, OpensAndMapsTheCard)
{
    CardSession session;
    ASSERT_EQ(session_open(&session, 0), 0);
    EXPECT_NE(card_handle, 0u);
    EXPECT_NE(window_base, nullptr);
    EXPECT_EQ(session.model, MODEL_VKR_41A);
    EXPECT_EQ(session.buildDate, 0x12182026u);
    EXPECT_EQ(session.buildTime, 0x11300000u);
    EXPECT_EQ(std::wstring(session.flashName), L"VKRSIM 512Mbit");
    EXPECT_EQ(session.flashSize, 0x1000000u);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_IN_USE);

    session_close(&session);
    session_close(&session);
    EXPECT_EQ(card_handle, 0u);
    EXPECT_EQ(window_base, nullptr);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_TAKEN);
}

// A listing opens any model without mapping it; a tool that writes stops at
// the model check with the card closed by session_close.
TEST_F(SessionTest, ForeignModelOpensStepByStepButFailsTheWholeOpen)
{
    setenv("VKRSIM_MODEL", "0x100", 1);
    CardSession session;
    session_init(&session, 0);
    ASSERT_EQ(session_lock(&session), 0);
    ASSERT_EQ(session_open_card(&session), 0);
    EXPECT_EQ(session.model, 0x100);
    EXPECT_EQ(session_model_name(session.model), nullptr);
    EXPECT_EQ(std::wstring(session_model_name(MODEL_VKR_41B)), L"VKR-41B");
    EXPECT_EQ(session.mapped, 0);
    session_close(&session);

    ASSERT_EQ(session_open(&session, 0), -1);
    EXPECT_EQ(session.failedStep, SESSION_STEP_MODEL);
    EXPECT_FALSE(session_in_use(&session));
    session_close(&session);
    EXPECT_EQ(card_handle, 0u);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_TAKEN);
}

TEST_F(SessionTest, CardInUseIsToldApartAndNeverOpened)
{
    CardLock other;
    ASSERT_EQ(card_lock_take(0, &other), CARD_LOCK_TAKEN);
    CardSession session;
    EXPECT_EQ(session_open(&session, 0), -1);
    EXPECT_TRUE(session_in_use(&session));
    EXPECT_EQ(session.opened, 0);
    EXPECT_EQ(card_handle, 0u);
    session_close(&session);
    card_lock_release(&other);
}

TEST_F(SessionTest, LibraryFailureNamesItsStep)
{
    setenv("VKRSIM_FAULTS", "map", 1);
    CardSession session;
    EXPECT_EQ(session_open(&session, 0), -1);
    EXPECT_EQ(session.failedStep, SESSION_STEP_MAP);
    EXPECT_NE(session.status, CARD_STATUS_OK);
    EXPECT_EQ(session.opened, 1);
    session_close(&session);
    EXPECT_EQ(card_handle, 0u);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_TAKEN);
}

}  // namespace
