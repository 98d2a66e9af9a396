// caldric info and caldric formats.

#include <gtest/gtest.h>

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
                                "  hint: frames may differ under --compositing standard",
                                none + ": gif, no image, no frames",
                                "  input/bitsperchannel: 8-bit fixed",
                            }));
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
  const nlohmann::json suggesting = {{"input/bitsperchannel", "8-bit fixed"},
                                     {"suggest/compositing", "standard"}};
  const nlohmann::json hints = {{"compositing", "indexed"}};
  EXPECT_EQ(nlohmann::json::parse(out[0]), (nlohmann::json{{"file", two},
                                                           {"format", "gif"},
                                                           {"width", 5},
                                                           {"height", 3},
                                                           {"channels", 4},
                                                           {"first_frame", 1},
                                                           {"last_frame", 2},
                                                           {"hints", hints},
                                                           {"metadata", suggesting}}));
  EXPECT_EQ(nlohmann::json::parse(out[1]), (nlohmann::json{{"file", none},
                                                           {"format", "gif"},
                                                           {"width", nullptr},
                                                           {"height", nullptr},
                                                           {"channels", nullptr},
                                                           {"first_frame", 1},
                                                           {"last_frame", 0},
                                                           {"hints", hints},
                                                           {"metadata", metadata}}));
}

// --compositing is passed to the reader as the hint of that name: the JSON
// names the model used, the standard model suggests nothing, and a value no
// reader takes is wrong usage before any file is read.
TEST(CaldricInfo, CompositingIsTheReadersHint) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const RunResult standard = caldric({"info", "--compositing", "standard", two});
  ASSERT_EQ(standard.exitCode, 0) << standard.err;
  EXPECT_EQ(lines(standard.out), (std::vector<std::string>{
                                     two + ": gif, 5 x 3, 4 channels, frames 1-2",
                                     "  input/bitsperchannel: 8-bit fixed",
                                 }));
  const RunResult json = caldric({"info", "--json", "--compositing", "standard", two});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["hints"],
            (nlohmann::json{{"compositing", "standard"}}));

  const RunResult wrong = caldric({"info", "--compositing", "browser", two, dir / "missing.gif"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(lines(wrong.err)[0],
            "caldric: info: the hint \"compositing\" takes indexed, standard, not \"browser\"");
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
  EXPECT_NE(run.out.find("\n  --compositing indexed|standard: "), std::string::npos) << run.out;
}

}  // namespace
