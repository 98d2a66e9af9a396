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
  // The control block covers just the first image: disposal 1, with palette index 0 as the
  // transparent one. The second image has no control block, so the JSON test expects disposal 0
  // and a null transparent_index for it. No loop extension is written either, hence "plays once"
  // in text and a null loop in JSON. The 15 pixels (5 x 3) of the first image are also what the
  // pixel limit cases are built on.
  GifWriter gif;
  gif.header().screen(5, 3, giftest::greyPalette(4), 1).gce(1, true, 0);
  gif.image(0, 0, 5, 3, 2, Bytes(15, 1)).image(0, 0, 1, 1, 2, {2});
  return gif.trailer().bytes();
}

// A complete GIF with a header, an 8 x 8 screen and a trailer but no image between them. The
// screen size never shows in the results: caldric says "no image", and the JSON width and height
// are null.
Bytes noImageGif() {
  return GifWriter().header().screen(8, 8, giftest::greyPalette(4), 1).trailer().bytes();
}

// Runs one readable file and one without an image through a single command. The whole of stdout
// and stderr is compared, so an added, lost or reordered line fails the test.
TEST(CaldricInfo, DescribesEachFile) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string none = dir.write("none.gif", noImageGif());
  const RunResult run = caldric({"info", "--compositing", "indexed", two, none});
  // A file that holds no picture is described, and fails as render fails it.
  EXPECT_EQ(run.exitCode, 1);
  // The failure goes to stderr while the file's description still goes to stdout, so the same file
  // appears in both streams.
  EXPECT_EQ(run.err, "caldric: " + none + ": holds no image\n");
  // Files are described in argument order. The file without an image gets its metadata lines but
  // no delays line and no hint, since it has no frames to time or to composite.
  EXPECT_EQ(lines(run.out),
            (std::vector<std::string>{
                two + ": gif, 5 x 3, 4 channels, frames 1-2",
                "  read with: compositing indexed",
                "  gif/aspect: 0",
                "  gif/background: 0",
                "  input/bitsperchannel: 8-bit fixed",
                "  delays 0 ms (frames 1-2); no loop count (plays once); 0 ms per loop",
                "  hint: frames may differ under --compositing standard",
                none + ": gif, no image, no frames",
                "  read with: compositing indexed",
                "  gif/aspect: 0",
                "  gif/background: 0",
                "  input/bitsperchannel: 8-bit fixed",
            }));
}

// The pixel limit: --max-pixels, else CALDRIC_MAX_PIXELS, else the default.
TEST(CaldricInfo, PixelLimitComesFromTheOptionThenTheEnvironment) {
  // With 15 pixels in the picture, a limit of 15 passes and 14 is refused, which pins the limit as
  // inclusive.
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());  // 15 pixels
  const std::string fits = two + ": gif, 5 x 3, 4 channels, frames 1-2";
  const std::string refused =
      "caldric: " + two +
      ": the picture is too large: 5 x 3 pixels, more than the limit of 14 pixels";
  // The two cases that set both sources show that the option wins in either direction: option 14
  // refuses although the environment says 0, and option 0 accepts although the environment says
  // 14. They also show that 0 lifts the limit, as a limit of zero pixels would refuse these 15. A
  // refused picture exits 1, while a value out of range is wrong usage and exits 2.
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
      {{"--max-pixels", "-1"},
       {},
       2,
       "caldric: info: --max-pixels: Value -1 not in range 0 to 9223372036854775807"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(two);
    SCOPED_TRACE(::testing::PrintToString(args));
    // A new Launch for each case keeps one case's environment from reaching the next.
    Launch launch;
    launch.environment = c.environment;
    const RunResult run = caldric(args, launch);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The exit code chooses the stream: a success is judged by the first line of stdout, a failure
    // by the first line of stderr. at(0) throws when stdout is empty, so a silent run fails the
    // test instead of reading past the end.
    EXPECT_EQ(c.exitCode == 0 ? lines(run.out).at(0) : run.firstErrLine(), c.line) << run.err;
  }
  // render keeps the same limit as info, with the same wording and exit code.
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
  // The module is copied so that the chmod calls below change the copy and leave GIF_MODULE as it
  // is.
  std::filesystem::copy_file(GIF_MODULE, plugins + "/gifReader.so");
  // Four bytes of text under a .so name: the loader finds no library in it, which gives the load
  // failure expected below.
  const std::string broken = dir.write("plugins/broken.so", Bytes{'n', 'o', 'p', 'e'});
  Launch launch;
  launch.environment = {"CALDRIC_PLUGIN_PATH=" + plugins};
  const std::string described = two + ": gif, 5 x 3, 4 channels, frames 1-2";

  RunResult run = caldric({"info", "--compositing", "indexed", two}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(lines(run.out).at(0), described);
  // Just the start of the line is compared, because the reason after "cannot load plug-in: " is
  // not fixed here.
  EXPECT_EQ(run.err.rfind("caldric: warning: " + broken + ": cannot load plug-in: ", 0), 0u)
      << run.err;
  // One line in all means that the good module beside the broken one causes no warning. The
  // compositing hint does not add a line either, since info puts it on stdout.
  EXPECT_EQ(lines(run.err).size(), 1u) << run.err;

  // Without the broken file, what remains on stderr comes from the permissions and the hint alone,
  // and can be compared in full.
  std::filesystem::remove(broken);
  const std::string anyone = " is writable by anyone: any user can change the code it loads\n";
  // Mode 0666 lets others write to the module. That earns a warning but does not stop the load:
  // the run still exits 0.
  chmod((plugins + "/gifReader.so").c_str(), 0666);
  // render writes the compositing hint to stderr, unlike info, so two lines are expected here:
  // first the plug-in warning, then the hint.
  run = caldric({"render", "--compositing", "indexed", two, "--null"}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "caldric: warning: " + plugins + "/gifReader.so: the plug-in" + anyone +
                         "caldric: " + two +
                         ": hint: frames may differ under --compositing standard\n");

  // The module goes back to 0644 so that the folder alone is the reason for the next warning.
  chmod((plugins + "/gifReader.so").c_str(), 0644);
  // The leading 1 is the sticky bit, which limits who may delete or rename entries but still lets
  // anyone add files. The folder is therefore warned about even with that bit set.
  chmod(plugins.c_str(), 01777);
  run = caldric({"info", "--compositing", "indexed", two}, launch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(lines(run.out).at(0), described);
  EXPECT_EQ(run.err, "caldric: warning: " + plugins + ": the plug-in folder" + anyone);
}

// Objects are compared whole, so a missing, extra or differently typed key fails the test, while
// the order of keys does not matter.
TEST(CaldricInfo, JsonIsOneObjectPerLineWithExactlyTheDocumentedKeys) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  const std::string none = dir.write("none.gif", noImageGif());
  const RunResult run = caldric({"info", "--compositing", "indexed", "--json", two, none});
  ASSERT_EQ(run.exitCode, 1) << run.err;  // none.gif holds no image
  const std::vector<std::string> out = lines(run.out);
  // This has to stop the test on failure, because out[0] and out[1] are read below.
  ASSERT_EQ(out.size(), 2u);

  const nlohmann::json metadata = {
      {"gif/aspect", "0"}, {"gif/background", "0"}, {"input/bitsperchannel", "8-bit fixed"}};
  // The first file carries one more metadata entry than the second: a suggestion to use the
  // standard model, made because it was read as indexed. The text form shows this as its "hint:"
  // line and not among the metadata.
  const nlohmann::json suggesting = {{"gif/aspect", "0"},
                                     {"gif/background", "0"},
                                     {"input/bitsperchannel", "8-bit fixed"},
                                     {"suggest/compositing", "standard"}};
  const nlohmann::json hints = {{"compositing", "indexed"}};
  // An offset is that of the image descriptor, not of the control block before it. The first is 6
  // (header) + 7 (screen) + 12 (four palette entries of 3 bytes) + 8 (control block) = 33. The
  // first image then takes 16 bytes, so the second starts at 49, with no control block in between.
  const nlohmann::json frames = nlohmann::json::array({{{"delay_ms", 0},
                                                        {"disposal", 1},
                                                        {"left", 0},
                                                        {"top", 0},
                                                        {"width", 5},
                                                        {"height", 3},
                                                        {"interlaced", false},
                                                        {"transparent_index", 0},
                                                        {"local_table_size", nullptr},
                                                        {"offset", 33}},
                                                       {{"delay_ms", 0},
                                                        {"disposal", 0},
                                                        {"left", 0},
                                                        {"top", 0},
                                                        {"width", 1},
                                                        {"height", 1},
                                                        {"interlaced", false},
                                                        {"transparent_index", nullptr},
                                                        {"local_table_size", nullptr},
                                                        {"offset", 49}}});
  EXPECT_EQ(nlohmann::json::parse(out[0]), (nlohmann::json{{"file", two},
                                                           {"format", "gif"},
                                                           {"width", 5},
                                                           {"height", 3},
                                                           {"channels", 4},
                                                           {"first_frame", 1},
                                                           {"last_frame", 2},
                                                           {"hints", hints},
                                                           {"metadata", suggesting},
                                                           {"loop", nullptr},
                                                           {"duration_ms", 0},
                                                           {"frames", frames},
                                                           {"comments", nlohmann::json::array()},
                                                           {"icc_profile_bytes", 0},
                                                           {"damage", nlohmann::json::array()}}));
  // With no image the frame range is empty, written as first_frame 1 and last_frame 0, so last -
  // first + 1 still gives the count of 0. Lists are empty arrays and not null, while the unknown
  // size is null.
  EXPECT_EQ(nlohmann::json::parse(out[1]), (nlohmann::json{{"file", none},
                                                           {"format", "gif"},
                                                           {"width", nullptr},
                                                           {"height", nullptr},
                                                           {"channels", nullptr},
                                                           {"first_frame", 1},
                                                           {"last_frame", 0},
                                                           {"hints", hints},
                                                           {"metadata", metadata},
                                                           {"loop", nullptr},
                                                           {"duration_ms", 0},
                                                           {"frames", nlohmann::json::array()},
                                                           {"comments", nlohmann::json::array()},
                                                           {"icc_profile_bytes", 0},
                                                           {"damage", nlohmann::json::array()}}));
}

// --compositing is passed to the reader as the hint of that name: the JSON
// names the model used, the standard model suggests nothing, and a value no
// reader takes is wrong usage before any file is read.
TEST(CaldricInfo, CompositingIsTheReadersHint) {
  TempFolder dir;
  const std::string two = dir.write("two.gif", twoImageGif());
  // Same file as in the first test, but read with the standard model the output has no hint line.
  const RunResult standard = caldric({"info", "--compositing", "standard", two});
  ASSERT_EQ(standard.exitCode, 0) << standard.err;
  EXPECT_EQ(lines(standard.out),
            (std::vector<std::string>{
                two + ": gif, 5 x 3, 4 channels, frames 1-2",
                "  read with: compositing standard",
                "  gif/aspect: 0",
                "  gif/background: 0",
                "  input/bitsperchannel: 8-bit fixed",
                "  delays 0 ms (frames 1-2); no loop count (plays once); 0 ms per loop",
            }));
  // The default is the standard model, said in the text and in the JSON.
  EXPECT_EQ(caldric({"info", two}).out, standard.out);
  const RunResult json = caldric({"info", "--json", "--compositing", "standard", two});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["hints"],
            (nlohmann::json{{"compositing", "standard"}}));

  // The good file comes first and the missing one last, yet stdout is empty and the exit code is
  // 2, not 1: the hint is checked before either file is opened.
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
  // The good file is given both first and last, so two lines on stdout prove that the run went on
  // after the failures. The errors come in argument order, with separate messages for a file that
  // cannot be found and one whose content is not recognised.
  const RunResult run = caldric({"info", "--json", two, missing, text, two});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lines(run.out).size(), 2u);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{
                                "caldric: " + missing + ": No such file or directory",
                                "caldric: " + text + ": not a format any plug-in reads",
                            }));
}

}  // namespace

namespace {

// Three timed frames looping three times, a profile and two comments, then a
// fourth image with a corrupt code and a fifth cut short.
Bytes factsGif() {
  // Delays are in hundredths of a second, so 10 becomes 100 ms. In the fourth image the 2-bit code
  // size makes 4 the clear code, 5 the end code and 6 the first free one, so 7 right after the
  // first pixel refers to an entry that cannot exist yet. The fifth image stops after its
  // descriptor, and no trailer follows.
  GifWriter gif;
  gif.header().screen(2, 1, giftest::greyPalette(4), 1).loop(3).iccProfile(Bytes(300, 7), 100);
  gif.comment("made by\na test").comment("second");
  for (int delay : {10, 10, 50}) gif.gce(0, false, 0, delay).image(0, 0, 2, 1, 2, {1, 2});
  gif.gce(0, false, 0, 7).descriptor(0, 0, 2, 1, false).codes(2, {4, 1, 7, 5});
  gif.gce(0, false, 0, 7).descriptor(0, 0, 2, 1, false);
  return gif.bytes();
}

// Damage does not fail the file: the exit code is 0, and the two damaged images still count as
// frames and in the duration, 100 + 100 + 500 + 70 + 70 = 840 ms.
TEST(CaldricInfo, ShowsTimingProfileCommentsAndDamage) {
  TempFolder dir;
  const Bytes bytes = factsGif();
  const std::string file = dir.write("facts.gif", bytes);
  const RunResult run = caldric({"info", file});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> out = lines(run.out);
  // The facts come after the size, model and metadata lines, so taking the last six leaves those
  // out of the comparison. The line break in the first comment is expected as a backslash and an
  // n, which keeps each comment on one line. The corrupt code's offset is 20 from the end: 18
  // bytes are the fifth image's control block (8) and descriptor (10), one is the fourth's block
  // terminator, and the one before it is the byte in which code 7 ends.
  const std::vector<std::string> facts(out.end() - 6, out.end());
  EXPECT_EQ(facts, (std::vector<std::string>{
                       "  delays 100 ms (frames 1-2), 500 ms (frame 3), 70 ms (frames 4-5); "
                       "loop count 3; 840 ms per loop",
                       "  icc profile: 300 bytes",
                       "  comment: made by\\na test",
                       "  comment: second",
                       "  damaged: image 4 has a corrupt code at byte " +
                           std::to_string(bytes.size() - 20),
                       "  damaged: image 5 ends early at byte " + std::to_string(bytes.size()),
                   }))
      << run.out;

  const RunResult json = caldric({"info", "--json", file});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json info = nlohmann::json::parse(json.out);
  EXPECT_EQ(info["loop"], 3);
  EXPECT_EQ(info["duration_ms"], 840);
  ASSERT_EQ(info["frames"].size(), 5u);
  EXPECT_EQ(info["frames"][2]["delay_ms"], 500);
  // In JSON the comment keeps its real line break. Two plain strings in one pair of braces build
  // an array; a second pair of braces would build an object with one key instead.
  EXPECT_EQ(info["comments"], (nlohmann::json{"made by\na test", "second"}));
  EXPECT_EQ(info["icc_profile_bytes"], 300);
  // The profile is reported by its size alone and must not appear among the metadata as well.
  EXPECT_EQ(info["metadata"].count("icc_profile"), 0u);
  EXPECT_EQ(info["damage"],
            (nlohmann::json{{{"image", 4}, {"kind", "corrupt_code"}, {"offset", bytes.size() - 20}},
                            {{"image", 5}, {"kind", "ends_early"}, {"offset", bytes.size()}}}));
}

// Looks for fragments, so the help text may be reworded around them. 143 is 128 + 15, the number
// of SIGTERM, as the "128 + N" rule gives.
TEST(CaldricHelp, ListsEveryExitCode) {
  const RunResult run = caldric({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  for (const char* code :
       {"0 done", "1 a file", "2 wrong usage", "128 + N ended by signal N", "SIGTERM 143"})
    EXPECT_NE(run.out.find(code), std::string::npos) << code << " in\n" << run.out;
}

TEST(CaldricFormats, ListsTheGifFormatAndItsModule) {
  const RunResult run = caldric({"formats"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> gifLines;
  // rfind with position 0 matches at the start of the line only, so a line that merely mentions
  // gif further on is not counted.
  for (const std::string& line : lines(run.out))
    if (line.rfind("gif ", 0) == 0) gifLines.push_back(line);
  ASSERT_EQ(gifLines.size(), 1u) << run.out;
  // A slash right after a space means that the module is shown by its absolute path; the next
  // check fixes how that path continues.
  EXPECT_NE(gifLines[0].find(" /"), std::string::npos) << gifLines[0];
  EXPECT_NE(gifLines[0].find("/lib/caldric/plugins/gifReader.so"), std::string::npos)
      << gifLines[0];
  // The leading line break and two spaces tie the match to the start of an indented line, where
  // the reader's option is listed with the values it takes.
  EXPECT_NE(run.out.find("\n  --compositing indexed|standard: "), std::string::npos) << run.out;
}

}  // namespace
