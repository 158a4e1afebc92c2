/*
 * Exercises the files a command leaves behind, on a real temporary directory. OutputFiles claims a
 * set of names in its constructor, where existing files, leftovers of an earlier run, another
 * exclusive holder or an impossible directory raise CommandFailure. Data then goes through
 * WriteFile, or through a temporary path that is not visible under its final name, and destruction
 * removes what was never committed. For that reason the tests end an object's scope before they
 * look at the disk. The PNG tests encode a frame and decode it again to compare colours.
 */
#include "base/CommandFailure.h"
#include "recording/OutputFiles.h"
#include "report/PngEncoding.h"

#include "fakes/Fakes.h"
#include "MediaReader.h"
#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace KorosCapture {
namespace {

using testing::HasSubstr;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a comparison with expected text also fails when the file is missing.
std::string Read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class OutputFilesTest : public testing::Test {
protected:
    Testing::TemporaryDirectory temporary;
};

TEST_F(OutputFilesTest, CreatesTheDirectoryAndOnlyShowsCompleteFiles)
{
    const std::filesystem::path directory = temporary.Path() / "a" / "b";
    {
        // The inner scope matters: the cleanup checked below happens when this object is
        // destroyed.
        OutputFiles files(directory, {"summary.json", "capture.mkv"}, false);
        EXPECT_TRUE(std::filesystem::is_directory(directory));
        files.WriteFile("summary.json", std::string("{}\n"));
        // The unnamed stream is closed at the end of the statement, so the bytes are on disk
        // before the next check.
        std::ofstream(files.TemporaryPath("capture.mkv")) << "half";
        EXPECT_FALSE(std::filesystem::exists(files.FinalPath("capture.mkv")));
    }
    EXPECT_EQ(Read(directory / "summary.json"), "{}\n");
    // Never committed: its temporary file went with the object.
    EXPECT_FALSE(std::filesystem::exists(directory / "capture.mkv.part"));
    EXPECT_FALSE(std::filesystem::exists(directory / "capture.mkv"));
}

TEST_F(OutputFilesTest, RefusesToOverwriteWithoutForce)
{
    std::ofstream(temporary.Path() / "events.csv") << "old";
    std::ofstream(temporary.Path() / "report.html") << "old";
    try {
        // capture.mkv does not exist, the other two do. Both must be named in one refusal, so the
        // check cannot stop at the first file it finds.
        OutputFiles files(temporary.Path(), {"capture.mkv", "events.csv", "report.html"}, false);
        FAIL() << "existing files were accepted";
    } catch (const CommandFailure& error) {
        EXPECT_THAT(error.what(), HasSubstr("events.csv"));
        EXPECT_THAT(error.what(), HasSubstr("report.html"));
        EXPECT_THAT(error.what(), HasSubstr("already exist; use --force"));
    }
    EXPECT_EQ(Read(temporary.Path() / "events.csv"), "old");

    // Force permits overwriting but deletes nothing up front: events.csv changes when it is
    // written, and report.html, which is not written, keeps its old text.
    OutputFiles files(temporary.Path(), {"capture.mkv", "events.csv", "report.html"}, true);
    files.WriteFile("events.csv", std::string("new"));
    EXPECT_EQ(Read(temporary.Path() / "events.csv"), "new");
    EXPECT_EQ(Read(temporary.Path() / "report.html"), "old");
}

TEST_F(OutputFilesTest, LeavesTheTemporariesOfAnEarlierRunAloneWithoutForce)
{
    std::ofstream(temporary.Path() / "capture.mkv.part") << "killed";
    // Gives the refusal as text. If the constructor succeeds, the word "accepted" comes back and
    // fails the substring checks of the callers.
    const auto refusal = [this](const std::string& advice) -> std::string {
        try {
            OutputFiles files(temporary.Path(), {"capture.mkv", "events.csv"}, false, OutputFiles::Access::Shared,
                              advice);
        } catch (const CommandFailure& error) {
            return error.what();
        }
        return "accepted";
    };
    EXPECT_THAT(refusal(""), HasSubstr("capture.mkv.part is left by an earlier run that did not finish; --force "
                                       "deletes it"));
    EXPECT_THAT(refusal("recover them"), HasSubstr("did not finish; recover them, --force deletes it"));
    EXPECT_EQ(Read(temporary.Path() / "capture.mkv.part"), "killed") << "the refused objects removed nothing";
    {
        // Nothing is written through this object; claiming the names with force and letting go of
        // them is enough to clear the leftover.
        OutputFiles forced(temporary.Path(), {"capture.mkv", "events.csv"}, true);
    }
    EXPECT_FALSE(std::filesystem::exists(temporary.Path() / "capture.mkv.part"));
}

TEST_F(OutputFilesTest, ExclusiveAccessShutsOutOtherCommandsUntilItEnds)
{
    // Held by pointer so that the claim can be given up in the middle of the test with reset().
    auto first = std::make_unique<OutputFiles>(temporary.Path(), std::vector<std::string>{"capture.mkv"}, false,
                                               OutputFiles::Access::Exclusive);
    try {
        // Force is set here on purpose: it overrides existing files, not another holder's claim.
        OutputFiles second(temporary.Path(), {"capture.mkv"}, true, OutputFiles::Access::Exclusive);
        FAIL() << "two commands hold one folder";
    } catch (const CommandFailure& error) {
        EXPECT_THAT(error.what(), HasSubstr("another koros-capture is writing into"));
    }
    EXPECT_NO_THROW(OutputFiles(temporary.Path(), {"other.png"}, false)) << "shared access is not shut out";
    // Once the holder is gone the same folder can be claimed again, so no lasting mark may block
    // the next command.
    first.reset();
    EXPECT_NO_THROW(OutputFiles(temporary.Path(), {"capture.mkv"}, false, OutputFiles::Access::Exclusive));
}

TEST_F(OutputFilesTest, ExplainsADirectoryThatCannotBeMade)
{
    // An ordinary file cannot have children, so creating "out" beneath it must fail. The last
    // check names the file itself as the output directory.
    std::ofstream(temporary.Path() / "plain-file") << "x";
    try {
        OutputFiles files(temporary.Path() / "plain-file" / "out", {"capture.mkv"}, false);
        FAIL() << "a directory under a file was accepted";
    } catch (const CommandFailure& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot create the output directory"));
        EXPECT_THAT(error.what(), HasSubstr("plain-file"));
    }
    EXPECT_THROW(OutputFiles(temporary.Path() / "plain-file", {"capture.mkv"}, false), CommandFailure);
}

TEST(PngEncodingTest, KeepsColoursInTheirPlaces)
{
    // B, G, R, A bytes: a blue left half and a red right half with a green bottom row.
    const auto frame = Testing::MakeFrame(10, 6, 0, [](int x, int y) {
        if (y == 5) {
            return std::array<unsigned char, 4>{0, 255, 0, 0};
        }
        return x < 5 ? std::array<unsigned char, 4>{255, 0, 0, 0} : std::array<unsigned char, 4>{0, 0, 255, 0};
    });
    const std::vector<unsigned char> png = EncodePng(*frame);
    // The signature check reads up to the fourth byte, so a shorter result has to stop the test
    // here.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    const Testing::MediaContents picture = Testing::DecodePng(png);
    ASSERT_EQ(picture.pictureWidth, 10);
    ASSERT_EQ(picture.pictureHeight, 6);
    // The decoder returns R, G, B: the blue stored as 255, 0, 0 has to read 0, 0, 255. Swapped
    // channels would turn the left half red.
    EXPECT_EQ(picture.Rgb(0, 0), (std::array<unsigned char, 3>{0, 0, 255}));
    EXPECT_EQ(picture.Rgb(9, 0), (std::array<unsigned char, 3>{255, 0, 0}));
    // Captured alpha of 0 must not turn the picture transparent or black.
    EXPECT_EQ(picture.Rgb(3, 5), (std::array<unsigned char, 3>{0, 255, 0}));
}

TEST(PngEncodingTest, RefusesFramesThatAreNotBgra)
{
    // RGB24 has three bytes per pixel, so reading it as four-byte pixels would run past the rows.
    // The encoder must refuse it and not convert it.
    const auto frame = Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_RGB24, Pellix::Conf::FrameInfo{4, 4, 1, 1});
    EXPECT_THROW(EncodePng(*frame), CommandFailure);
}

} // namespace
} // namespace KorosCapture
