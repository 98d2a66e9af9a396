// The compositing hint is sound: a file whose indexed read carries no
// suggestion has the same channels and the same frames under the standard
// model. Checked on random files of every kind, most of them built to carry
// none, with images past the screen's edges, interlaced ones and data that
// ends early or runs on past the last row.

#include <gtest/gtest.h>

#include "Caldric/Image/Names.h"
#include "Harness.h"
#include "support/RandomGif.h"

namespace robustness {
namespace {

using namespace Caldric::Image;
using giftest::RandomGif;

ReadOptions modelOptions(const char* model) {
  ReadOptions options{Lut::linear};
  options.hints[Names::kCompositing] = model;
  return options;
}

// Empty when the file carries the suggestion or both models agree; else what
// differs. Counts the files read without the suggestion.
std::string checkHint(const RandomGif& gif, int& unsuggested) {
  MemFile file(gif.bytes);
  Read indexed(file.path(), modelOptions(Names::kCompositingIndexed));
  Read standard(file.path(), modelOptions(Names::kCompositingStandard));
  if (indexed.metaData().items().count(Names::suggestKey(Names::kCompositing))) return "";
  ++unsuggested;
  if (indexed.channels() != standard.channels())
    return "no hint, but " + std::to_string(indexed.channels()) + " channels indexed and " +
           std::to_string(standard.channels()) + " standard";
  std::vector<std::string> faults;
  const std::vector<Picture> a = readEveryFrame(indexed, faults);
  const std::vector<Picture> b = readEveryFrame(standard, faults);
  if (a.size() != b.size()) return "no hint, but the frame counts differ";
  for (size_t f = 0; f < a.size(); ++f)
    if (firstDifference(a[f], b[f]) >= 0)
      return "no hint, but frame " + std::to_string(f + 1) + " differs at value " +
             std::to_string(firstDifference(a[f], b[f]));
  return "";
}

TEST(HintSoundness, FilesWithoutTheHintHaveTheSameFramesInBothModels) {
  std::vector<RandomGif> gifs = giftest::randomOpaqueAnimations();
  const size_t opaque = gifs.size();
  for (auto more :
       {giftest::randomGifs(), giftest::randomAnimations(), giftest::randomDisposalAnimations()})
    gifs.insert(gifs.end(), more.begin(), more.end());
  FaultLog log("random files");
  int unsuggested = 0;
  for (const RandomGif& gif : gifs) log.add(gif.name, checkHint(gif, unsuggested));
  // The check means something only if many files go without the hint.
  EXPECT_GT(unsuggested, int(opaque / 4));
}

}  // namespace
}  // namespace robustness
