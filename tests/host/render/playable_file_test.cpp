// The checks a file pin's file passes before a render: a regular file the WAVE reader plays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlayableFile.h"
#include "RiffBuilder.h"

namespace audio_modules {
namespace {

// Real files, folders and a pipe are made under temporary paths, and the reasons given for
// refusing them are compared with the expected words. whyNoRegularFile judges the kind of thing at
// a path, whyUnplayable judges a file for the WAVE reader, and whyUnreadable picks the checks by
// the pin's FileReader. In all three an empty string means no objection. Each test removes what it
// made. This helper matches part of a message where the whole wording does not matter.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PlayableFile, NamesWhatIsThereWhenItIsNoRegularFile) {
    const std::string folder = temporaryPath("playable-folder");
    // mkdir fails if the path already exists, so a folder left behind stops the test here.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = folder + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = folder + "/file.wav";
    // Three bytes are no WAVE file, but they are enough for the checks that look only at the kind
    // of file, and for AnyFile, which ignores the content.
    ASSERT_TRUE(writeBytes(regular, {1, 2, 3}));

    EXPECT_TRUE(contains(whyNoRegularFile(folder), "a directory, not a regular file"));
    EXPECT_TRUE(contains(whyNoRegularFile(fifo), "a pipe (FIFO), not a regular file"));
    EXPECT_TRUE(contains(whyNoRegularFile("/dev/null"), "a character device"));
    EXPECT_EQ(whyNoRegularFile(regular), "");
    // A missing path is no objection here, as this function speaks only of things that exist;
    // whyUnplayable and whyUnreadable are the ones that report "no such file".
    EXPECT_EQ(whyNoRegularFile(folder + "/missing.wav"), "");
    // A pipe is refused before anything opens it, whatever reads the pin.
    EXPECT_EQ(whyUnreadable(fifo, FileReader::Wave), whyNoRegularFile(fifo));
    EXPECT_EQ(whyUnplayable(folder + "/missing.wav"), "no such file");
    // A reader this host does not know: a regular file that is there, whatever it holds.
    EXPECT_EQ(whyUnreadable(regular, FileReader::AnyFile), "");
    EXPECT_EQ(whyUnreadable(folder + "/missing.txt", FileReader::AnyFile), "no such file");
    EXPECT_EQ(whyUnreadable(folder, FileReader::AnyFile),
              "a directory, not a regular file: give the path of a file in it");
    EXPECT_EQ(whyUnreadable(fifo, FileReader::AnyFile),
              "a pipe (FIFO), not a regular file: the module opens a file, not a stream; write "
              "the stream to a file and give that");

    // The pipe and the file go first, because rmdir removes only an empty directory.
    unlink(fifo.c_str());
    unlink(regular.c_str());
    rmdir(folder.c_str());
}

TEST(PlayableFile, SaysWhyTheWaveReaderCannotPlayAFile) {
    // Six 16-bit samples, which make three stereo frames. The 8-bit and float rows reuse them
    // although their bytes were not written for those formats: the refusal must come from the
    // format chunk, not from the samples.
    const std::vector<int16_t> frames = {0, 1, 2, 3, 4, 5};
    const struct {
        const char* name;
        RiffBuilder file;
        const char* why;  // empty: playable
    } cases[] = {
        {"stereo16", RiffBuilder().fmt(waveFormat(1, 2, 16)).data16(frames), ""},
        {"mono24", RiffBuilder().fmt(waveFormat(1, 1, 24)).data24({1, 2, 3}), ""},
        {"eight", RiffBuilder().fmt(waveFormat(1, 2, 8)).data16(frames), "8-bit PCM"},
        {"float", RiffBuilder().fmt(waveFormat(3, 2, 32)).data16(frames), "32-bit float"},
        {"three", RiffBuilder().fmt(waveFormat(1, 3, 16)).data16(frames), "3 channels"},
        {"nofmt", RiffBuilder().data16(frames), "without its \"fmt \" chunk"},
    };
    for (const auto& test : cases) {
        const std::string path = temporaryPath(std::string("playable-") + test.name + ".wav");
        ASSERT_TRUE(test.file.write(path));
        const std::string why = whyUnreadable(path, FileReader::Wave);
        // A playable file must give exactly the empty string, which a substring test could not
        // prove, since an empty part is found in any text.
        if (*test.why == '\0') {
            EXPECT_EQ(why, "") << test.name;
        } else {
            EXPECT_TRUE(contains(why, test.why)) << test.name << ": " << why;
        }
        unlink(path.c_str());
    }
    const std::string aiff = temporaryPath("playable-aiff.wav");
    // The path ends in .wav and the chunks are those of a playable file; only the "AIFF" passed to
    // write differs, so the refusal has to come from the content and not from the extension.
    ASSERT_TRUE(RiffBuilder().fmt(waveFormat()).data16(frames).write(aiff, "AIFF"));
    EXPECT_TRUE(contains(whyUnplayable(aiff), "not a WAVE file")) << whyUnplayable(aiff);
    unlink(aiff.c_str());
}

}  // namespace
}  // namespace audio_modules
