// What caldric says of damaged files: a warning per damaged frame written,
// the file's own damage, more images than are read, and --strict, which makes
// any of it an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

using namespace clitest;
using giftest::Bytes;
using giftest::GifWriter;

const Bytes kGrey = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};

// Three opaque 2 x 2 images; the last one's data is cut short.
Bytes cutInThirdImage() {
  GifWriter gif;
  gif.header().screen(2, 2, kGrey, 1);
  for (int image = 0; image < 3; ++image) gif.image(0, 0, 2, 2, 2, Bytes(4, uint8_t(image)));
  Bytes bytes = gif.bytes();  // no trailer
  bytes.resize(bytes.size() - 3);
  return bytes;
}

Bytes withTrailingBytes() {
  GifWriter gif;
  gif.header().screen(2, 2, kGrey, 1).image(0, 0, 2, 2, 2, Bytes(4, 1)).trailer();
  Bytes bytes = gif.bytes();
  bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
  return bytes;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Where info --json says image 3's damage lies.
std::string damageOffset(const std::string& gif) {
  const RunResult info = caldric({"info", "--json", gif});
  const nlohmann::json damage = nlohmann::json::parse(info.out)["damage"];
  for (const nlohmann::json& entry : damage)
    if (entry["image"] == 3) return std::to_string(entry["offset"].get<int64_t>());
  return "(none)";
}

TEST(CaldricDamage, EachDamagedFrameWrittenIsOneWarningUnlessQuiet) {
  TempFolder dir;
  const std::string gif = dir.write("cut.gif", cutInThirdImage());
  const std::string warning = "caldric: " + gif + ": frame 3: image ends early at byte " +
                              damageOffset(gif) + "; the rest of the image is not drawn\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"render", gif, "-o", dir / "f.#.png"}, warning},
      {{"render", gif, "-o", dir / "f.#.png", "--frames", "3,1,3"}, warning},  // written once
      {{"render", gif, "--null", "--frames", "3,3,9"}, warning},               // 9 repeats frame 3
      {{"render", gif, "-o", dir / "f.#.png", "--frames", "1-2"}, ""},
      {{"render", gif, "-o", dir / "f.#.png", "-q"}, ""},
      {{"sheet", gif, "-o", dir / "s.png"}, warning},
      {{"sheet", gif, "-o", dir / "s.png", "-q"}, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    const RunResult run = caldric(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Frames outside the file add a warning of their own, first.
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), c.err.size())), c.err);
  }
}

// --strict: the damaged frame's file is not written, the sheet not at all; info still describes the
// file, then fails.
TEST(CaldricDamage, StrictMakesDamageAnError) {
  TempFolder dir;
  const std::string gif = dir.write("cut.gif", cutInThirdImage());
  const std::string error =
      "caldric: " + gif + ": damaged: frame 3: image ends early at byte " + damageOffset(gif);
  std::filesystem::create_directories(dir / "out");

  RunResult run = caldric({"render", gif, "-o", dir / "out/f.#.png", "--strict", "-q"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, error + "\n");
  // Frames in flight when the damage is met may be abandoned; nothing else is
  // left, no temporary file either.
  for (const std::string& name : namesIn(dir / "out"))
    EXPECT_TRUE(name == "f.1.png" || name == "f.2.png") << name;

  run = caldric({"sheet", gif, "-o", dir / "out/s.png", "--strict"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, error + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/s.png"));

  run = caldric({"render", gif, "-o", dir / "out/g.#.png", "--frames", "1-2", "--strict"});
  EXPECT_EQ(run.exitCode, 0) << run.err;  // only sound frames asked for

  const RunResult plain = caldric({"info", gif});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  run = caldric({"info", gif, "--strict"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, "caldric: " + gif + ": damaged (image 3 ends early at byte " +
                         damageOffset(gif) + ")\n");
}

// The file's own damage is said once, before the frames; under --strict it
// fails the job before anything is written.
TEST(CaldricDamage, TheFilesOwnDamageIsSaidOnceAndIsAnErrorUnderStrict) {
  TempFolder dir;
  const std::string gif = dir.write("junk.gif", withTrailingBytes());
  std::filesystem::create_directories(dir / "out");
  RunResult run = caldric({"render", gif, "-o", dir / "out/f.#.png", "--frames", "1,1"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "caldric: " + gif + ": 4 bytes after the trailer\n");
  std::filesystem::remove_all(dir / "out");
  std::filesystem::create_directories(dir / "out");
  run = caldric({"render", gif, "-o", dir / "out/f.#.png", "--strict"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "caldric: " + gif + ": damaged: 4 bytes after the trailer\n");
  EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{});
}

// The reader indexes the first 1024 images: render and info say so.
TEST(CaldricDamage, MoreImagesThanAreReadAreWarnedOf) {
  GifWriter writer;
  writer.header().screen(1, 1, kGrey, 1);
  for (int image = 0; image < 1030; ++image) writer.image(0, 0, 1, 1, 2, {uint8_t(image % 4)});
  TempFolder dir;
  const std::string gif = dir.write("long.gif", writer.trailer().bytes());
  const std::string warning = "caldric: " + gif + ": only the first 1024 images are read\n";
  RunResult run = caldric({"render", gif, "--null"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, warning);
  EXPECT_EQ(caldric({"render", gif, "--null", "-q"}).err, "");
  run = caldric({"info", gif});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, warning);
  EXPECT_NE(run.out.find("frames 1-1024\n"), std::string::npos) << run.out;
}

}  // namespace

// A file cut inside its screen or its global table holds no picture and says
// where it ends; bytes between images that start no block (two files joined
// without the first one's trailer) are damage at their first byte.
TEST(CaldricDamage, CutScreensAndStrayBytesAreNamedWithTheirOffsets) {
  TempFolder dir;
  GifWriter gif;
  gif.header().screen(2, 2, kGrey, 1).image(0, 0, 2, 2, 2, Bytes(4, 1)).trailer();
  const Bytes whole = gif.bytes();
  const Bytes screenCut(whole.begin(), whole.begin() + 9);
  const Bytes tableCut(whole.begin(), whole.begin() + 16);
  Bytes joined(whole.begin(), whole.end() - 1);
  joined.insert(joined.end(), whole.begin(), whole.end());
  struct Case {
    std::string name;
    Bytes bytes;
    std::string kind;
    int64_t offset;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{
           {"screen.gif", screenCut, "cut_in_screen", 9, 1},
           {"table.gif", tableCut, "cut_in_global_table", 16, 1},
           {"joined.gif", joined, "stray_bytes", int64_t(whole.size() - 1), 0},
       }) {
    const std::string file = dir.write(c.name, c.bytes);
    const RunResult info = caldric({"info", "--json", file});
    EXPECT_EQ(info.exitCode, c.exitCode) << c.name << ": " << info.err;
    const nlohmann::json damage = nlohmann::json::parse(info.out)["damage"];
    ASSERT_EQ(damage.size(), 1u) << c.name << ": " << info.out;
    EXPECT_EQ(damage[0]["kind"], c.kind) << c.name;
    EXPECT_EQ(damage[0]["offset"], c.offset) << c.name;
    EXPECT_TRUE(damage[0]["image"].is_null()) << c.name;
  }
  const RunResult strict =
      caldric({"render", dir / "joined.gif", "--null", "--strict", "-o", dir / "f.#.png"});
  EXPECT_EQ(strict.exitCode, 1) << strict.err;
}
