// caldric and the system around it: standard output that loses what is
// written, standard input, FIFOs, signals, limits on processes and file sizes,
// long names and plug-ins that cannot be loaded.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

Bytes twoFrameGif() {
  GifWriter gif;
  gif.header().screen(3, 2, giftest::greyPalette(4), 1);
  gif.image(0, 0, 3, 2, 2, {0, 1, 2, 3, 2, 1}).image(1, 0, 1, 1, 2, {3});
  return gif.trailer().bytes();
}

// Large enough that writing one frame takes a while: a run of many frames is
// still going when the test signals it.
Bytes slowGif() {
  constexpr int kSize = 1024;
  Bytes indices(size_t(kSize) * kSize);
  uint32_t noise = 12345;
  for (uint8_t& index : indices) {
    noise = noise * 1103515245u + 12345u;
    index = uint8_t(noise >> 24);
  }
  GifWriter gif;
  gif.header().screen(kSize, kSize, giftest::greyPalette(256), 7);
  gif.image(0, 0, kSize, kSize, 8, indices);
  return gif.trailer().bytes();
}

std::vector<std::string> hiddenEntries(const TempFolder& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.entries())
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// --- Standard output ----------------------------------------------------

TEST(CaldricStandardOutput, LostOutputIsAFailureNamingStdout) {
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  const std::vector<std::vector<std::string>> commands = {
      {"info", gif}, {"info", "--json", gif, gif}, {"formats"}, {"--help"}, {"render", "--help"}};
  for (const auto& args : commands) {
    Launch full;
    full.stdoutPath = "/dev/full";
    const RunResult run = caldric(args, full);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(run.err, "caldric: <stdout>: No space left on device\n") << args[0];
  }

  // A pipe whose reader has gone, with SIGPIPE ignored as many pipelines do.
  Launch closed;
  closed.stdoutClosedPipe = true;
  closed.ignoredSignals = {SIGPIPE};
  const RunResult run = caldric({"info", "--json", gif, gif}, closed);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "caldric: <stdout>: Broken pipe\n");
}

TEST(CaldricStandardOutput, AFileSizeLimitThatCutsTheLastLineIsAFailure) {
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  const RunResult whole = caldric({"info", gif, gif});
  ASSERT_EQ(whole.exitCode, 0);
  Launch limited;
  limited.stdoutPath = dir / "info.txt";
  limited.fileSizeLimit = long(whole.out.size()) - 5;
  const RunResult run = caldric({"info", gif, gif}, limited);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "caldric: <stdout>: File too large\n");
}

// --- Standard input and inputs that are not files ----------------------------

TEST(CaldricStandardInput, DashReadsStandardInputFromAPipe) {
  TempFolder dir;
  const Bytes bytes = twoFrameGif();
  const std::string gif = dir.write("two.gif", bytes);
  Launch piped;
  piped.stdinBytes = &bytes;
  const RunResult info = caldric({"info", "--json", "-"}, piped);
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out.rfind("{\"file\":\"<stdin>\",\"format\":\"gif\",\"width\":3", 0), 0u)
      << info.out;

  ASSERT_EQ(caldric({"render", gif, "-o", dir / "file.#.png"}).exitCode, 0);
  const RunResult render = caldric({"render", "-", "-o", dir / "pipe.#.png"}, piped);
  ASSERT_EQ(render.exitCode, 0) << render.err;
  for (const char* frame : {"1", "2"}) {
    const std::string fromPipe = readFile(dir / (std::string("pipe.") + frame + ".png"));
    EXPECT_FALSE(fromPipe.empty());
    EXPECT_TRUE(fromPipe == readFile(dir / (std::string("file.") + frame + ".png"))) << frame;
  }

  // Standard input from a file works alike; an empty one is no format.
  Launch redirected;
  redirected.stdinPath = gif;
  EXPECT_EQ(caldric({"sheet", "-", "-o", dir / "sheet.png"}, redirected).exitCode, 0);
  const RunResult empty = caldric({"info", "-"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err, "caldric: <stdin>: not a format any plug-in reads\n");
}

TEST(CaldricStandardInput, APipeFedInTwoWritesWithAPauseReadsAsTheFile) {
  TempFolder dir;
  const Bytes bytes = twoFrameGif();
  const std::string gif = dir.write("two.gif", bytes);
  ASSERT_EQ(caldric({"render", gif, "-o", dir / "file.#.png"}).exitCode, 0);
  Launch piped;
  piped.stdinBytes = &bytes;
  piped.stdinPauseAfter = bytes.size() / 2;
  const RunResult render = caldric({"render", "-", "-o", dir / "pipe.#.png"}, piped);
  ASSERT_EQ(render.exitCode, 0) << render.err;
  for (const char* frame : {"1", "2"})
    EXPECT_TRUE(readFile(dir / (std::string("pipe.") + frame + ".png")) ==
                readFile(dir / (std::string("file.") + frame + ".png")))
        << frame;
}

// What standard input can and cannot be: bounded when it is copied, a regular
// file used as it is, read once, and said so when closed, a folder or a terminal.
TEST(CaldricStandardInput, IsBoundedReadOnceAndSaidSoWhenItCannotBeRead) {
  TempFolder dir;
  const Bytes gifBytes = twoFrameGif();
  const std::string gif = dir.write("two.gif", gifBytes);
  Bytes flood(gifBytes.begin(), gifBytes.begin() + 13);
  flood.resize(5000, 0);
  const Bytes twoReads(flood.begin(), flood.begin() + 150);  // 60 and 90: each under 100
  const std::string described = "<stdin>: gif, 3 x 2, 3 channels, frames 1-2";
  struct Case {
    std::vector<std::string> args;
    const Bytes* piped;     // else stdinPath
    std::string stdinPath;  // "" with fd 0 closed
    int exitCode;
    std::string out;  // the first line
    std::string err;
    size_t pauseAfter = 0;  // the pipe pauses after that many bytes: two reads
  } cases[] = {
      {{"info", "--max-input-bytes", "100", "-"},
       &flood,
       "",
       1,
       "",
       "caldric: <stdin>: more than 100 bytes on standard input\n"},
      // The limit holds for the whole input, not for each read.
      {{"info", "--max-input-bytes", "100", "-"},
       &twoReads,
       "",
       1,
       "",
       "caldric: <stdin>: more than 100 bytes on standard input\n",
       60},
      {{"info", "--max-input-bytes", "100", "-"}, &gifBytes, "", 0, described, ""},
      // A regular file is not copied, so not bounded either.
      {{"info", "--max-input-bytes", "10", "-"}, nullptr, gif, 0, described, ""},
      {{"info", "-", "-"},
       &gifBytes,
       "",
       1,
       described,
       "caldric: <stdin>: standard input can be read once\n"},
      {{"info", "-"}, nullptr, "", 1, "", "caldric: <stdin>: standard input is closed\n"},
      {{"render", "-", "--null"},
       nullptr,
       "",
       1,
       "",
       "caldric: <stdin>: standard input is closed\n"},
      {{"info", "-"}, nullptr, dir.path(), 1, "", "caldric: <stdin>: Is a directory\n"},
      // A terminal is refused at once instead of waiting for a GIF typed in.
      {{"info", "-"},
       nullptr,
       "/dev/ptmx",
       1,
       "",
       "caldric: <stdin>: standard input is a terminal: pipe or redirect the file into it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " stdin " + c.stdinPath);
    Launch launch;
    launch.timeoutSeconds = 30;  // a caldric waiting for input fails the case
    launch.stdinBytes = c.piped;
    launch.stdinPauseAfter = c.pauseAfter;
    if (!c.piped && c.stdinPath.empty()) launch.closedDescriptors = {0};
    if (!c.stdinPath.empty()) launch.stdinPath = c.stdinPath;
    const RunResult run = caldric(c.args, launch);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Started with stderr closed, caldric must not let the copy of standard input
// take descriptor 2: every warning would be written into the input. Looked
// at while the pipe pauses half-way.
TEST(CaldricStandardInput, AClosedStderrIsNotTakenByTheCopyOfStandardInput) {
  const Bytes bytes = twoFrameGif();
  Launch piped;
  piped.stdinBytes = &bytes;
  piped.stdinPauseAfter = bytes.size() / 2;
  piped.closedDescriptors = {2};
  const int pid = startCaldric({"info", "-"}, piped);
  const std::string process = "/proc/" + std::to_string(pid);
  auto linkTarget = [](const std::string& path) {
    char link[4096] = {};
    return readlink(path.c_str(), link, sizeof link - 1) > 0 ? std::string(link) : std::string();
  };
  // Once the copy exists, main() has run (before it, the dynamic loader
  // opens libraries on the free descriptors for a moment).
  bool copying = false;
  for (int i = 0; i < 250 && !copying; ++i) {
    for (int fd = 0; fd < 10; ++fd)
      copying |= linkTarget(process + "/fd/" + std::to_string(fd)).find("caldric-stdin") !=
                 std::string::npos;
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string target = linkTarget(process + "/fd/2");
  EXPECT_TRUE(copying) << "standard input was not copied while the pipe paused";
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(target, "/dev/null");
}

TEST(CaldricStandardInput, AFifoIsRefusedAtOnceAndTheNextFileIsRead) {
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  const std::string fifo = dir / "fifo.gif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes into the FIFO: opening it for reading would wait forever.
  Launch patient;
  patient.timeoutSeconds = 20;
  const RunResult info = caldric({"info", gif, fifo, gif}, patient);
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_EQ(info.err, "caldric: " + fifo + ": is a FIFO, not a regular file\n");
  const RunResult once = caldric({"info", gif});
  EXPECT_EQ(info.out, once.out + once.out);

  const RunResult render = caldric({"render", fifo, "-o", dir / "f.#.png"}, patient);
  EXPECT_EQ(render.exitCode, 1);
  EXPECT_EQ(render.err, "caldric: " + fifo + ": is a FIFO, not a regular file\n");
  const RunResult device = caldric({"info", "/dev/null"});
  EXPECT_EQ(device.err, "caldric: /dev/null: is a character device, not a regular file\n");
}

// --- Signals --------------------------------------------------------------

// A render of many frames, signalled once its first frame is in place: it ends
// by that signal, every file left is a whole frame and no temporary file stays.
TEST(CaldricSignals, EndTheRunAndRemoveTheTemporaryFile) {
  const Bytes bytes = slowGif();
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder dir;
    const std::string gif = dir.write("in.gif", bytes);
    const int pid = startCaldric({"render", "--compositing", "indexed", gif, "-o",
                                  dir / "f.###.png", "--frames", "1-100", "--threads", "2"});
    ASSERT_TRUE(waitForFile(dir / "f.001.png"));
    kill(pid, signal);
    const Ending ending = waitForEnding(pid);
    EXPECT_EQ(ending.signal, signal)
        << "the run was not ended by the signal but exited " << ending.exitCode;
    EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
    const std::vector<std::string> left = dir.entries();
    EXPECT_LT(left.size(), 101u);
    for (const std::string& name : left)
      if (name != "in.gif") {
        EXPECT_EQ(readPng(dir / name).height, 1024) << name;
      }
  }
}

// Many small files made at once on many threads, signalled at moments that
// vary: whenever the signal lands, even while another thread is making a
// temporary file, none is left.
TEST(CaldricSignals, InterruptedRunsAtManyThreadsLeaveNoTemporaryFile) {
  GifWriter gif;
  gif.header().screen(48, 32, giftest::greyPalette(256), 7);
  for (int i = 0; i < 4; ++i) gif.image(0, 0, 48, 32, 8, Bytes(48 * 32, uint8_t(i * 50)));
  const Bytes bytes = gif.trailer().bytes();
  int run = 0;
  for (const char* threads : {"16", "64"}) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      for (int repeat = 0; repeat < 8; ++repeat, ++run) {
        SCOPED_TRACE(std::string("--threads ") + threads + ", " + strsignal(signal) + ", run " +
                     std::to_string(repeat));
        TempFolder dir;
        const std::string in = dir.write("in.gif", bytes);
        const int pid =
            startCaldric({"render", "--compositing", "indexed", in, "-o", dir / "f.#####.png",
                          "--frames", "1-20000", "--force", "--threads", threads});
        ASSERT_TRUE(waitForFile(dir / "f.00001.png"));
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (run % 13)));
        kill(pid, signal);
        const Ending ending = waitForEnding(pid);
        EXPECT_EQ(ending.signal, signal)
            << "the run was not ended by the signal but exited " << ending.exitCode;
        EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
      }
    }
  }
}

TEST(CaldricSignals, ASignalIgnoredAtStartStaysIgnored) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", slowGif());
  Launch nohup;
  nohup.ignoredSignals = {SIGHUP, SIGINT};
  const int pid = startCaldric({"render", "--compositing", "indexed", gif, "-o", dir / "f.##.png",
                                "--frames", "1-12", "--threads", "2"},
                               nohup);
  ASSERT_TRUE(waitForFile(dir / "f.01.png"));
  kill(pid, SIGHUP);
  kill(pid, SIGINT);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(dir.entries().size(), 13u);
}

// What SIGKILL leaves cannot be removed, but it tells what it is and whose.
TEST(CaldricSignals, ATemporaryFileLeftBySigkillIsNamedForItsOutputAndRun) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", slowGif());
  const int pid = startCaldric({"render", gif, "-o", dir / "f.#.png", "--frames", "1-100"});
  bool writing = false;
  for (int i = 0; i < 3000 && !writing; ++i) {
    writing = !hiddenEntries(dir).empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitFor(pid);
  ASSERT_TRUE(writing);
  const std::regex ours("\\.f\\.[0-9]+\\.png\\.caldric-tmp\\." + std::to_string(pid) + "\\.[0-9]+");
  for (const std::string& name : hiddenEntries(dir))
    EXPECT_TRUE(std::regex_match(name, ours)) << name;
}

// --- Limits -------------------------------------------------------------

TEST(CaldricLimits, AFileSizeLimitFailsTheWriteAndKeepsTheOldOutput) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", slowGif());
  const std::string out = dir / "f.png";
  dir.write("f.png", Bytes{'o', 'l', 'd'});
  Launch limited;
  limited.fileSizeLimit = 100000;
  const RunResult run = caldric({"render", gif, "-o", out}, limited);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "caldric: " + out + ": cannot write: File too large\n");
  EXPECT_EQ(readFile(out), "old");
  EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
}

// Threads the system refuses leave the work to those that started, down to
// the calling thread alone, with the same files as a one-thread run.
TEST(CaldricLimits, ThreadsThatCannotStartAreDoneWithout) {
  TempFolder dir;
  Launch limited;
  // LeakSanitizer checks from a thread of its own, which the limit refuses too.
  limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  TempFolder copy;
  // Root is exempt from the process limit: run as nobody, in a folder nobody may use.
  if (geteuid() == 0 && !runAsNobody(limited, dir, copy))
    GTEST_SKIP() << "caldric cannot be started as another user";
  const std::string gif = dir.write("in.gif", twoFrameGif());
  chmod(gif.c_str(), 0644);
  for (const char* ext : {"png", "exr"})
    ASSERT_EQ(caldric({"render", gif, "-o", dir / (std::string("one.#.") + ext), "--threads", "1"})
                  .exitCode,
              0);
  // 0: no thread may start; 3: counting the process itself, two may.
  for (int processes : {0, 3}) {
    limited.processLimit = processes;
    const std::string tag = std::to_string(processes);
    for (const char* ext : {"png", "exr"}) {
      const RunResult run = caldric(
          {"render", gif, "-o", dir / ("n" + tag + ".#." + ext), "--threads", "8"}, limited);
      if (run.exitCode == 126) GTEST_SKIP() << "cannot run as another user or limit processes here";
      ASSERT_EQ(run.exitCode, 0) << processes << " " << ext << ": " << run.err;
      for (const char* frame : {".1.", ".2."})
        EXPECT_TRUE(readFile(dir / ("n" + tag + frame + ext)) ==
                    readFile(dir / (std::string("one") + frame + ext)))
            << processes << frame << ext;
    }
    const RunResult sheet =
        caldric({"sheet", gif, "-o", dir / ("s" + tag + ".png"), "--threads", "8"}, limited);
    EXPECT_EQ(sheet.exitCode, 0) << sheet.err;
  }
}

TEST(CaldricLimits, ALongOutputNameIsWrittenAndATooLongOneIsBlamed) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", twoFrameGif());
  const std::string longest = std::string(251, 'n') + ".png";  // 255 bytes, the usual limit
  const RunResult run = caldric({"render", gif, "-o", dir / longest, "--frames", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.gif", longest}));

  const std::string tooLong = std::string(252, 'n') + ".png";
  const RunResult refused = caldric({"sheet", gif, "-o", dir / tooLong});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "caldric: " + dir / tooLong +
                             ": the file name is 256 bytes long, more than the 255 its folder "
                             "allows\n");
}

// --- Durability ---------------------------------------------------------------

// Seen by strace: every temporary file is synced before it is renamed into
// place, and the folder once after.
TEST(CaldricDurability, EachTemporaryFileAndTheFolderAreSynced) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  const std::string log = dir / "strace.log";
  // LeakSanitizer cannot run under ptrace.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -y -e trace=fsync,fdatasync -o '" + log + "' '" +
      CALDRIC_BINARY + "' render '" + gif + "' -o '" + out + "/f.#.png' --threads 2 2>/dev/null";
  const int status = std::system(command.c_str());
  if (status != 0 && readFile(log).empty()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(status, 0);
  const std::string trace = readFile(log);
  const std::string folder =
      std::regex_replace(out, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  for (const char* frame : {"1", "2"}) {
    const std::regex synced("fsync\\(\\d+<" + folder + "/\\.f\\." + frame +
                            "\\.png\\.caldric-tmp\\.\\d+\\.\\d+>");
    EXPECT_TRUE(std::regex_search(trace, synced)) << "frame " << frame << " in\n" << trace;
  }
  EXPECT_TRUE(std::regex_search(trace, std::regex("fsync\\(\\d+<" + folder + ">\\)")))
      << "the folder in\n"
      << trace;
}

// --- Frames far outside the file ------------------------------------------

TEST(CaldricFramesOutside, AreWarnedOfAndAHugeRequestNeedsForce) {
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  struct Case {
    std::string frames;
    std::string warnings;
  };
  const Case cases[] = {
      {"1-2", ""},
      {"2-5", "caldric: {gif}: frames 3-5 are past the last frame (2) and repeat it\n"},
      {"7,1,4-3", "caldric: {gif}: frames 3-7 are past the last frame (2) and repeat it\n"},
      {"0,2,3",
       "caldric: {gif}: frame 0 is before the first frame (1) and repeats it\n"
       "caldric: {gif}: frame 3 is past the last frame (2) and repeats it\n"},
      {"-5--2", "caldric: {gif}: frames -5--2 are before the first frame (1) and repeat it\n"},
      {"20,1", "caldric: {gif}: frame 20 is past the last frame (2) and repeats it\n"},
  };
  for (const Case& c : cases) {
    std::string want = c.warnings;
    for (size_t at; (at = want.find("{gif}")) != std::string::npos;) want.replace(at, 5, gif);
    const RunResult run =
        caldric({"render", "--compositing", "indexed", gif, "--null", "--frames", c.frames});
    EXPECT_EQ(run.exitCode, 0) << c.frames;
    EXPECT_EQ(run.err, want) << c.frames;
  }

  // --null, so that a run that is not refused costs decoding only.
  const RunResult huge =
      caldric({"render", "--compositing", "indexed", gif, "--null", "--frames", "1-1000000"});
  EXPECT_EQ(huge.exitCode, 2);
  EXPECT_EQ(huge.firstErrLine(),
            "caldric: " + gif +
                ": --frames asks for 1000000 frames, more than 100 times the 2 the file holds: add "
                "--force to go ahead");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"two.gif"});
  EXPECT_EQ(
      caldric({"render", "--compositing", "indexed", gif, "--null", "--frames", "1-200"}).exitCode,
      0);
  EXPECT_EQ(
      caldric({"render", "--compositing", "indexed", gif, "--null", "--frames", "1-201"}).exitCode,
      2);
  const RunResult forced = caldric(
      {"render", "--compositing", "indexed", gif, "--null", "--frames", "1-201", "--force"});
  EXPECT_EQ(forced.exitCode, 0);
  EXPECT_EQ(forced.err,
            "caldric: " + gif + ": frames 3-201 are past the last frame (2) and repeat it\n");
}

// --- Plug-ins -----------------------------------------------------------

TEST(CaldricPlugins, NoneLoadedSaysWhyOnEveryCommand) {
  TempFolder dir;
  const std::string gif = dir.write("two.gif", twoFrameGif());
  const std::string empty = dir / "empty";
  const std::string broken = dir / "broken";
  std::filesystem::create_directory(empty);
  std::filesystem::create_directory(broken);
  dir.write("broken/reader.so", Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
  const std::pair<std::string, std::string> paths[] = {
      {empty, "no plug-in could be loaded: no module (*.so) in " + empty},
      {broken, "no plug-in could be loaded: " + broken + "/reader.so: cannot load plug-in: "},
  };
  for (const auto& [path, why] : paths) {
    Launch launch;
    launch.environment = {"CALDRIC_PLUGIN_PATH=" + path};
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", gif},
                                                 {"render", gif, "-o", dir / "f.#.png"},
                                                 {"sheet", gif, "-o", dir / "s.png"}}) {
      const RunResult run = caldric(args, launch);
      EXPECT_EQ(run.exitCode, 1) << args[0];
      EXPECT_EQ(run.firstErrLine().rfind("caldric: " + gif + ": " + why, 0), 0u)
          << args[0] << ": " << run.err;
    }
  }
}

}  // namespace
