// caldric info and caldric formats.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

// 5 x 3, transparency before the first image (so 4 channels), two images.
Bytes twoImageGif() {
  GifWriter gif;
  gif.header().screen(5, 3, giftest::greyPalette(4), 1).gce(1, true, 0);
  gif.image(0, 0, 5, 3, 2, Bytes(15, 1)).image(0, 0, 1, 1, 2, {2});
  return gif.trailer().bytes();
}

Bytes noImageGif() {
  return GifWriter().header().screen(8, 8, giftest::greyPalette(4), 1).trailer().bytes();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST(CaldricInfo, DescribesEachFile) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string none = dir.write("none.gif", noImageGif());
  const RunResult run = caldric({"info", two, none});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                two + ": gif, 5 x 3, 4 channels, frames 1-2",
                                "  input/bitsperchannel: 8-bit fixed",
                                none + ": gif, no image, no frames",
                                "  input/bitsperchannel: 8-bit fixed",
                            }));
}

// The pixel limit: --max-pixels, else CALDRIC_MAX_PIXELS, else the default.
TEST(CaldricInfo, PixelLimitComesFromTheOptionThenTheEnvironment) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());  // 15 pixels
  const std::string fits = two + ": gif, 5 x 3, 4 channels, frames 1-2";
  const std::string refused =
      "caldric: " + two + ": the picture is too large: 5 x 3 pixels, more than the limit of 14 pixels";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    int exitCode;
    std::string line;  // the first line of stdout, or of stderr for a failure
  } cases[] = {
      {{"--max-pixels", "15"}, {}, 0, fits},
      {{"--max-pixels", "14"}, {}, 1, refused},
      {{"--max-pixels", "14"}, {"CALDRIC_MAX_PIXELS=0"}, 1, refused},
      {{"--max-pixels", "0"}, {"CALDRIC_MAX_PIXELS=14"}, 0, fits},
      {{}, {"CALDRIC_MAX_PIXELS=14"}, 1, refused},
      {{"--max-pixels", "-1"}, {}, 2,
       "caldric: info: --max-pixels: Value -1 not in range 0 to 9223372036854775807"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(two);
    SCOPED_TRACE(::testing::PrintToString(args));
    Launch launch;
    launch.environment = c.environment;
    const RunResult run = caldric(args, launch);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(c.exitCode == 0 ? lines(run.out).at(0) : run.firstErrLine(), c.line) << run.err;
  }
  const RunResult bomb = caldric({"render", "--max-pixels", "3", two, "--null"});
  EXPECT_EQ(bomb.exitCode, 1);
  EXPECT_EQ(bomb.err, "caldric: " + two +
                          ": the picture is too large: 5 x 3 pixels, more than the limit of 3 "
                          "pixels\n");
}

// The host library prints nothing; caldric says what it reports, one line each.
TEST(CaldricInfo, PluginsThatFailToLoadOrThatAnyoneMayChangeAreWarnedAbout) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string plugins = dir / "plugins";
  std::filesystem::create_directory(plugins);
  std::filesystem::copy_file(GIF_MODULE, plugins + "/gifReader.so");
  const std::string broken = dir.write("plugins/broken.so", Bytes{'n', 'o', 'p', 'e'});
  Launch launch;
  launch.environment = {"CALDRIC_PLUGIN_PATH=" + plugins};
  const std::string described = two + ": gif, 5 x 3, 4 channels, frames 1-2";

  RunResult run = caldric({"info", two}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(lines(run.out).at(0), described);
  EXPECT_EQ(run.err.rfind("caldric: warning: " + broken + ": cannot load plug-in: ", 0), 0u)
      << run.err;
  EXPECT_EQ(lines(run.err).size(), 1u) << run.err;

  std::filesystem::remove(broken);
  const std::string anyone = " is writable by anyone: any user can change the code it loads\n";
  chmod((plugins + "/gifReader.so").c_str(), 0666);
  run = caldric({"render", two, "--null"}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "caldric: warning: " + plugins + "/gifReader.so: the plug-in" + anyone);

  chmod((plugins + "/gifReader.so").c_str(), 0644);
  chmod(plugins.c_str(), 01777);
  run = caldric({"info", two}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(lines(run.out).at(0), described);
  EXPECT_EQ(run.err, "caldric: warning: " + plugins + ": the plug-in folder" + anyone);
}

TEST(CaldricInfo, JsonIsOneObjectPerLineWithExactlyTheDocumentedKeys) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string none = dir.write("none.gif", noImageGif());
  const RunResult run = caldric({"info", "--json", two, none});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> out = lines(run.out);
  ASSERT_EQ(out.size(), 2u);

  const nlohmann::json metadata = {{"input/bitsperchannel", "8-bit fixed"}};
  EXPECT_EQ(nlohmann::json::parse(out[0]), (nlohmann::json{{"file", two},
                                                           {"format", "gif"},
                                                           {"width", 5},
                                                           {"height", 3},
                                                           {"channels", 4},
                                                           {"first_frame", 1},
                                                           {"last_frame", 2},
                                                           {"metadata", metadata}}));
  EXPECT_EQ(nlohmann::json::parse(out[1]), (nlohmann::json{{"file", none},
                                                           {"format", "gif"},
                                                           {"width", nullptr},
                                                           {"height", nullptr},
                                                           {"channels", nullptr},
                                                           {"first_frame", 1},
                                                           {"last_frame", 0},
                                                           {"metadata", metadata}}));
}

TEST(CaldricInfo, GoesOnPastAFailingFileAndExitsOne) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string text = dir.write("notes.txt", Bytes{'h', 'i'});
  const std::string missing = dir / "missing.gif";
  const RunResult run = caldric({"info", "--json", two, missing, text, two});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lines(run.out).size(), 2u);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{
                                "caldric: " + missing + ": No such file or directory",
                                "caldric: " + text + ": not a format any plug-in reads",
                            }));
}

TEST(CaldricFormats, ListsTheGifFormatAndItsModule) {
  const RunResult run = caldric({"formats"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> gifLines;
  for (const std::string& line : lines(run.out))
    if (line.rfind("gif ", 0) == 0) gifLines.push_back(line);
  ASSERT_EQ(gifLines.size(), 1u) << run.out;
  EXPECT_NE(gifLines[0].find(" /"), std::string::npos) << gifLines[0];
  EXPECT_NE(gifLines[0].find("/lib/caldric/plugins/gifReader.so"), std::string::npos)
      << gifLines[0];
}

}  // namespace
