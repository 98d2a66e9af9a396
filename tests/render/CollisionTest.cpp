// Several jobs through one pattern: checkDistinctOutputs refuses two jobs
// naming one input file, or writing one output file over the frames each
// asks for, before anything runs. That caldric writes nothing then, and its
// words around the message, are its own tests (CaldricRenderInputs).

#include <Caldric/Render/Render.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "support/GifWriter.h"

using Caldric::Render::FrameList;
using Caldric::Render::RenderJob;
using Caldric::Render::SheetJob;
using rendertest::ScratchFolder;

namespace {

// 2 x 1, `frames` frames, each of a colour of its own.
giftest::Bytes framesGif(int frames) {
  giftest::GifWriter gif;
  gif.header().screen(2, 1, giftest::greyPalette(16), 1);
  for (int i = 0; i < frames; ++i) gif.image(0, 0, 2, 1, 4, {uint8_t(i % 16), uint8_t(i % 16)});
  return gif.trailer().bytes();
}

// a.gif of 12 frames, a1.gif of 3, long.gif of 5 and link.gif, a symbolic
// link to a.gif, in a folder of their own.
class Inputs {
 public:
  Inputs() {
    write("a.gif", framesGif(12));
    write("a1.gif", framesGif(3));
    write("long.gif", framesGif(5));
    std::filesystem::create_symlink(dir / "a.gif", dir / "link.gif");
  }

  // "{dir}" in text stands for the folder.
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
      text.replace(at, 5, dir.path());
    return text;
  }

  ScratchFolder dir;

 private:
  void write(const std::string& name, const giftest::Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// What checkDistinctOutputs refuses the jobs with; empty when it accepts them.
template <class Job>
std::string refusal(const std::vector<Job>& jobs) {
  try {
    Caldric::Render::checkDistinctOutputs(jobs);
  } catch (const Caldric::Render::UsageError& e) {
    return e.what();
  }
  return "";
}

const std::string kBoth = ": put {stem}, {name} or {parent} in the pattern";

TEST(Collisions, OutputsWrittenFromTwoInputsOrOneInputTwiceAreRefused) {
  struct Case {
    std::vector<std::string> inputs;  // under the folder
    std::string pattern;              // "{dir}" for the folder
    std::optional<FrameList> frames;  // for every job
    std::string message;
  };
  const Case cases[] = {
      // a.gif's frame 11 and a1.gif's frame 1 are both a11.png.
      {{"a1.gif", "a.gif"},
       "{dir}/out/{stem}#.png",
       FrameList::parse("1-12"),
       "{dir}/out/a11.png: would be written from both {dir}/a1.gif and {dir}/a.gif" + kBoth},
      // The frames each file holds, when the job does not say.
      {{"a1.gif", "a.gif"},
       "{dir}/out/{stem}#.png",
       std::nullopt,
       "{dir}/out/a11.png: would be written from both {dir}/a1.gif and {dir}/a.gif" + kBoth},
      {{"a1.gif", "a.gif"},
       "{dir}/out/{stem}#.png",
       FrameList::first(12),
       "{dir}/out/a11.png: would be written from both {dir}/a1.gif and {dir}/a.gif" + kBoth},
      // The same names collide whatever the frames.
      {{"a.gif", "long.gif"},
       "{dir}/out/f#.png",
       std::nullopt,
       "{dir}/out/f#.png: would be written from both {dir}/a.gif and {dir}/long.gif" + kBoth},
      {{"a.gif", "a.gif"},
       "{dir}/out/{stem}.#.png",
       std::nullopt,
       "{dir}/a.gif: is the same file as {dir}/a.gif: give each input once"},
      // Another name for the same file is the same input.
      {{"a.gif", "link.gif"},
       "{dir}/out/{name}.#.png",
       std::nullopt,
       "{dir}/link.gif: is the same file as {dir}/a.gif: give each input once"},
      // Frames that do not meet are no collision: a.gif's 1-10 are a1-a10.
      {{"a1.gif", "a.gif"}, "{dir}/out/{stem}#.png", FrameList::first(10), ""},
      {{"a.gif", "long.gif"}, "{dir}/out/{stem}.#.png", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Inputs inputs;
    SCOPED_TRACE(c.inputs[0] + " " + c.inputs[1] + " " + c.pattern);
    std::vector<RenderJob> jobs;
    for (const std::string& input : c.inputs) {
      RenderJob job;
      job.input.name = inputs.dir / input;
      job.pattern = inputs.expand(c.pattern);
      job.frames = c.frames;
      jobs.push_back(job);
    }
    EXPECT_EQ(refusal(jobs), inputs.expand(c.message));
  }
}

TEST(Collisions, NamesAreComparedAsPaths) {
  Inputs inputs;
  std::vector<RenderJob> jobs(2);
  jobs[0].input.name = inputs.dir / "a.gif";
  jobs[0].pattern = inputs.dir / "out/x.#.png";
  jobs[1].input.name = inputs.dir / "long.gif";
  jobs[1].pattern = inputs.dir / "./out//x.#.png";
  EXPECT_EQ(refusal(jobs), inputs.expand("{dir}/./out//x.#.png: would be written from both "
                                         "{dir}/a.gif and {dir}/long.gif" +
                                         kBoth));
}

// An earlier job would replace a later job's input before it is read: every
// output name and timing file of every job is checked against every input.
TEST(Collisions, AnOutputOfOneJobThatIsAnotherJobsInputIsRefused) {
  Inputs inputs;
  std::filesystem::create_directory(inputs.dir / "out");
  std::filesystem::copy_file(inputs.dir / "a1.gif", inputs.dir / "out/a.3.png");
  const auto jobsOf = [&](const std::string& second, const std::string& pattern,
                          std::optional<std::string> timing) {
    std::vector<RenderJob> jobs(2);
    jobs[0].input.name = inputs.dir / "a.gif";
    jobs[1].input.name = inputs.expand(second);
    for (RenderJob& job : jobs) {
      job.pattern = inputs.expand(pattern);
      if (timing) job.timing = inputs.expand(*timing);
    }
    return jobs;
  };
  const std::string destroy = ": writing it would destroy it";
  EXPECT_EQ(refusal(jobsOf("{dir}/out/a.3.png", "{dir}/out/{stem}.#.png", std::nullopt)),
            inputs.expand("{dir}/out/a.3.png: is the input file {dir}/out/a.3.png" + destroy));
  // The same file through a folder's symbolic link, and a timing file.
  std::filesystem::create_directory_symlink(inputs.dir / "out", inputs.dir / "alias");
  EXPECT_EQ(refusal(jobsOf("{dir}/alias/a.3.png", "{dir}/out/{stem}.#.png", std::nullopt)),
            inputs.expand("{dir}/out/a.3.png: is the input file {dir}/alias/a.3.png" + destroy));
  EXPECT_EQ(refusal(jobsOf("{dir}/long.gif", "{dir}/out/{stem}.#.png", "{dir}/./long.gif")),
            inputs.expand("{dir}/./long.gif: is the input file {dir}/long.gif" + destroy));
  // Timing files are named per input, and one name for two is a collision.
  EXPECT_EQ(refusal(jobsOf("{dir}/long.gif", "{dir}/out/{stem}.#.png", "{dir}/{stem}.json")), "");
  EXPECT_EQ(refusal(jobsOf("{dir}/long.gif", "{dir}/out/{stem}.#.png", "{dir}/t.json")),
            inputs.expand("{dir}/t.json: would be written from both {dir}/a.gif and "
                          "{dir}/long.gif" +
                          kBoth));
  // A sheet too.
  std::vector<SheetJob> sheets(2);
  sheets[0].input.name = inputs.dir / "a.gif";
  sheets[1].input.name = inputs.dir / "out/a.3.png";
  sheets[0].output = sheets[1].output = inputs.dir / "out/{stem}.3.png";
  EXPECT_EQ(refusal(sheets),
            inputs.expand("{dir}/out/a.3.png: is the input file {dir}/out/a.3.png" + destroy));
}

// Names meet once ".." is resolved: out/x/../f.png is out/y/../f.png.
TEST(Collisions, NamesMeetingThroughDotDotAreOneName) {
  Inputs inputs;
  for (const char* folder : {"x", "y"}) {
    std::filesystem::create_directory(inputs.dir / folder);
    std::filesystem::copy_file(inputs.dir / "a1.gif",
                               inputs.dir / (std::string(folder) + "/in.gif"));
  }
  std::vector<RenderJob> jobs(2);
  jobs[0].input.name = inputs.dir / "x/in.gif";
  jobs[1].input.name = inputs.dir / "y/in.gif";
  jobs[0].pattern = jobs[1].pattern = inputs.dir / "out/{parent}/../f.#.png";
  EXPECT_EQ(refusal(jobs), inputs.expand("{dir}/out/y/../f.#.png: would be written from both "
                                         "{dir}/x/in.gif and {dir}/y/in.gif" +
                                         kBoth));
}

TEST(Collisions, JobsWritingNothingOrWhoseInputIsMissingAreLeftOut) {
  Inputs inputs;
  std::vector<RenderJob> jobs(3);
  jobs[0].input.name = inputs.dir / "a.gif";
  jobs[0].null = true;
  jobs[1].input.name = inputs.dir / "long.gif";
  jobs[1].null = true;
  jobs[2].input.name = inputs.dir / "missing.gif";
  jobs[2].pattern = inputs.dir / "f.#.png";
  EXPECT_EQ(refusal(jobs), "");
}

TEST(Collisions, SheetsOfTwoInputsOnOneFileAreRefused) {
  Inputs inputs;
  const auto sheets = [&](const std::string& first, const std::string& second,
                          const std::string& output) {
    std::vector<SheetJob> jobs(2);
    jobs[0].input.name = inputs.dir / first;
    jobs[1].input.name = inputs.dir / second;
    jobs[0].output = jobs[1].output = inputs.expand(output);
    return jobs;
  };
  EXPECT_EQ(refusal(sheets("a.gif", "a1.gif", "{dir}/out/sheet.png")),
            inputs.expand("{dir}/out/sheet.png: would be written from both {dir}/a.gif and "
                          "{dir}/a1.gif" +
                          kBoth));
  EXPECT_EQ(refusal(sheets("link.gif", "a.gif", "{dir}/out/{stem}.png")),
            inputs.expand("{dir}/a.gif: is the same file as {dir}/link.gif: give each input once"));
  EXPECT_EQ(refusal(sheets("a.gif", "a1.gif", "{dir}/out/{stem}.png")), "");
}

}  // namespace
