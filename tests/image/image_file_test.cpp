// In-process tests of image_load for what the executables cannot show:
// the size limit checked before the read, short reads and sizes that do not
// fit the 32-bit length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cardlib/cardlib.h"
#include "image/image_file.h"

namespace {

// A sentinel that shows whether the loader wrote its outputs.
uint8_t sentinelByte;
uint8_t* const SENTINEL = &sentinelByte;

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vkr-loader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : files_)
            unlink(file.c_str());
        rmdir(dir_.c_str());
    }

    // Creates a file of the given bytes, or a sparse one of sparseSize bytes.
    std::wstring make_file(const char* pName, const std::string& bytes, off_t sparseSize = 0)
    {
        std::string path = dir_ + "/" + pName;
        files_.push_back(path);
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        if (sparseSize != 0) {
            EXPECT_EQ(ftruncate(fd, sparseSize), 0);
        }
        close(fd);
        return std::wstring(path.begin(), path.end());
    }

    std::wstring missing_path() const
    {
        std::string path = dir_ + "/missing.bin";
        return std::wstring(path.begin(), path.end());
    }

    // Loads pPath with the limit; the outputs stay at their sentinels unless
    // the image loaded.
    ImageLoadResult load(const wchar_t* pPath, uint64_t limit = UINT32_MAX)
    {
        ImageLoad image;
        ImageLoadResult result = image_load(pPath, limit, &image);
        status_ = image.status;
        fileSize_ = image.fileSize;
        if (result == IMAGE_LOADED) {
            buffer_ = image.pBytes;
            length_ = image.length;
        } else {
            EXPECT_EQ(image.pBytes, nullptr);
        }
        return result;
    }

    uint8_t* buffer_ = SENTINEL;
    uint32_t length_ = 0xA5A5A5A5u;
    CardStatus status_ = 0;
    uint64_t fileSize_ = 0;
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(LoaderTest, LoadsTheFileWholeInFileOrder)
{
    std::string bytes("\x00\x1a\r\n\xff\x12\x34", 7);
    std::wstring path = make_file("image.bin", bytes);
    ASSERT_EQ(load(path.c_str()), IMAGE_LOADED);
    ASSERT_EQ(length_, 7u);
    EXPECT_EQ(std::string((const char*)buffer_, length_), bytes);
    free(buffer_);
}

TEST_F(LoaderTest, EmptyFileGivesARealBuffer)
{
    std::wstring path = make_file("empty.bin", "");
    ASSERT_EQ(load(path.c_str()), IMAGE_LOADED);
    EXPECT_EQ(length_, 0u);
    EXPECT_NE(buffer_, nullptr);
    EXPECT_NE(buffer_, SENTINEL);
    free(buffer_);
}

TEST_F(LoaderTest, MissingFileIsAnOpenFailure)
{
    std::wstring path = missing_path();
    EXPECT_EQ(load(path.c_str()), IMAGE_FAILED);
    EXPECT_EQ(status_, CARD_STATUS_FILE_OPEN);
    EXPECT_EQ(buffer_, SENTINEL);
}

// A file above the limit is refused by its size: nothing is read or
// allocated, and its size is handed out for the message.
TEST_F(LoaderTest, FileAboveTheLimitIsRefusedUnread)
{
    std::wstring path = make_file("big.bin", "12345");
    EXPECT_EQ(load(path.c_str(), 4), IMAGE_TOO_LARGE);
    EXPECT_EQ(fileSize_, 5u);
    EXPECT_EQ(buffer_, SENTINEL);
    EXPECT_EQ(load(path.c_str(), 5), IMAGE_LOADED);
    EXPECT_EQ(length_, 5u);
    free(buffer_);
}

// A size beyond 32 bits must fail the load instead of being cut to its low
// bits (here 1 byte) and loaded as a different image.
TEST_F(LoaderTest, SizeBeyondThirtyTwoBitsIsAReadFailure)
{
    std::wstring path = make_file("huge.bin", "x", 0x100000001LL);
    EXPECT_EQ(load(path.c_str(), UINT64_MAX), IMAGE_FAILED);
    EXPECT_EQ(status_, CARD_STATUS_FILE_READ);
    EXPECT_EQ(buffer_, SENTINEL);
    EXPECT_EQ(length_, 0xA5A5A5A5u);
}

// Kernel attribute files report a whole page as their size but deliver only
// their text, so the read comes up short.
TEST_F(LoaderTest, ShortReadReleasesTheBufferAndHandsOutNothing)
{
    const wchar_t* pPath = L"/sys/kernel/mm/transparent_hugepage/enabled";
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) != 0)
        GTEST_SKIP() << "no attribute file to read short";
    EXPECT_EQ(load(pPath), IMAGE_FAILED);
    EXPECT_EQ(status_, CARD_STATUS_FILE_READ);
    EXPECT_EQ(buffer_, SENTINEL);
    EXPECT_EQ(length_, 0xA5A5A5A5u);
}

}  // namespace
