// "pixmill convert A B C -o DIR/": many pictures, each output named after its picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_pixmill.h"

namespace pixmill {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunPixmill;
using test::TTempDir;
using test::WriteAll;

// Runs the pixmill command with several pictures at once and judges it by exit status, messages on
// standard error and the names left in the output folder. Each test works in its own temporary
// folder. Where the content matters, the batch output is compared byte for byte with a single run
// of the same picture.
const std::string kSmall = test::DataFile("images/chelsea151.bmp");
const std::string kOther = test::DataFile("images/coffee16.png");

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Two of the four inputs are bad, so the status is 1, yet the two good ones must still be
// converted.
TEST(Batch, ConvertsEveryGoodPictureLikeASingleRunAndReportsTheRest) {
  TTempDir dir;
  const std::string missing = dir.File("none.png");
  const std::string broken = test::DataFile("bad/png_truncated.png");
  const std::string out = dir.File("out") + "/";  // made by the batch
  const auto r = RunPixmill({"convert", kSmall, missing, kOther, broken, "-o", out, "--format", "bin", "-j", "2"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_TRUE(Contains(r.Err, missing + ": File not found")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, broken + ": ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "2 of 4 pictures failed")) << r.Err;
  EXPECT_EQ(test::TTempDir::Names(dir.File("out")), (std::vector<std::string>{"chelsea151.bin", "coffee16.bin"}));

  // The same bytes as one picture at a time.
  for (const std::string& pic : {kSmall, kOther}) {
    const std::string name = fs::path(pic).stem().string() + ".bin";
    // No --format here: the .bin ending of the output name picks the format. The file goes beside
    // out/, not into it, so the batch result is not overwritten before the comparison.
    const auto one = RunPixmill({"convert", pic, "-o", dir.File(name)});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(ReadAll(dir.File("out/" + name)), ReadAll(dir.File(name))) << name;
  }
}

// Both pictures have the stem x, so x.ans would serve for both. Keeping the whole picture name
// gives x.bmp.ans and x.png.ans.
TEST(Batch, AllGoodExitsZeroAndNamesClashesApart) {
  TTempDir dir;
  fs::create_directories(dir.File("a"));
  fs::create_directories(dir.File("b"));
  fs::copy_file(kSmall, dir.File("a/x.bmp"));
  fs::copy_file(kOther, dir.File("a/x.png"));
  const auto r = RunPixmill({"convert", dir.File("a/x.bmp"), dir.File("a/x.png"), "-o", dir.File("b")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(test::TTempDir::Names(dir.File("b")), (std::vector<std::string>{"x.bmp.ans", "x.png.ans"}));

  // The same name from two folders: the second cannot have its own output and says so.
  fs::create_directories(dir.File("c"));
  fs::copy_file(kOther, dir.File("c/x.png"));
  const auto clash = RunPixmill({"convert", dir.File("a/x.png"), dir.File("c/x.png"), "-o", dir.File("d/")});
  EXPECT_EQ(clash.Status, 1);
  EXPECT_TRUE(Contains(clash.Err, dir.File("c/x.png") + ": another picture of the batch")) << clash.Err;
  EXPECT_EQ(test::TTempDir::Names(dir.File("d")), std::vector<std::string>{"x.png.ans"});
}

TEST(Batch, NeverReplacesAPicture) {
  TTempDir dir;
  fs::copy_file(kOther, dir.File("pic.png"));
  fs::copy_file(kSmall, dir.File("cat.bmp"));
  const std::string before = ReadAll(dir.File("pic.png"));
  // Converting pic.png to PNG in its own folder would give pic.png again, so that picture is
  // refused, while cat.bmp still becomes cat.png.
  const auto r = RunPixmill({"convert", dir.File("pic.png"), dir.File("cat.bmp"), "-o", dir.Str(), "--format", "png"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "would replace the picture")) << r.Err;
  EXPECT_EQ(ReadAll(dir.File("pic.png")), before);
  EXPECT_TRUE(fs::exists(dir.File("cat.png")));
}

TEST(Batch, UsageErrors) {
  TTempDir dir;
  WriteAll(dir.File("file"), "x");
  const std::vector<std::vector<std::string>> cases = {
      {"convert", kSmall, kOther, "-o", "-"},
      {"convert", kSmall, kOther, "-o", dir.File("file")},
      {"convert", kSmall, kOther, "-o", dir.File("o/"), "--format", "gif"},
      {"convert", kSmall, "-o", dir.File("x.ans"), "--format", "bin"},
      {"convert", kSmall, kOther, "-o", dir.File("o/"), "-j", "0"},
      {"convert", kSmall, kOther, "-o", dir.File("o/"), "--xbin-font"},
  };
  for (const auto& args : cases) {
    const auto r = RunPixmill(args);
    // The shortest case has five arguments, so args[3] exists in all of them.
    EXPECT_EQ(r.Status, 2) << args[3] << " " << args.back() << "\n" << r.Err;
  }
  // The folder o/ must not appear: the arguments are refused before an output folder is made.
  EXPECT_EQ(test::TTempDir::Names(dir.Str()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace pixmill
