// The file layer under the reader: POSIX on Linux, the Win32 calls in the Windows build.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "File.h"
#include "RiffBuilder.h"
#include "SpecialFiles.h"

namespace audio_modules {

namespace {

const std::vector<uint8_t> TenBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(PlatformFileTest, AMissingFileDoesNotOpenAndRefusesEverything) {
    File file;
    EXPECT_FALSE(file.open(temporaryPath("no-such-file").c_str()));
    EXPECT_FALSE(file.isOpen());
    uint8_t byte = 0;
    EXPECT_EQ(file.read(&byte, 1), -1);
    EXPECT_FALSE(file.seek(0));
    EXPECT_EQ(file.position(), -1);
}

TEST(PlatformFileTest, ReadsShortOnlyAtTheEndAndZeroPastIt) {
    const std::string path = temporaryPath("ten-bytes");
    ASSERT_TRUE(writeBytes(path, TenBytes));
    File file;
    ASSERT_TRUE(file.open(path.c_str()));

    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(file.read(buffer.data(), 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
              std::vector<uint8_t>({0, 1, 2, 3}));
    EXPECT_EQ(file.position(), 4);
    EXPECT_EQ(file.read(buffer.data(), 16), 6);
    EXPECT_EQ(buffer[5], 9);
    EXPECT_EQ(file.read(buffer.data(), 16), 0);
    EXPECT_EQ(file.position(), 10);

    EXPECT_TRUE(file.seek(2));
    EXPECT_EQ(file.read(buffer.data(), 3), 3);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2], 4);

    EXPECT_TRUE(file.seek(1000));
    EXPECT_EQ(file.position(), 1000);
    EXPECT_EQ(file.read(buffer.data(), 16), 0);

    EXPECT_FALSE(file.seek(-1));
    EXPECT_EQ(file.position(), 1000);
}

TEST(PlatformFileTest, AnotherProgramMayWriteTheFileWhileItIsOpen) {
    const std::string path = temporaryPath("shared");
    ASSERT_TRUE(writeBytes(path, TenBytes));
    File file;
    ASSERT_TRUE(file.open(path.c_str()));
    {
        std::fstream writer(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(writer.is_open());
        writer.seekp(0);
        writer.write("\x41\x42", 2);
        writer.seekp(0, std::ios::end);
        writer.write("\x43", 1);
        ASSERT_TRUE(writer.good());
    }
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(file.read(buffer.data(), 16), 11);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_EQ(buffer[10], 0x43);
}

// Only a regular file opens, at once: a FIFO without a writer (whose plain open waits for one),
// a named pipe (whose reads wait for its server), a socket, a folder and a device are refused.
TEST(PlatformFileTest, OnlyARegularFileOpens) {
    SpecialFiles special;
    for (const SpecialFiles::Entry& entry : special.entries()) {
        SCOPED_TRACE(entry.what);
        File file;
        bool opened = true;
        EXPECT_TRUE(returnsWithinTenSeconds([&] { opened = file.open(entry.path.c_str()); },
                                            [&] { special.release(); }));
        EXPECT_FALSE(opened);
        EXPECT_FALSE(file.isOpen());
    }
}

}  // namespace

}  // namespace audio_modules
