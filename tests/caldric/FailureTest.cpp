// Every way caldric can fail: one line on stderr, "caldric: <file>: <what went
// wrong>", exit 1 for a file or an output, 2 for wrong usage (followed by the
// usage text), and no output file left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

Bytes threeFrameGif() {
  GifWriter gif;
  gif.header().screen(2, 2, giftest::greyPalette(4), 1);
  // The first pixel is the frame's number from 0, so the three frames differ. Each index stays
  // below 4, the size of the palette. Cases that give no --frames rely on the count of three in
  // their messages.
  for (int i = 0; i < 3; ++i) gif.image(0, 0, 2, 2, 2, {uint8_t(i), 1, 2, 3});
  return gif.trailer().bytes();
}

Bytes noImageGif() {
  // A well-formed file that ends right after its screen: it is recognised as a GIF and opened, and
  // fails for having no image.
  return GifWriter().header().screen(8, 8, giftest::greyPalette(4), 1).trailer().bytes();
}

Bytes zeroWideGif() {
  GifWriter gif;
  // The file does hold an image, so the run has to fail on the width of 0 and not with "holds no
  // image".
  gif.header().screen(0, 2, giftest::greyPalette(4), 1).image(0, 0, 1, 1, 2, {1});
  return gif.trailer().bytes();
}

// A logical screen of 2^31 pixels or more, more than the reader will hold;
// not square, so that width and height cannot trade places unnoticed.
Bytes hugeGif() {
  // 60000 x 40000 is 2400000000, above 2147483647, while each side still fits the 16-bit fields of
  // a GIF screen.
  return GifWriter().header().screen(60000, 40000, giftest::greyPalette(4), 1).trailer().bytes();
}

// A few bytes declaring 16384 x 12000 pixels, past the default pixel limit.
Bytes bombGif() {
  // 196608000 pixels, above the default limit of 178956970 but below 2^31. There is no image in
  // the file, yet the expected message is about the size, so the size has to be judged first.
  return GifWriter().header().screen(16384, 12000, giftest::greyPalette(4), 1).trailer().bytes();
}

// A folder holding one input of every kind; a failing run must leave it as it was.
class Inputs {
 public:
  // The entries are named for the way they fail. in.1.png holds GIF data under the name that
  // in.#.png gives frame 1, and taken.png is a folder where an output file would go.
  Inputs() {
    dir.write("good.gif", threeFrameGif());
    dir.write("empty.gif", noImageGif());
    dir.write("zero.gif", zeroWideGif());
    dir.write("huge.gif", hugeGif());
    dir.write("bomb.gif", bombGif());
    dir.write("text.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // Inputs named like outputs: one by its name, one by a hard link.
    dir.write("in.1.png", threeFrameGif());
    // A hard link shares the file but not the path, so comparing names or following symbolic links
    // would not show that writing linked.png destroys good.gif.
    std::filesystem::create_hard_link(dir / "good.gif", dir / "linked.png");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "taken.png");
    // Has to come last, once every entry exists. It records names, not contents, and includes
    // hidden ones, so a leftover temporary file shows up as a difference.
    before = dir.entries();
  }

  std::string expand(std::string text) const {
    // Replaces every "{dir}", not the first one alone: several messages name the folder twice.
    // Text without it comes back unchanged.
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
      text.replace(at, 5, dir.path());
    return text;
  }

  TempFolder dir;
  std::vector<std::string> before;
};

struct FailureCase {
  std::vector<std::string> args;  // "{dir}" stands for the inputs' folder
  int exitCode;
  std::string message;                        // the first line of stderr
  // Has a default so that the cases that need no variable can leave it out.
  std::vector<std::string> environment = {};  // "NAME=value" for the run
};

// Runs one case in a fresh set of inputs and checks everything a failure promises: exit code,
// first line, silent stdout, what follows on stderr, and an unchanged folder. Sharing the inputs
// between cases would let one case's leftovers fail the next.
void expectFailure(const FailureCase& c) {
  Inputs inputs;
  std::vector<std::string> args;
  std::string shown;
  for (const std::string& a : c.args) {
    args.push_back(inputs.expand(a));
    // Keeps "{dir}" unexpanded, so a failed check names the case as it is written in the table and
    // not by a temporary path.
    shown += " " + a;
  }
  SCOPED_TRACE("caldric" + shown);
  Launch launch;
  launch.environment = c.environment;
  const RunResult run = caldric(args, launch);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.firstErrLine(), inputs.expand(c.message));
  EXPECT_EQ(run.out, "");
  if (c.exitCode == 2) {
    // The newline in front makes the usage text start a line of its own after the message.
    EXPECT_NE(run.err.find("\nusage: caldric"), std::string::npos) << run.err;
  } else {
    // The first newline has to be the last character, which means exactly one finished line. An
    // empty stderr would also pass here, with npos on both sides, but it has already failed the
    // check of the first line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
  }
  EXPECT_EQ(inputs.dir.entries(), inputs.before) << "something was written";
}

TEST(CaldricFailure, UnreadableInputsAreFileErrors) {
  // The limit cases use CALDRIC_MAX_PIXELS in three ways. 0 lifts the default limit, but
  // 2147483647 remains, and huge.gif is over that too. 3 is one less than the 4 pixels of
  // good.gif. "4 pixels" is refused as a whole and not read as 4, and this counts as a file error
  // with exit code 1.
  const FailureCase cases[] = {
      {{"render", "{dir}/missing.gif", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/missing.gif: No such file or directory"},
      {{"sheet", "{dir}/missing.gif", "-o", "{dir}/s.png"},
       1,
       "caldric: {dir}/missing.gif: No such file or directory"},
      {{"render", "{dir}/sub", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/sub: is a folder, not a file"},
      {{"render", "{dir}/text.txt", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/text.txt: not a format any plug-in reads"},
      {{"sheet", "{dir}/text.txt", "-o", "{dir}/s.png"},
       1,
       "caldric: {dir}/text.txt: not a format any plug-in reads"},
      {{"render", "{dir}/empty.gif", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/empty.gif: holds no image"},
      {{"render", "{dir}/empty.gif", "--null"}, 1, "caldric: {dir}/empty.gif: holds no image"},
      {{"sheet", "{dir}/empty.gif", "-o", "{dir}/s.png"},
       1,
       "caldric: {dir}/empty.gif: holds no image"},
      {{"render", "{dir}/zero.gif", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/zero.gif: the picture is 0 x 2 pixels: nothing to show"},
      {{"sheet", "{dir}/zero.gif", "-o", "{dir}/s.png"},
       1,
       "caldric: {dir}/zero.gif: the picture is 0 x 2 pixels: nothing to show"},
      {{"render", "{dir}/huge.gif", "-o", "{dir}/f.#.png"},
       1,
       "caldric: {dir}/huge.gif: the picture is too large: 60000 x 40000 pixels, more than the "
       "limit of 178956970 pixels"},
      {{"sheet", "{dir}/huge.gif", "-o", "{dir}/s.png"},
       1,
       "caldric: {dir}/huge.gif: the picture is too large: 60000 x 40000 pixels, more than the "
       "limit of 2147483647 pixels",
       {"CALDRIC_MAX_PIXELS=0"}},
      {{"info", "{dir}/bomb.gif"},
       1,
       "caldric: {dir}/bomb.gif: the picture is too large: 16384 x 12000 pixels, more than the "
       "limit of 178956970 pixels"},
      {{"render", "{dir}/good.gif", "--null"},
       1,
       "caldric: {dir}/good.gif: the picture is too large: 2 x 2 pixels, more than the limit of 3 "
       "pixels",
       {"CALDRIC_MAX_PIXELS=3"}},
      {{"info", "{dir}/good.gif"},
       1,
       "caldric: {dir}/good.gif: CALDRIC_MAX_PIXELS is \"4 pixels\", not a number of pixels (0 "
       "for no limit)",
       {"CALDRIC_MAX_PIXELS=4 pixels"}},
      {{"info", "--json", "{dir}/missing.gif"},
       1,
       "caldric: {dir}/missing.gif: No such file or directory"},
  };
  for (const FailureCase& c : cases) expectFailure(c);
}

TEST(CaldricFailure, UnwritableOutputsAreFileErrors) {
  // A numbered pattern fails at its first frame, so the message names f.1. The taken.png case
  // needs --frames 1: its pattern has no number, and asking for all three frames would be wrong
  // usage with exit code 2. The last case is refused for the size worked out for the sheet, and
  // leaves no file.
  const FailureCase cases[] = {
      {{"render", "{dir}/good.gif", "-o", "{dir}/nope/f.#.png"},
       1,
       "caldric: {dir}/nope/f.1.png: folder {dir}/nope does not exist"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/nope/f.#.exr"},
       1,
       "caldric: {dir}/nope/f.1.exr: folder {dir}/nope does not exist"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/good.gif/f.#.png"},
       1,
       "caldric: {dir}/good.gif/f.1.png: {dir}/good.gif is not a folder"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/taken.png", "--frames", "1"},
       1,
       "caldric: {dir}/taken.png: is a folder, not a file"},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/nope/s.png"},
       1,
       "caldric: {dir}/nope/s.png: folder {dir}/nope does not exist"},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/s.png", "--frames", "1-2000000", "--scale", "4"},
       1,
       "caldric: {dir}/s.png: a sheet of 87738 x 42428 pixels is too large: use a smaller --scale "
       "or fewer --frames"},
  };
  for (const FailureCase& c : cases) expectFailure(c);
}

TEST(CaldricFailure, PermissionsAreFileErrors) {
  Inputs inputs;
  Launch launch;
  // Declared here because caldric may run from this copy, which must last until both runs below
  // are over.
  TempFolder copy;
  // Root reads and writes regardless of permissions: run as nobody.
  if (geteuid() == 0 && !runAsNobody(launch, inputs.dir, copy))
    GTEST_SKIP() << "caldric cannot be started as another user";
  const std::string locked = inputs.dir / "locked.gif";
  const std::string readOnly = inputs.dir / "read-only";
  inputs.dir.write("locked.gif", threeFrameGif());
  // Takes every permission away, so the owner cannot read the file either when the test runs as an
  // ordinary user.
  chmod(locked.c_str(), 0);
  // Makes the input readable to nobody whatever the umask was. Otherwise the second run could fail
  // on its input and not reach the folder it is meant to test.
  chmod((inputs.dir / "good.gif").c_str(), 0644);
  std::filesystem::create_directory(readOnly);
  // The folder can be listed and entered, but nothing can be created in it. It stays empty, so it
  // can still be removed at the end through its parent.
  chmod(readOnly.c_str(), 0555);

  RunResult run = caldric({"render", locked, "-o", inputs.dir / "f.#.png"}, launch);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.firstErrLine(), "caldric: " + locked + ": Permission denied");
  run = caldric({"render", inputs.dir / "good.gif", "-o", readOnly + "/f.#.png"}, launch);
  EXPECT_EQ(run.exitCode, 1);
  // The message names both the output file and the folder, and gives the system's reason last.
  EXPECT_EQ(run.firstErrLine(), "caldric: " + readOnly + "/f.1.png: cannot write into folder " +
                                    readOnly + ": Permission denied");
  // Looks inside the folder, which a listing of the inputs' own folder would not do, so a
  // temporary file left there is noticed too.
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

// Every refused output pattern: OutputPatterns.* in tests/render.
TEST(CaldricFailure, WrongUsageExitsWithTwoAndTheUsage) {
  const std::string noNumber = "holds no frame number (a run of # or %0Nd) but ";
  const std::string notFrames = " is not a frame number or a range A-B";
  const FailureCase cases[] = {
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.png"},
       2,
       "caldric: {dir}/f.png: " + noNumber + "3 frames are asked for"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.png", "--frames", "1,1"},
       2,
       "caldric: {dir}/f.png: " + noNumber + "2 frames are asked for"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.exr", "--frames", "3-1"},
       2,
       "caldric: {dir}/f.exr: " + noNumber + "3 frames are asked for"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f%x.png"},
       2,
       "caldric: {dir}/f%x.png: has a stray '%': use a run of # or %0Nd for the frame number, "
       "and %% for a percent sign"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f#.%02d.png"},
       2,
       "caldric: {dir}/f#.%02d.png: holds more than one frame number"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.tif"},
       2,
       "caldric: {dir}/f.#.tif: cannot tell the output format: name it .png or .exr"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--float"},
       2,
       "caldric: {dir}/f.#.png: --float is for .exr output"},
      {{"render", "{dir}/good.gif"},
       2,
       "caldric: render: -o PATTERN is required (or --null to write nothing)"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--lut", "gamma"},
       2,
       "caldric: render: --lut: gamma not in {srgb,linear}"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--threads", "0"},
       2,
       "caldric: render: --threads: Value 0 not in range 1 to 1024"},
      {{"render", "-o", "{dir}/f.#.png"}, 2, "caldric: render: FILE is required"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--compression", "10"},
       2,
       "caldric: {dir}/f.#.png: --compression for PNG is a zlib level from 0 to 9, not \"10\""},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--compression", "zip"},
       2,
       "caldric: {dir}/f.#.png: --compression for PNG is a zlib level from 0 to 9, not \"zip\""},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.exr", "--compression", "6"},
       2,
       "caldric: {dir}/f.#.exr: --compression for EXR is none, zip, zips, piz or dwaa, not \"6\""},
      {{"render", "{dir}/good.gif", "--null", "--compression", "6"},
       2,
       "caldric: render: --compression is for .png and .exr output, not --null"},
      // Wrong usage whatever the input: said before it is opened.
      {{"render", "{dir}/missing.gif", "--null", "--compression", "6"},
       2,
       "caldric: render: --compression is for .png and .exr output, not --null"},
      {{"render", "{dir}/missing.gif", "-o", "{dir}/f.#.exr", "--compression", "6"},
       2,
       "caldric: {dir}/f.#.exr: --compression for EXR is none, zip, zips, piz or dwaa, not \"6\""},
      {{"sheet", "{dir}/missing.gif", "-o", "{dir}/s.png", "--compression", "piz"},
       2,
       "caldric: {dir}/s.png: --compression for PNG is a zlib level from 0 to 9, not \"piz\""},
      {{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--png-type", "grey"},
       2,
       "caldric: render: --png-type: grey not in {exact,rgb}"},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/s.png", "--compression", "piz"},
       2,
       "caldric: {dir}/s.png: --compression for PNG is a zlib level from 0 to 9, not \"piz\""},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/s.exr"},
       2,
       "caldric: {dir}/s.exr: a contact sheet is a .png file"},
      {{"sheet", "{dir}/good.gif"}, 2, "caldric: sheet: --output is required"},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/s.png", "--scale", "nan"},
       2,
       "caldric: sheet: --scale: Value nan is not a number"},
      {{"sheet", "{dir}/good.gif", "-o", "{dir}/s.png", "--scale", "-NaN"},
       2,
       "caldric: sheet: --scale: Value -NaN is not a number"},
      {{"render", "{dir}/in.1.png", "-o", "{dir}/in.#.png"},
       2,
       "caldric: {dir}/in.1.png: is the input file {dir}/in.1.png: writing it would destroy it"},
      // Every frame's name is checked, not the first one's only.
      {{"render", "{dir}/in.1.png", "-o", "{dir}/in.#.png", "--frames", "3,1"},
       2,
       "caldric: {dir}/in.1.png: is the input file {dir}/in.1.png: writing it would destroy it"},
      {{"render", "{dir}/good.gif", "-o", "{dir}/linked.png", "--frames", "2"},
       2,
       "caldric: {dir}/linked.png: is the input file {dir}/good.gif: writing it would destroy it"},
      {{"sheet", "{dir}/in.1.png", "-o", "{dir}/in.1.png"},
       2,
       "caldric: {dir}/in.1.png: is the input file {dir}/in.1.png: writing it would destroy it"},
      {{"draw", "{dir}/good.gif"},
       2,
       "caldric: usage: \"draw\" is not a command: use info, render, sheet or formats"},
      {{}, 2, "caldric: usage: no command given: use info, render, sheet or formats"},
  };
  for (const FailureCase& c : cases) expectFailure(c);
}

TEST(CaldricFailure, MalformedFramesAreUsageErrors) {
  const std::string suffix = "\" is not a frame number or a range A-B";
  // Every malformed spec and its words: FrameLists.MalformedSpecsAreRefused...
  // in tests/render. Here the words caldric puts around them, for both commands.
  for (std::string command : {"render", "sheet"}) {
    expectFailure({{command, "{dir}/good.gif", "-o", "{dir}/f.#.png", "--frames=1,,2"},
                   2,
                   "caldric: {dir}/good.gif: --frames: \"" + suffix});
    expectFailure({{command, "{dir}/good.gif", "-o", "{dir}/f.#.png", "--frames=1-"},
                   2,
                   "caldric: {dir}/good.gif: --frames: \"1-" + suffix});
  }
  expectFailure({{"render", "{dir}/good.gif", "-o", "{dir}/f.#.png", "--frames="},
                 2,
                 "caldric: render: --frames: 1 required TEXT missing"});
  // Usage is checked before the file is opened.
  expectFailure({{"render", "{dir}/missing.gif", "-o", "{dir}/f.#.png", "--frames", "x"},
                 2,
                 "caldric: {dir}/missing.gif: --frames: \"x" + suffix});
}

}  // namespace
