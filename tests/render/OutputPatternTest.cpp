// Output patterns: the file each frame is written to, {stem}, {name} and
// {parent} filled in literally for an input, the refusals, and the extension
// that picks the format. The render library's own class, built into the test.

#include <Caldric/Render/Error.h>
#include <Caldric/Render/Render.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "OutputPattern.h"

using Caldric::Render::OutputPattern;

namespace {

// A run of # pads to its own length and %0Nd to N digits, while a longer number is written whole,
// as 123 through ## shows. The minus sign takes up one place of the width: -5 through ### is -05,
// three characters, and through a single # it is still -5.
TEST(OutputPatterns, NameEachFrameByItsNumber) {
  struct Case {
    const char* pattern;
    int frame;
    const char* file;
  };
  const Case cases[] = {
      {"f.####.png", 7, "f.0007.png"},
      {"f.#.png", 12, "f.12.png"},
      {"f.##.png", 123, "f.123.png"},
      {"f.%d.png", 3, "f.3.png"},
      {"f.%03d.png", 3, "f.003.png"},
      {"f.%016d.exr", 1, "f.0000000000000001.exr"},
      {"f.#.png", -5, "f.-5.png"},
      {"f.###.png", -5, "f.-05.png"},
      {"100%%-#.png", 2, "100%-2.png"},
      {"#", 9, "9"},
      {"out/#/f.png", 4, "out/4/f.png"},
      {"%d%%", 8, "8%"},
      {"f.%04d.png", 2, "f.0002.png"},
      {"f.%012d.png", 3, "f.000000000003.png"},
      {"f%d.png", 12, "f12.png"},
      {"f_%%_##.png", 2, "f_%_02.png"},
      {"f.###.png", -1, "f.-01.png"},
      {"f.################.png", 7, "f.0000000000000007.png"},  // 16, the most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const OutputPattern pattern = OutputPattern::parse(c.pattern);
    EXPECT_TRUE(pattern.hasFrameNumber());
    EXPECT_FALSE(pattern.hasPlaceholders());
    // text() gives the pattern back as it was spelled; the number and the single percent sign for
    // %% appear only in what fileFor() returns.
    EXPECT_EQ(pattern.text(), c.pattern);
    EXPECT_EQ(pattern.fileFor(c.frame), c.file);
  }
}

// An escaped %% does not count as a frame number, so a pattern with nothing else sends frames 1
// and 2 to the same file, and the escape is still undone in its name.
TEST(OutputPatterns, WithoutAFrameNumberEveryFrameIsTheOneFile) {
  for (const char* text : {"still.png", "a%%b.png"}) {
    SCOPED_TRACE(text);
    const OutputPattern pattern = OutputPattern::parse(text);
    EXPECT_FALSE(pattern.hasFrameNumber());
    EXPECT_EQ(pattern.fileFor(1), pattern.fileFor(2));
  }
  EXPECT_EQ(OutputPattern::parse("a%%b.png").fileFor(1), "a%b.png");
}

// {stem} drops only the last extension, so more/b.1.gif gives b.1, {name} keeps it, and {parent}
// is the name of the folder alone.
TEST(OutputPatterns, InputNamesAreFilledInLiterally) {
  struct Case {
    const char* pattern;
    const char* input;
    const char* text;    // after forInput
    const char* frame2;  // the file for frame 2
  };
  const Case cases[] = {
      {"out/{stem}.#.png", "in/a.gif", "out/a.#.png", "out/a.2.png"},
      {"out/{stem}.#.png", "more/b.1.gif", "out/b.1.#.png", "out/b.1.2.png"},
      {"out/{name}-#.exr", "in/a.gif", "out/a.gif-#.exr", "out/a.gif-2.exr"},
      {"{parent}_{stem}.%02d.png", "more/b.1.gif", "more_b.1.%02d.png", "more_b.1.02.png"},
      // A '#', '%' or placeholder in the input's name is part of the name.
      {"{stem}.#.png", "shot#1.gif", "shot#1.#.png", "shot#1.2.png"},
      {"{stem}.#.png", "100%.gif", "100%.#.png", "100%.2.png"},
      {"{stem}.#.png", "x%d.gif", "x%d.#.png", "x%d.2.png"},
      {"{stem}.#.png", "{parent}.gif", "{parent}.#.png", "{parent}.2.png"},
      {"{stem}.#.png", "a{stem}.gif", "a{stem}.#.png", "a{stem}.2.png"},
      {"{stem}.png", "dir/a.gif", "a.png", "a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " for " + c.input);
    const OutputPattern parsed = OutputPattern::parse(c.pattern);
    EXPECT_TRUE(parsed.hasPlaceholders());
    // The two free functions work on plain strings and must agree with the class:
    // holdsInputNames() with hasPlaceholders(), fillInputNames() with the text() of forInput().
    EXPECT_TRUE(Caldric::Render::holdsInputNames(c.pattern));
    const OutputPattern pattern = parsed.forInput(c.input);
    EXPECT_FALSE(pattern.hasPlaceholders());
    EXPECT_EQ(pattern.text(), c.text);
    // The file has to come from the filled pattern object, not from its text parsed again. For
    // x%d.gif the text is x%d.#.png, which parse() would refuse as two frame numbers, yet here the
    // %d from the input stays as it is and only the # becomes 2.
    EXPECT_EQ(pattern.fileFor(2), c.frame2);
    EXPECT_EQ(Caldric::Render::fillInputNames(c.pattern, c.input), c.text);
  }
  // A brace that is never closed makes no placeholder.
  EXPECT_FALSE(Caldric::Render::holdsInputNames("{stem.#.png"));
  // A relative input with no folder part lies in the current folder.
  EXPECT_EQ(Caldric::Render::fillInputNames("{parent}/{stem}.png", "a.gif"),
            std::filesystem::current_path().filename().string() + "/a.png");
}

// A width needs both the leading zero and a number from 1 to 16: %5d lacks the zero, %0d the
// number, and %017d is over the limit. That last one is reported as a stray percent, whereas a run
// of seventeen # has a message of its own.
TEST(OutputPatterns, StrayPercentsAndSecondFrameNumbersAreRefused) {
  const std::string stray =
      "has a stray '%': use a run of # or %0Nd for the frame number, and %% for a percent sign";
  struct Case {
    const char* pattern;
    std::string message;
  };
  const Case cases[] = {
      {"f%x.png", stray},
      {"f%5d.png", stray},
      {"f%0d.png", stray},
      {"f%017d.png", stray},
      {"f%", stray},
      {"f#.%02d.png", "holds more than one frame number"},
      {"#/#.png", "holds more than one frame number"},
      {"f.#################.png", "frame number of more than 16 digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      OutputPattern::parse(c.pattern);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The library's refusal names the pattern, before anything is written.
    try {
      Caldric::Render::parseOutputPattern(c.pattern);
      ADD_FAILURE() << "accepted";
    } catch (const Caldric::Render::UsageError& e) {
      // The parentheses build a std::string first; without them the pattern and the ": " would be
      // two char pointers, which cannot be added.
      EXPECT_EQ(std::string(e.what()), c.pattern + (": " + c.message));
    }
  }
}

// The extension comes back in lower case and without its dot. A dot in a folder name, at the start
// of the last component or at its very end gives none.
TEST(OutputPatterns, TheExtensionOfTheLastComponentPicksTheFormat) {
  struct Case {
    const char* path;
    const char* extension;
  };
  const Case cases[] = {
      {"out/Frame.0001.PNG", "png"},
      {"f.#.exr", "exr"},
      {"t.ffconcat", "ffconcat"},
      {"out.d/frame", ""},
      {"frame", ""},
      {".hidden", ""},
      {"a.", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Caldric::Render::extensionOf(c.path), c.extension) << c.path;
}

}  // namespace
