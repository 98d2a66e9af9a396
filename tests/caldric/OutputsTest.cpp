// What caldric writes beside what it reads: no output or timing file of any
// input may be another input, timing files named per input and checked with
// the frames before the first one is written, concat scripts that ffmpeg
// plays whatever the names, and the frames and counts it is asked for.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

bool shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  while (fread(buffer, 1, sizeof buffer, pipe) > 0) {
  }
  return pclose(pipe) == 0;
}

// 2 x 2, one frame for each delay (hundredths), each of a grey of its own.
Bytes timedGif(const std::vector<int>& delays) {
  GifWriter gif;
  gif.header().screen(2, 2, giftest::greyPalette(4), 1).loop(0);
  for (size_t i = 0; i < delays.size(); ++i)
    gif.gce(0, false, 0, delays[i]).image(0, 0, 2, 2, 2, Bytes(4, uint8_t(i % 4)));
  return gif.trailer().bytes();
}

nlohmann::json jsonIn(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Each case names an input that an output of an earlier input would replace
// before it is read: refused before anything is written, whatever the order.
TEST(CaldricOutputs, AnOutputOrTimingFileThatIsAnyInputIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;  // "{dir}/" before each name
    std::string victim;             // the input an output names
    std::string message;            // after "caldric: {dir}/"
  };
  const Case cases[] = {
      {{"render", "a.gif", "o/a.1.png", "-o", "o/{stem}.#.png"},
       "o/a.1.png",
       "o/a.1.png: is the input file {dir}/o/a.1.png: writing it would destroy it"},
      {{"render", "b.gif", "t.json", "-o", "{stem}.#.png", "--timing", "t.json"},
       "t.json",
       "t.json: is the input file {dir}/t.json: writing it would destroy it"},
      {{"sheet", "a.gif", "a.sheet.png", "-o", "{stem}.sheet.png"},
       "a.sheet.png",
       "a.sheet.png: is the input file {dir}/a.sheet.png: writing it would destroy it"},
      // The same file under another name: its device and inode.
      {{"render", "a.gif", "alias/a.1.png", "-o", "o/{stem}.#.png"},
       "o/a.1.png",
       "o/a.1.png: is the input file {dir}/alias/a.1.png: writing it would destroy it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    TempFolder dir;
    const Bytes gif = framesGif(2);
    dir.write("a.gif", gif);
    dir.write("b.gif", gif);
    std::filesystem::create_directory(dir / "o");
    dir.write(c.victim, gif);
    std::filesystem::create_directory_symlink(dir / "o", dir / "alias");
    const std::vector<std::string> before = filesUnder(dir.path());
    std::vector<std::string> args{c.args[0]};
    for (size_t i = 1; i < c.args.size(); ++i)
      args.push_back(c.args[i][0] == '-' ? c.args[i] : dir / c.args[i]);
    const RunResult run = caldric(args);
    EXPECT_EQ(run.exitCode, 2);
    std::string message = "caldric: " + dir / c.message;
    message.replace(message.find("{dir}"), 5, dir.path());
    EXPECT_EQ(run.firstErrLine(), message);
    EXPECT_EQ(filesUnder(dir.path()), before);
    EXPECT_EQ(readFile(dir / c.victim), std::string(gif.begin(), gif.end()));
  }
}

// Several inputs each get the timing file their placeholders name; one name
// for all of them would keep only the last input's frames, and is refused.
TEST(CaldricOutputs, TimingPlaceholdersAreFilledPerInputAndOneFileForSeveralIsRefused) {
  TempFolder dir;
  const std::string c = dir.write("c.gif", timedGif({10, 20}));
  const std::string d = dir.write("d.gif", timedGif({30, 40, 50}));
  RunResult run =
      caldric({"render", c, d, "-o", dir / "{stem}.#.png", "--timing", dir / "{stem}.json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(jsonIn(dir / "c.json")["duration_ms"], 300);
  EXPECT_EQ(jsonIn(dir / "d.json")["duration_ms"], 1200);
  EXPECT_EQ(jsonIn(dir / "d.json")["frames"][2]["file"], "d.3.png");
  EXPECT_FALSE(std::filesystem::exists(dir / "{stem}.json"));

  TempFolder other;
  const std::string e = other.write("e.gif", timedGif({10}));
  const std::string f = other.write("f.gif", timedGif({10}));
  run = caldric({"render", e, f, "-o", other / "{stem}.#.png", "--timing", other / "t.json"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.firstErrLine(), "caldric: " + other / "t.json" + ": would be written from both " +
                                    e + " and " + f +
                                    ": put {stem}, {name} or {parent} in the pattern");
  EXPECT_EQ(other.entries(), (std::vector<std::string>{"e.gif", "f.gif"}));
}

// A timing file that cannot be put in place fails the run before the first
// frame is written, as a missing -o folder does.
TEST(CaldricOutputs, TheTimingFilesPlaceIsCheckedBeforeTheFirstFrame) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", timedGif({10, 20}));
  std::filesystem::create_directories(dir / "folder.json");
  std::filesystem::create_directories(dir / "locked");
  chmod((dir / "locked").c_str(), 0555);
  Launch launch;
  TempFolder copy;
  const bool asNobody = geteuid() == 0 && runAsNobody(launch, dir, copy);
  struct Case {
    std::string timing;
    std::string message;  // after "caldric: "
    bool needsRights;     // only a user the folder's rights bind can show it
  };
  const Case cases[] = {
      {dir / "none/t.json", dir / "none/t.json: folder " + dir / "none does not exist", false},
      {dir / "folder.json", dir / "folder.json: is a folder, not a file", false},
      {dir / "locked/t.json", dir / "locked/t.json: cannot write into folder " + dir / "locked",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timing);
    if (c.needsRights && geteuid() == 0 && !asNobody) continue;
    const RunResult run = caldric({"render", gif, "-o", dir / "out.#.png", "--timing", c.timing},
                                  c.needsRights ? launch : Launch{});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.firstErrLine().substr(0, c.message.size() + 9), "caldric: " + c.message);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.1.png"));
  }
}

// Names ffmpeg would take for a protocol ("a:", "file:") or a fragment (a
// leading '#'), and a quote, play from the concat script; a name with a
// line break, which the script cannot hold, is refused before any frame.
TEST(CaldricOutputs, FfmpegPlaysConcatScriptsWhateverTheNamesAndLineBreaksAreRefused) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", timedGif({10, 25}));
  for (const std::string stem : {"#lead", "a:b", "file:x", "it's"}) {
    SCOPED_TRACE(stem);
    const std::string input = dir.write(stem + ".gif", timedGif({10, 25}));
    const RunResult run =
        caldric({"render", input, "-o", dir / "{stem}.#.png", "--timing", dir / "{stem}.ffconcat"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string quoted;  // for the shell
    for (char ch : "./" + stem + ".ffconcat") quoted += ch == '\'' ? "'\\''" : std::string(1, ch);
    EXPECT_TRUE(shell("cd '" + dir.path() +
                      "' && timeout 60 ffmpeg -nostdin -v error -safe 0 -f concat -i '" + quoted +
                      "' -fps_mode passthrough -c:v ffv1 -f matroska out.mkv 2>&1"));
    EXPECT_GT(std::filesystem::file_size(dir / "out.mkv"), 0u);
    std::filesystem::remove(dir / "out.mkv");
  }
  for (const std::string stem : {"line\nfeed", "carriage\rreturn"}) {
    const RunResult run =
        caldric({"render", gif, "-o", dir / (stem + ".#.png"), "--timing", dir / "t.ffconcat"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("holds a line break, which an .ffconcat file cannot name: use .json"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / (stem + ".1.png")));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.ffconcat"));
  }
}

// A frame past the end shows the last frame, and lasts as long as it does.
TEST(CaldricOutputs, ClampedFramesAreTimedAsTheFrameTheyShow) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", timedGif({10, 100}));
  const RunResult run = caldric(
      {"render", gif, "-o", dir / "f.#.png", "--frames", "0-3", "-q", "--timing", dir / "t.json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json timing = jsonIn(dir / "t.json");
  std::vector<int> delays;
  for (const auto& frame : timing["frames"]) delays.push_back(frame["delay_ms"]);
  EXPECT_EQ(delays, (std::vector<int>{100, 100, 1000, 1000}));
}

TEST(CaldricOutputs, BoundsAndCountsAreSaidAsWhatIsWrong) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", framesGif(2));
  struct Case {
    std::vector<std::string> option;
    std::string message;  // after "caldric: "
  };
  const Case cases[] = {
      {{"--frames", "first-99999999999"},
       gif + ": --frames: \"first-99999999999\": first-N takes a count of at most 2147483647"},
      {{"--frames", "first-3,1"},
       gif + ": --frames: \"first-3,1\": first-N stands alone, not in a list with other frames"},
      {{"-n", "abc"}, "render: -n: Value abc is not a whole number"},
      {{"--max-pixels", "9223372036854775808"},
       "render: --max-pixels: Value 9223372036854775808 not in range 0 to 9223372036854775807"},
      {{"--max-pixels", "99999999999999999999"},
       "render: --max-pixels: Value 99999999999999999999 not in range 0 to "
       "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.back());
    std::vector<std::string> args{"render", gif, "-o", dir / "f.#.png"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const RunResult run = caldric(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.firstErrLine(), "caldric: " + c.message);
    EXPECT_FALSE(std::filesystem::exists(dir / "f.1.png"));
  }
  // A timing file named ".json" is a JSON file.
  const RunResult hidden =
      caldric({"render", gif, "-o", dir / "f.#.png", "--timing", dir / ".json"});
  ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
  EXPECT_EQ(jsonIn(dir / ".json")["frames"].size(), 2u);
}

// The frames written are the ones asked for: -n 1 one file, and a frame that
// a later stepped range passes over without visiting is still written.
TEST(CaldricOutputs, CountsAndSteppedRangesWriteTheFramesAskedFor) {
  struct Case {
    std::vector<std::string> frames;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"-n", "1"}, {"f.1.png"}},
      {{"--frames", "2,1-5x2"}, {"f.1.png", "f.2.png", "f.3.png", "f.5.png"}},
      {{"--frames", "4,5-1x2"}, {"f.1.png", "f.3.png", "f.4.png", "f.5.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames.back());
    TempFolder dir;
    const std::string gif = dir.write("in.gif", framesGif(6));
    std::vector<std::string> args{"render", gif, "-o", dir / "out/f.#.png"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    std::filesystem::create_directory(dir / "out");
    const RunResult run = caldric(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesUnder(dir / "out"), c.files);
    // Each file holds its own frame, as that frame asked for alone gives it.
    for (const std::string& file : c.files) {
      const std::string frame = file.substr(2, 1);
      ASSERT_EQ(caldric({"render", gif, "-o", dir / "alone.#.png", "--frames", frame}).exitCode, 0);
      EXPECT_EQ(readFile(dir / ("out/" + file)), readFile(dir / ("alone." + frame + ".png")))
          << file;
    }
  }
}

// Two inputs whose outputs meet once ".." is resolved are a collision.
TEST(CaldricOutputs, NamesThatMeetThroughDotDotAreOneFile) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "x");
  std::filesystem::create_directories(dir / "y");
  std::filesystem::create_directories(dir / "out/x");
  std::filesystem::create_directories(dir / "out/y");
  const std::string a = dir.write("x/a.gif", framesGif(1));
  const std::string b = dir.write("y/b.gif", framesGif(2));
  const RunResult run = caldric({"render", a, b, "-o", dir / "out/{parent}/../f.#.png"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.firstErrLine(), "caldric: " + dir / "out/y/../f.#.png" +
                                    ": would be written from both " + a + " and " + b +
                                    ": put {stem}, {name} or {parent} in the pattern");
  EXPECT_TRUE(filesUnder(dir / "out").empty());
}

// -q leaves out the hint line a file's facts give; a hint no reader takes is
// wrong usage for the command, said once, however many inputs.
TEST(CaldricOutputs, QuietSaysNoHintAndABadHintIsUsageForSeveralInputs) {
  TempFolder dir;
  const std::string sample = dir.write("sample.gif", [] {
    const std::string bytes = readFile(SAMPLE_GIF);
    return Bytes(bytes.begin(), bytes.end());
  }());
  RunResult run = caldric({"render", "--compositing", "indexed", sample, "-o", dir / "f.#.png"});
  ASSERT_EQ(run.exitCode, 0);
  ASSERT_NE(run.err.find(": hint: "), std::string::npos) << run.err;
  run = caldric({"render", "--compositing", "indexed", sample, "-o", dir / "f.#.png", "-q"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  TempFolder other;
  const std::string a = other.write("a.gif", framesGif(2));
  const std::string b = other.write("b.gif", framesGif(2));
  for (const std::string command : {"render", "sheet"}) {
    SCOPED_TRACE(command);
    const std::string output = command == "render" ? "{stem}.#.png" : "{stem}.sheet.png";
    run = caldric({command, a, b, "-o", other / output, "--compositing", "browser"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.find("caldric: " + b), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: caldric " + command), std::string::npos) << run.err;
    EXPECT_EQ(other.entries(), (std::vector<std::string>{"a.gif", "b.gif"}));
  }
}

}  // namespace
