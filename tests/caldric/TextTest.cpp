// Text that is not plain ASCII, as caldric shows it: info --json and the
// timing JSON keep every byte (\udcXX for a byte that is not UTF-8, read back
// by Python's json and surrogateescape), and info's text escapes what would
// act on a terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

const Bytes kGrey = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};

// A byte that is no UTF-8, an accented letter, a C1 control, a right-to-left
// override and an isolate, a tab and a newline.
const std::string kComment = "a\xa8 \xc3\xa9 \xc2\x9b \xe2\x80\xae \xe2\x81\xa6 \t\n.";

Bytes commentedGif(const std::string& comment) {
  GifWriter gif;
  gif.header().screen(2, 2, kGrey, 1).comment(comment).image(0, 0, 2, 2, 2, Bytes(4, 1));
  return gif.trailer().bytes();
}

// The bytes Python reads from a JSON file: expression (no single quotes) over
// `d`, the decoded document, encoded back with surrogateescape.
std::string pythonReads(const std::string& jsonFile, const std::string& expression) {
  const std::string command =
      "timeout 60 /usr/bin/python3 -c 'import json, sys; d = "
      "json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "sys.stdout.buffer.write((" +
      expression + ").encode(\"utf-8\", \"surrogateescape\"))' " + jsonFile;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(CaldricText, InfoJsonKeepsEveryByteOfAComment) {
  TempFolder dir;
  const std::string gif = dir.write("c.gif", commentedGif(kComment));
  const RunResult run = caldric({"info", "--json", gif});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(R"("a\udca8 )"), std::string::npos) << run.out;
  const std::string json = dir.write("info.json", Bytes(run.out.begin(), run.out.end()));
  EXPECT_EQ(pythonReads(json, "d[\"comments\"][0]"), kComment);
  EXPECT_EQ(pythonReads(json, "d[\"metadata\"][\"comment\"]"), kComment);
}

TEST(CaldricText, TimingJsonKeepsEveryByteOfAFileName) {
  TempFolder dir;
  const std::string gif = dir.write("c.gif", commentedGif("x"));
  const std::string name = "f\xff\xc3\xa9\".#.png";
  const RunResult run =
      caldric({"render", gif, "-o", dir / name, "--timing", dir / "t.json", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(pythonReads(dir / "t.json", "d[\"frames\"][0][\"file\"]"), "f\xff\xc3\xa9\".1.png");
}

TEST(CaldricText, InfoTextEscapesWhatWouldActOnTheTerminal) {
  TempFolder dir;
  const std::string gif = dir.write("c.gif", commentedGif(kComment));
  const RunResult run = caldric({"info", gif});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\n  comment: a\\xa8 \xc3\xa9 \\u{009b} \\u{202e} \\u{2066} \\x09\\n.\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
