// caldric render and sheet as users of other image tools expect them: several
// inputs through one pattern, quiet and verbose runs, and threads from the CPU
// affinity. Frame steps and counts are with the other frame tests in
// RenderTest.cpp.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

// --- several inputs ------------------------------------------------------

TEST(CaldricRenderInputs, EachInputFillsInItsOwnNames) {
  struct Case {
    std::vector<std::string> args;   // after the inputs, which are in/a.gif and more/b.1.gif
    std::vector<std::string> files;  // under out/
  };
  // b.1.gif shows that {stem} drops the last extension and no more: its stem is b.1, so frame 2
  // becomes b.1.2.png. {name} keeps the extension, and {parent} is the name of the input's folder,
  // not its whole path. The last case asks for frame 2 alone and so expects one file per input.
  const Case cases[] = {
      {{"-o", "out/{stem}.#.png"}, {"a.1.png", "a.2.png", "b.1.1.png", "b.1.2.png"}},
      {{"-o", "out/{name}-#.exr"},
       {"a.gif-1.exr", "a.gif-2.exr", "b.1.gif-1.exr", "b.1.gif-2.exr"}},
      {{"-o", "out/{parent}_{stem}.%02d.png", "--frames", "2"}, {"in_a.02.png", "more_b.1.02.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempFolder dir;
    // The subfolders have to exist before the inputs are written into them, and out before the
    // run, because caldric reports a missing output folder as an error instead of making it.
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "more");
    std::filesystem::create_directories(dir / "out");
    std::vector<std::string> args{"render", dir.write("in/a.gif", framesGif(2)),
                                  dir.write("more/b.1.gif", framesGif(2))};
    // rfind with position 0 tests whether the argument starts with "out/". That moves the pattern
    // into the temporary folder and leaves the options and frame lists as they are.
    for (const std::string& a : c.args) args.push_back(a.rfind("out/", 0) == 0 ? dir / a : a);
    const RunResult run = caldric(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesUnder(dir / "out"), sorted(c.files));
  }
}

TEST(CaldricRenderInputs, NamesAreFilledInLiterally) {
  // A '#', '%' or placeholder in a file's name is part of the name.
  const std::string names[] = {"shot#1", "100%", "x%d", "{parent}", "a{stem}"};
  TempFolder dir;
  std::filesystem::create_directories(dir / "out");
  std::vector<std::string> args{"render"}, expected;
  for (const std::string& name : names) {
    args.push_back(dir.write(name + ".gif", framesGif(2)));
    for (const char* frame : {"1", "2"}) expected.push_back(name + "." + frame + ".png");
  }
  args.insert(args.end(), {"-o", dir / "out/{stem}.#.png"});
  const RunResult run = caldric(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(filesUnder(dir / "out"), sorted(expected));
}

// Every kind of collision: Collisions.* in tests/render. Here one of each as
// caldric says it, with nothing written.
TEST(CaldricRenderInputs, CollisionsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;  // "{dir}/" stands for the folder
    std::string message;            // the first line of stderr
  };
  const Case cases[] = {
      // a.gif's frame 11 and a1.gif's frame 1 are both out/a11.png.
      {{"render", "{dir}/a1.gif", "{dir}/a.gif", "-o", "{dir}/out/{stem}#.png", "--frames", "1-12"},
       "caldric: {dir}/out/a11.png: would be written from both {dir}/a1.gif and {dir}/a.gif: "
       "put {stem}, {name} or {parent} in the pattern"},
      // Another name for the same file is the same input.
      {{"render", "{dir}/a.gif", "{dir}/link.gif", "-o", "{dir}/out/{name}.#.png"},
       "caldric: {dir}/link.gif: is the same file as {dir}/a.gif: give each input once"},
      {{"sheet", "{dir}/a.gif", "{dir}/a1.gif", "-o", "{dir}/out/sheet.png"},
       "caldric: {dir}/out/sheet.png: would be written from both {dir}/a.gif and {dir}/a1.gif: "
       "put {stem}, {name} or {parent} in the pattern"},
      {{"render", "-", "{dir}/a.gif", "-", "-o", "{dir}/out/{stem}.#.png"},
       "caldric: <stdin>: standard input can be read once"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    dir.write("a.gif", framesGif(12));
    dir.write("a1.gif", framesGif(3));
    dir.write("long.gif", framesGif(5));
    std::filesystem::create_symlink(dir / "a.gif", dir / "link.gif");
    std::filesystem::create_directories(dir / "out");
    const auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir.path());
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    SCOPED_TRACE(args[3] + " " + args[4]);
    const RunResult run = caldric(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.firstErrLine(), expand(c.message));
    EXPECT_EQ(filesUnder(dir / "out"), std::vector<std::string>{}) << "something was written";
  }

  // Frames that do not meet are no collision: a.gif's 1-10 are a1-a10.
  TempFolder dir;
  const RunResult run =
      caldric({"render", dir.write("a1.gif", framesGif(3)), dir.write("a.gif", framesGif(12)), "-o",
               dir / "{stem}#.png", "-n", "10"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(dir.entries().size(), 2u + 3u + 10u);
}

TEST(CaldricRenderInputs, AFailingInputIsReportedAndTheOthersGoOn) {
  for (std::string command : {"render", "sheet"}) {
    SCOPED_TRACE(command);
    TempFolder dir;
    std::filesystem::create_directories(dir / "out");
    const std::string first = dir.write("first.gif", framesGif(2));
    // Seven bytes that do not begin with a GIF signature: the file opens, but no plug-in takes it.
    // This is a different failure from the missing file before it.
    const std::string broken = dir.write("broken.gif", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'g'});
    const std::string last = dir.write("last.gif", framesGif(2));
    // A sheet puts all the frames of an input into one picture, so its pattern needs no frame
    // number.
    const std::string output = command == "render" ? "out/{stem}.#.png" : "out/{stem}.png";
    const RunResult run = caldric(
        {command, first, dir / "missing.gif", broken, last, "-o", dir / output, "--frames", "2,1"});
    // One failed input is enough for exit code 1, even though the first and the last were written
    // in full.
    EXPECT_EQ(run.exitCode, 1);
    // Comparing the whole list also checks that the errors come in the order of the inputs and
    // that no usage text follows them.
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{
                                  "caldric: " + dir / "missing.gif" + ": No such file or directory",
                                  "caldric: " + broken + ": not a format any plug-in reads"}));
    const std::vector<std::string> written =
        command == "render"
            ? std::vector<std::string>{"first.1.png", "first.2.png", "last.1.png", "last.2.png"}
            : std::vector<std::string>{"first.png", "last.png"};
    EXPECT_EQ(filesUnder(dir / "out"), written);
  }
}

// --- what a run says -----------------------------------------------------

TEST(CaldricRenderReporting, QuietKeepsErrorsAndVerboseSaysWhatEachInputDid) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "out");
  const std::string a = dir.write("a.gif", framesGif(3));
  const std::string b = dir.write("b.gif", framesGif(2));
  const std::vector<std::string> render{
      "render", a,           b,  dir / "missing.gif", "-o", dir / "out/{stem}.#.png", "--frames",
      "1,3",    "--threads", "3"};
  const std::string warning =
      "caldric: " + b + ": frame 3 is past the last frame (2) and repeats it";
  const std::string missing = "caldric: " + dir / "missing.gif" + ": No such file or directory";

  std::vector<std::string> args = render;
  RunResult run = caldric(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{warning, missing}));

  args.push_back("-q");
  run = caldric(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lines(run.err), std::vector<std::string>{missing});
  EXPECT_EQ(filesUnder(dir / "out").size(), 4u);

  args.back() = "--verbose";
  run = caldric(args);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> said = lines(run.err);
  ASSERT_EQ(said.size(), 4u) << run.err;
  const std::string facts = ": read gif, 2 x 1, 3 channels, frames ";
  const auto bytesOf = [&](const std::string& name) {
    return std::filesystem::file_size(dir / ("out/" + name));
  };
  using Said = std::tuple<std::string, std::string, std::string, uintmax_t>;
  for (const auto& [line, input, held, bytes] :
       {Said{said[0], a, "1-3", bytesOf("a.1.png") + bytesOf("a.3.png")},
        Said{said[2], b, "1-2", bytesOf("b.1.png") + bytesOf("b.3.png")}}) {
    const std::string start = "caldric: " + input + facts + held + "; wrote 2 files, " +
                              std::to_string(bytes) + " bytes, on 3 threads (1 filling rows) in ";
    EXPECT_EQ(line.substr(0, start.size()), start);
    EXPECT_EQ(line.substr(line.size() - 2), " s") << line;
  }
  EXPECT_EQ(said[1], warning);
  EXPECT_EQ(said[3], missing);

  run = caldric({"sheet", "--compositing", "indexed", a, "-o", dir / "sheet.png", "-v"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string start = "caldric: " + a + facts + "1-3; wrote " + dir / "sheet.png" +
                            ", 3 frames, " + std::to_string(bytesOf("../sheet.png")) +
                            " bytes, on ";
  EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;

  run = caldric({"render", "--compositing", "indexed", a, "-o", dir / "f.#.png", "-q", "-v"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.firstErrLine(), "caldric: render: --quiet excludes --verbose");
}

TEST(CaldricRenderReporting, DefaultThreadsAreTheCpusTheRunMayUse) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> two;
  // Picks the first two CPUs this process may use instead of assuming 0 and 1, which a container
  // or taskset may have taken away.
  for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine)) two.push_back(cpu);
  if (two.size() < 2) GTEST_SKIP() << "this test runs on one CPU";

  TempFolder dir;
  const std::string gif = dir.write("in.gif", framesGif(2));
  // The same run on one CPU and then on two: the expected default follows the affinity, not the
  // number of CPUs in the machine.
  for (const auto& [cpus, threads] : {std::pair{std::vector<int>{two[0]}, 1}, std::pair{two, 2}}) {
    Launch launch;
    launch.cpus = cpus;
    const RunResult run = caldric({"render", gif, "--null", "-v"}, launch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The text says "threads" for 1 as well. The leading space keeps the number from matching the
    // end of a longer one.
    const std::string said = " on " + std::to_string(threads) + " threads";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    const RunResult help = caldric({"render", "--help"}, launch);
    // The newline ends the number, so an expected 1 does not match a default of 16.
    EXPECT_NE(help.out.find("--threads INT:INT in [1 - 1024]=" + std::to_string(threads) + "\n"),
              std::string::npos)
        << help.out;
  }
}

}  // namespace

namespace {

TEST(CaldricRenderReporting, QuietLeavesOutThePluginWarningsToo) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", framesGif(2));
  const std::string plugins = dir / "plugins";
  std::filesystem::create_directory(plugins);
  std::filesystem::copy_file(GIF_MODULE, plugins + "/gifReader.so");
  // Set after the copy and with chmod, so that the umask has no say: write permission for everyone
  // is what brings on the warning.
  chmod((plugins + "/gifReader.so").c_str(), 0666);
  Launch launch;
  launch.environment = {"CALDRIC_PLUGIN_PATH=" + plugins};
  for (const std::string command : {"render", "sheet"}) {
    const std::string output = command == "render" ? dir / "f.#.png" : dir / "sheet.png";
    RunResult run = caldric({command, gif, "-o", output}, launch);
    EXPECT_EQ(run.exitCode, 0);
    // The run without -q shows that this setup does give the warning. Without it, the empty stderr
    // below would prove nothing.
    EXPECT_NE(run.err.find("is writable by anyone"), std::string::npos) << run.err;
    run = caldric({command, gif, "-o", output, "-q"}, launch);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
