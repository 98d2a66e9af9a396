// The frame walk: which requests of a frame list a later one repeats, so a
// render writes each file once, by the last request for its frame.

#include <Caldric/Render/FrameList.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Caldric::Render::FrameList;

namespace {

using Walk = std::vector<std::pair<int, bool>>;  // each frame in order, and whether asked again

Walk walkOf(const std::string& spec) {
  Walk walk;
  FrameList::parse(spec).forEachMarkingRepeats(
      [&](int frame, bool askedAgain) { walk.emplace_back(frame, askedAgain); });
  return walk;
}

TEST(FrameRepeats, MarksARequestAsAskedAgainOnlyWhenALaterOneIsTheSameFrame) {
  const struct {
    const char* spec;
    Walk walk;
  } cases[] = {
      {"1-4", {{1, false}, {2, false}, {3, false}, {4, false}}},
      // 2 lies between 1 and 5 but is not a frame of 1-5x2: it is written
      {"2,1-5x2", {{2, false}, {1, false}, {3, false}, {5, false}}},
      {"3,1-5x2", {{3, true}, {1, false}, {3, false}, {5, false}}},
      {"1-3,2", {{1, false}, {2, true}, {3, false}, {2, false}}},
      {"1-3,3-1", {{1, true}, {2, true}, {3, true}, {3, false}, {2, false}, {1, false}}},
      {"5,5,5", {{5, true}, {5, true}, {5, false}}},
      {"-2-0,0", {{-2, false}, {-1, false}, {0, true}, {0, false}}},
      // frames far apart: the repeats are found without a table over the span
      {"1,2000000000,1,-2000000000",
       {{1, true}, {2000000000, false}, {1, false}, {-2000000000, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(walkOf(c.spec), c.walk) << c.spec;
}

TEST(FrameRepeats, RangesThatShareNoFrameNeedNoMarks) {
  EXPECT_TRUE(FrameList::parse("1-100,101-200,300-201").askedAgain().empty());
  EXPECT_EQ(FrameList::parse("1-10x2,2-10x2").askedAgain(), std::vector<bool>(10, false));
}

}  // namespace
