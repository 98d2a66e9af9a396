// Timing files: the exact lines of the ffmpeg concat script and of the JSON
// list written beside the frames, names relative to the timing file and
// quoted or escaped, and the format taken from the name. That ffmpeg puts
// the frames where the lines say is caldric's test (CaldricRenderTiming).

#include <Caldric/Render/Error.h>
#include <Caldric/Render/FileFacts.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "Timing.h"

using Caldric::Render::FileFacts;
using Caldric::Render::TimingFormat;
using Caldric::Render::timingFormatOf;
using Caldric::Render::writeTiming;
using rendertest::ScratchFolder;

namespace {

using Frames = std::vector<std::pair<int, std::string>>;

// The facts of a file whose frames, from its first, store these delays.
FileFacts delays(const std::vector<int>& hundredths, std::optional<int> loop = std::nullopt) {
  FileFacts facts;
  for (int delay : hundredths) {
    Caldric::Image::FrameInfo frame;
    frame.delay = delay;
    facts.frames.push_back(frame);
  }
  facts.loop = loop;
  return facts;
}

// A relative name is written "./NAME", so that ffmpeg reads no protocol or
// fragment into it.
std::string entry(const std::string& quotedName) {
  return "file './" + quotedName.substr(1) + "\noption framerate 100\n";
}

TEST(TimingFiles, FfconcatGivesEachFileItsDelayAndNamesTheLastOnceMore) {
  ScratchFolder dir;
  const Frames frames = {{1, dir / "f.1.png"}, {2, dir / "f.2.png"}, {3, dir / "f.3.png"}};
  writeTiming(dir / "t.ffconcat", frames, delays({10, 3, 100}), 1);
  EXPECT_EQ(dir.read("t.ffconcat"), "ffconcat version 1.0\n" + entry("'f.1.png'") +
                                        "duration 0.100\n" + entry("'f.2.png'") +
                                        "duration 0.030\n" + entry("'f.3.png'") +
                                        "duration 1.000\n" + entry("'f.3.png'"));
}

TEST(TimingFiles, DelaysAreTheFramesOwnInTheOrderShown) {
  struct Case {
    Frames frames;
    int firstFrame;
    std::vector<std::string> durations;
  };
  const Case cases[] = {
      {{{3, "c.png"}, {1, "a.png"}}, 1, {"0.250", "0.070"}},
      {{{2, "b.png"}, {2, "b2.png"}}, 1, {"655.350", "655.350"}},
      {{{0, "z.png"}, {2, "b.png"}}, 0, {"0.070", "0.250"}},  // a file starting at frame 0
      // Frames it does not hold show its last or first, as long.
      {{{9, "past.png"}, {-1, "before.png"}}, 1, {"0.250", "0.070"}},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    Frames frames;
    std::string expected = "ffconcat version 1.0\n";
    for (size_t i = 0; i < c.frames.size(); ++i) {
      frames.push_back({c.frames[i].first, dir / c.frames[i].second});
      expected += entry("'" + c.frames[i].second + "'") + "duration " + c.durations[i] + "\n";
    }
    expected += entry("'" + c.frames.back().second + "'");
    writeTiming(dir / "t.ffconcat", frames, delays({7, 65535, 25}), c.firstFrame);
    EXPECT_EQ(dir.read("t.ffconcat"), expected) << c.frames.front().second;
  }
}

TEST(TimingFiles, NamesAreRelativeToTheTimingFilesFolderAndQuoted) {
  struct Case {
    std::string file;  // under the folder
    std::string named;
  };
  const Case cases[] = {
      {"frames/f.png", "'frames/f.png'"},
      {"other/../f.png", "'f.png'"},
      {"it's.png", "'it'\\''s.png'"},
      {"a b#%.png", "'a b#%.png'"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    writeTiming(dir / "t.ffconcat", {{1, dir / c.file}}, delays({4}), 1);
    EXPECT_EQ(dir.read("t.ffconcat"),
              "ffconcat version 1.0\n" + entry(c.named) + "duration 0.040\n" + entry(c.named));
  }
  // A timing file in a folder of its own names the frames from there.
  ScratchFolder dir;
  std::filesystem::create_directory(dir / "timing");
  writeTiming(dir / "timing/t.ffconcat", {{1, dir / "f.png"}}, delays({4}), 1);
  EXPECT_EQ(dir.read("timing/t.ffconcat"), "ffconcat version 1.0\n" + entry("'../f.png'") +
                                               "duration 0.040\n" + entry("'../f.png'"));
}

TEST(TimingFiles, JsonListsFramesFilesDelaysTheLoopAndTheDuration) {
  ScratchFolder dir;
  writeTiming(dir / "t.json", {{2, dir / "g.2.png"}, {3, dir / "g.3.png"}}, delays({10, 25, 3}, 0),
              1);
  EXPECT_EQ(dir.read("t.json"),
            "{\n  \"loop\": 0,\n  \"duration_ms\": 280,\n  \"frames\": [\n"
            "    {\"frame\": 2, \"file\": \"g.2.png\", \"delay_ms\": 250},\n"
            "    {\"frame\": 3, \"file\": \"g.3.png\", \"delay_ms\": 30}\n  ]\n}\n");

  // No loop stored is null; names keep their bytes, escaped where JSON must.
  writeTiming(dir / "u.JSON", {{1, dir / "q\"b\\s\tt\xc3\xa9.png"}}, delays({5}), 1);
  EXPECT_EQ(dir.read("u.JSON"),
            "{\n  \"loop\": null,\n  \"duration_ms\": 50,\n  \"frames\": [\n"
            "    {\"frame\": 1, \"file\": \"q\\\"b\\\\s\\u0009t\xc3\xa9.png\", \"delay_ms\": 50}"
            "\n  ]\n}\n");
}

TEST(TimingFiles, TheFormatComesFromTheNameAndAnyOtherIsRefused) {
  EXPECT_EQ(timingFormatOf("a/t.ffconcat"), TimingFormat::ffconcat);
  EXPECT_EQ(timingFormatOf("T.FFCONCAT"), TimingFormat::ffconcat);
  EXPECT_EQ(timingFormatOf("t.json"), TimingFormat::json);
  EXPECT_EQ(timingFormatOf("a/.json"), TimingFormat::json);
  EXPECT_EQ(timingFormatOf(".FFCONCAT"), TimingFormat::ffconcat);
  for (const std::string path : {"t.txt", "t", "json", "t.json/x"}) {
    SCOPED_TRACE(path);
    try {
      timingFormatOf(path);
      ADD_FAILURE() << "accepted";
    } catch (const Caldric::Render::UsageError& e) {
      EXPECT_EQ(std::string(e.what()),
                path + ": cannot tell the timing format: name it .ffconcat or .json");
    }
  }
  // Refused before anything is written.
  ScratchFolder dir;
  EXPECT_THROW(writeTiming(dir / "t.txt", {{1, dir / "f.png"}}, delays({1}), 1),
               Caldric::Render::UsageError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TimingFiles, FfconcatRefusesNamesWithLineBreaksAndJsonTakesThem) {
  for (const std::string name : {"a\nb.png", "a\rb.png"}) {
    EXPECT_THROW(Caldric::Render::checkTimedName("t.ffconcat", name), Caldric::Render::UsageError);
    EXPECT_NO_THROW(Caldric::Render::checkTimedName("t.json", name));
  }
  for (const std::string name : {"#a.png", "a:b.png", "file:x.png", "it's.png"})
    EXPECT_NO_THROW(Caldric::Render::checkTimedName("t.ffconcat", name)) << name;
}

TEST(TimingFiles, AMissingFolderIsAFileErrorNamingTheTimingFile) {
  ScratchFolder dir;
  const std::string path = dir / "none/t.json";
  try {
    writeTiming(path, {{1, dir / "f.png"}}, delays({1}), 1);
    ADD_FAILURE() << "written";
  } catch (const Caldric::Render::FileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
  }
}

}  // namespace
