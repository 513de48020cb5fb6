// The per-card lock on POSIX: exclusive per card index, reported in use
// without waiting, free again after release, and never taken through a
// symbolic link or a file that is not a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "session/lock.h"

namespace {

// The tests' own lock folder, so that they never meet a real run's lock.
#define LOCK_DIR_VARIABLE "VKR_LOCK_DIR"

class LockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* pOld = getenv("TMPDIR");
        hadTmpdir_ = pOld != nullptr;
        if (hadTmpdir_)
            oldTmpdir_ = pOld;
        char pattern[] = "/tmp/vkr-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv(LOCK_DIR_VARIABLE, dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unlink(path(0).c_str());
        unlink(path(1).c_str());
        unlink(path(7).c_str());
        rmdir(dir_.c_str());
        unsetenv(LOCK_DIR_VARIABLE);
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::string path(unsigned index) const { return dir_ + "/vkr-card-" + std::to_string(index) + ".lock"; }

    std::string dir_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

TEST_F(LockTest, OneHolderPerCardUntilReleased)
{
    CardLock first;
    ASSERT_EQ(card_lock_take(0, &first), CARD_LOCK_TAKEN);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_IN_USE);
    CardLock second;
    EXPECT_EQ(card_lock_take(0, &second), CARD_LOCK_IN_USE);
    card_lock_release(&second);
    EXPECT_EQ(card_lock_probe(1), CARD_LOCK_TAKEN) << "another card's lock is its own";

    card_lock_release(&first);
    card_lock_release(&first);  // a second release does nothing
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_TAKEN);

    struct stat info;
    ASSERT_EQ(stat(path(0).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u) << "other users must be able to share the lock file";
}

// The users of a machine often have temporary folders of their own (a
// per-user TMPDIR); the lock must not follow it, or two users' runs would
// both take card 0.
TEST_F(LockTest, TemporaryFolderOfTheUserDoesNotSplitTheLock)
{
    char pattern[] = "/tmp/vkr-lock-user-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("TMPDIR", pattern, 1);
    CardLock first;
    ASSERT_EQ(card_lock_take(0, &first), CARD_LOCK_TAKEN);
    setenv("TMPDIR", dir_.c_str(), 1);
    EXPECT_EQ(card_lock_probe(0), CARD_LOCK_IN_USE) << "runs with other TMPDIR settings both hold card 0";
    card_lock_release(&first);
    unlink((std::string(pattern) + "/vkr-card-0.lock").c_str());
    rmdir(pattern);
}

TEST_F(LockTest, NoLockThroughALinkOrAFifo)
{
    std::string target = dir_ + "/target";
    ASSERT_EQ(symlink(target.c_str(), path(0).c_str()), 0);
    CardLock lock;
    EXPECT_EQ(card_lock_take(0, &lock), CARD_LOCK_FAILED);
    EXPECT_NE(std::wstring(lock.name).find(L"vkr-card-0.lock"), std::wstring::npos);
    EXPECT_NE(lock.error[0], L'\0');
    card_lock_release(&lock);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";

    ASSERT_EQ(mkfifo(path(7).c_str(), 0600), 0);
    EXPECT_EQ(card_lock_take(7, &lock), CARD_LOCK_FAILED);
    EXPECT_EQ(std::wstring(lock.error), L"not a regular file");
    card_lock_release(&lock);
}

}  // namespace
