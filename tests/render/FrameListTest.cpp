// Frame lists as `--frames` and Python's frames= give them: the frames each
// spec visits, in order, the first N resolved against a file, and the words
// of every refusal. caldric adds only "<input>: --frames: " in front, which
// its own tests check once.

#include <Caldric/Render/FrameList.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Caldric::Render::FrameList;

namespace {

// Every frame the list visits, in order.
std::vector<int> visited(const FrameList& list) {
  // Expands the list one callback per frame, so it suits short lists only; the huge range below is
  // checked through count() and ranges() instead.
  std::vector<int> frames;
  list.forEach([&](int frame) { frames.push_back(frame); });
  return frames;
}

// The message parse() refuses spec with; empty when it accepts it.
std::string refusal(const std::string& spec) {
  // Only invalid_argument counts as a refusal; an exception of another type leaves this helper and
  // fails the calling test.
  try {
    FrameList::parse(spec);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(FrameLists, StepsRangesAndListsVisitTheirFramesInOrder) {
  struct Case {
    const char* spec;
    std::vector<int> frames;
  };
  // A range stops before its step would pass the end: 10-1x3 visits 10, 7, 4, 1 because the next
  // would be -2, and 2-3x5 visits only 2 because the next would be 7. In -3--1 the second dash
  // separates and the third is a sign.
  const Case cases[] = {
      {"5", {5}},
      {"1-4", {1, 2, 3, 4}},
      {"3-1", {3, 2, 1}},
      {"1-10x2", {1, 3, 5, 7, 9}},
      {"10-1x3", {10, 7, 4, 1}},
      {"2-3x5", {2}},
      {"1-12x2,12", {1, 3, 5, 7, 9, 11, 12}},
      {"1-14x4", {1, 5, 9, 13}},
      {"-5-5x5", {-5, 0, 5}},
      {"-3--1", {-3, -2, -1}},
      {"2,1,2", {2, 1, 2}},  // asked twice, visited twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const FrameList list = FrameList::parse(c.spec);
    EXPECT_FALSE(list.relative());
    EXPECT_EQ(visited(list), c.frames);
    // count() counts visits, not distinct frames: "2,1,2" counts 3.
    EXPECT_EQ(list.count(), int64_t(c.frames.size()));
  }
}

TEST(FrameLists, AHugeRangeIsCountedWithoutBeingExpanded) {
  const FrameList list = FrameList::parse("1-2000000000,-2000000000--1x2");
  // The first range holds 2000000000 frames and every second one from -2000000000 to -1 adds
  // 1000000000. The sum is past what a 32-bit int holds, hence int64_t.
  EXPECT_EQ(list.count(), int64_t(3000000000));
  // ASSERT rather than EXPECT, since the next check indexes the second range.
  ASSERT_EQ(list.ranges().size(), 2u);
  EXPECT_EQ(list.ranges()[1].last, -2);  // the last frame the step reaches
}

TEST(FrameLists, TheFirstNAreTheFilesFirstFramesOrAllItHolds) {
  struct Case {
    FrameList list;
    int fileFirst, fileLast;
    std::vector<int> frames;
  };
  // The count starts at the file's own first frame, not at 1: first(2) over 5-7 gives 5 and 6. A
  // count larger than the file is cut at its last frame, so first(50) over 1-12 gives 12 frames.
  const Case cases[] = {
      {FrameList::parse("first-3"), 1, 12, {1, 2, 3}},
      {FrameList::first(4), 1, 12, {1, 2, 3, 4}},                              // -n 4
      {FrameList::first(50), 1, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // -n 50
      {FrameList::first(2), 5, 7, {5, 6}},
      {FrameList::first(3), 0, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileFirst) + "-" + std::to_string(c.fileLast));
    EXPECT_TRUE(c.list.relative());
    EXPECT_EQ(visited(c.list.resolved(c.fileFirst, c.fileLast)), c.frames);
  }
  // Frames given by number pass through resolved() unchanged, even when the file's range, 7-9
  // here, holds none of them.
  EXPECT_EQ(visited(FrameList::parse("2-3").resolved(7, 9)), (std::vector<int>{2, 3}));
  EXPECT_THROW(FrameList::first(0), std::invalid_argument);
}

TEST(FrameLists, MalformedSpecsAreRefusedNamingThePartThatIsWrong) {
  // Each fragment begins with the closing quote, so a case supplies the opening quote and the part
  // at fault.
  const std::string notFrames = "\" is not a frame number or a range A-B";
  const std::string badStep = "\": the step after x is a whole number of at least 1";
  const std::string badCount = "\": first-N takes a count of at least 1";
  struct Case {
    std::string spec;
    std::string message;
  };
  // The part quoted may be less than the spec: "1,,2" and "1," are refused for an empty part. A
  // first-N count past 2147483647 gets a message with that limit, while an oversized plain number
  // is refused as no frame number.
  const Case cases[] = {
      {"1-", "\"1-" + notFrames},
      {"a", "\"a" + notFrames},
      {"1,,2", "\"" + notFrames},
      {"1-2-3", "\"1-2-3" + notFrames},
      {"+1", "\"+1" + notFrames},
      {" 1", "\" 1" + notFrames},
      {"1,", "\"" + notFrames},
      {"--1", "\"--1" + notFrames},
      {"1.5", "\"1.5" + notFrames},
      {"99999999999", "\"99999999999" + notFrames},
      {"1x2", "\"1x2" + notFrames},
      {"x", "\"x" + notFrames},
      {"1-5x0", "\"1-5x0" + badStep},
      {"1-5x", "\"1-5x" + badStep},
      {"first-0", "\"first-0" + badCount},
      {"first-", "\"first-" + badCount},
      {"first--3", "\"first--3" + badCount},
      {"first-2,5", "\"first-2,5\": first-N stands alone, not in a list with other frames"},
      {"first-99999999999", "\"first-99999999999\": first-N takes a count of at most 2147483647"},
      {"first-2147483648", "\"first-2147483648\": first-N takes a count of at most 2147483647"},
      {"", "no frames given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.spec + "\"");
    // Comparing the whole text also catches a spec wrongly accepted, because refusal() then gives
    // an empty string and no case expects one.
    EXPECT_EQ(refusal(c.spec), c.message);
  }
}

}  // namespace
