// Readers give back every descriptor and every byte they take, whether their
// construction succeeds or fails, and reading a large file costs little more
// than its canvas.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "Caldric/Image/Names.h"
#include "Fixtures.h"
#include "Harness.h"

namespace robustness {
namespace {

using namespace Caldric::Image;
using giftest::Bytes;
using giftest::GifWriter;

// A screen of width x height with one small image on it.
Bytes screenOf(int width, int height) {
  GifWriter gif;
  gif.header().screen(width, height, giftest::greyPalette(4), 1);
  gif.image(0, 0, 2, 2, 2, Bytes{0, 1, 2, 3}).trailer();
  return gif.bytes();
}

enum class Outcome { opens, error, allocationError };

struct Opening {
  std::string name;
  Bytes bytes;       // served from a memory file unless path is set
  std::string path;  // a path to open as it is
  Outcome outcome;
};

void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.name; }

std::vector<Opening> openings() {
  const Bytes animation = keepTransparent().bytes;
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  return {
      {"animation", animation, "", Outcome::opens},
      {"cut_in_an_image", Bytes(animation.begin(), animation.begin() + long(animation.size() / 2)),
       "", Outcome::opens},
      {"signature_only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "", Outcome::opens},
      {"screen_46341_squared", screenOf(46341, 46341), "", Outcome::allocationError},
      {"screen_65535_squared", screenOf(65535, 65535), "", Outcome::allocationError},
      {"not_a_gif", png, "", Outcome::error},
      {"empty_file", Bytes{}, "", Outcome::error},
      {"missing_file", {}, "/nonexistent-caldric-folder/missing.gif", Outcome::error},
      {"folder", {}, "/proc/self", Outcome::error},
  };
}

// Opens once; reads every frame when it opens. Returns what happened.
Outcome openOnce(const std::string& path) {
  try {
    Read read(path);
    std::vector<std::string> faults;
    readEveryFrame(read, faults);
    return Outcome::opens;
  } catch (const AllocationError&) {
    return Outcome::allocationError;
  } catch (const Error&) {
    return Outcome::error;
  }
}

class ThousandReaders : public ::testing::TestWithParam<Opening> {};

TEST_P(ThousandReaders, LeaveDescriptorsAndHeapAsTheyWere) {
  const Opening& opening = GetParam();
  std::unique_ptr<MemFile> file;
  if (opening.path.empty()) file = std::make_unique<MemFile>(opening.bytes);
  const std::string path = file ? file->path() : opening.path;

  // The first openings load the plug-ins and fill caches that live as long as
  // the process; what is measured is the thousand after them.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(openOnce(path), opening.outcome);
  const int descriptors = openDescriptors();
  const size_t heap = heapInUse();
  int unexpected = 0;
  for (int i = 0; i < 1000; ++i)
    if (openOnce(path) != opening.outcome) ++unexpected;
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(heapInUse(), heap);
}

INSTANTIATE_TEST_SUITE_P(Openings, ThousandReaders, ::testing::ValuesIn(openings()),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                           return info.param.name;
                         });

TEST(AllocationFailure, ScreenOf2To31PixelsFailsWhateverMemoryIsFree) {
  // 46341^2 is the first square past 2^31; the reader refuses it before
  // asking for memory, so the failure does not depend on the machine. The
  // host's pixel limit is lifted: this is the reader's own.
  MemFile file(screenOf(46341, 46341));
  ReadOptions noHostLimit;
  noHostLimit.maxPixels = 0;
  try {
    Read read(file.path(), noHostLimit);
    FAIL() << "a 46341 x 46341 screen was accepted";
  } catch (const AllocationError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(file.path() + ": ", 0), 0u) << e.what();
  }
  // The largest square below 2^31 is no error of the reader's own: it
  // allocates and reads it (2 GiB, so only in a child under a limit below).
}

// Runs body in a child process and returns its exit status (0 = passed).
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long statusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size())) * 1024;  // kB
  return -1;
}

TEST(AllocationFailure, CanvasBeyondTheAddressSpaceLimitFailsAndClosesItsFile) {
  if (sanitizedBuild()) GTEST_SKIP() << "sanitizer allocators ignore the address-space limit";
  // 40000^2 pixels is below the reader's own limit (and the host's is
  // lifted); with the address space capped 512 MiB above what the process
  // uses, the canvas cannot be had.
  MemFile file(screenOf(40000, 40000));
  ReadOptions noHostLimit;
  noHostLimit.maxPixels = 0;
  const int status = inChild([&] {
    const long used = statusField("VmSize");
    const rlim_t cap = rlim_t(used) + (rlim_t(512) << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    const int descriptors = openDescriptors();
    try {
      Read read(file.path(), noHostLimit);
      return 3;
    } catch (const AllocationError&) {
    } catch (...) {
      return 4;
    }
    return openDescriptors() == descriptors ? 0 : 5;
  });
  EXPECT_EQ(status, 0) << "2 setrlimit failed, 3 opened, 4 another failure, 5 descriptor left open";
}

// A 3000 x 2000 screen of six frames under "keep" disposal, so that frames are
// replayed, asked for forwards and backwards.
Bytes largeGif() {
  GifWriter gif;
  gif.header().screen(3000, 2000, giftest::greyPalette(256), 7);
  for (int i = 0; i < 6; ++i) {
    gif.gce(1, true, 0, 5);
    const int width = 800 + 200 * i, height = 600 + 150 * i;
    Bytes indices(size_t(width) * size_t(height));
    for (size_t p = 0; p < indices.size(); ++p) indices[p] = uint8_t((p / 97 + i) % 256);
    gif.image(150 * i, 100 * i, width, height, 8, indices);
  }
  gif.trailer();
  return gif.bytes();
}

// Besides the canvas: the decoder's stage (some 260 KiB) and the stream's
// buffer (64 KiB), the fillRow scratch, the decoder's tables on the stack,
// the test's own row of floats (48 KiB here), allocator slack and page
// granularity. About half a mebibyte is measured.
constexpr long kBeyondCanvas = 1 << 20;

// How much the resident memory of a child process grows at its peak while it
// opens file and reads every row of each of frames; -1 when that failed.
long peakGrowthReading(const MemFile& file, const std::vector<int>& frames,
                       const ReadOptions& options = {}) {
  {  // load the plug-ins and touch the code paths before measuring
    MemFile small(keepTransparent().bytes);
    if (openOnce(small.path()) != Outcome::opens) return -1;
  }
  long growth = -1;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const int status = inChild([&] {
    // Free heap memory goes back to the system first, so that whatever the
    // reader allocates shows as new resident pages; then writing 5 resets the
    // peak to the present resident size.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = statusField("VmRSS");
    {
      Read read(file.path(), options);
      std::vector<std::string> faults;
      for (int frame : frames) {
        read.prepareFrame(frame);
        readRows(read, faults);
      }
      if (!faults.empty()) return 2;
    }
    const long peak = statusField("VmHWM") - start;
    return write(pipeEnds[1], &peak, sizeof peak) == sizeof peak ? 0 : 3;
  });
  close(pipeEnds[1]);
  if (status != 0 || read(pipeEnds[0], &growth, sizeof growth) != ssize_t(sizeof growth))
    growth = -1;
  close(pipeEnds[0]);
  return growth;
}

TEST(PeakMemory, EveryFrameOfALargeGifWithinCanvasPlusOneMebibyte) {
  if (sanitizedBuild()) GTEST_SKIP() << "shadow memory and quarantine inflate resident memory";
  MemFile file(largeGif());
  const long canvas = 3000L * 2000L;
  const long growth = peakGrowthReading(file, {1, 2, 3, 4, 5, 6, 3, 1, 6, 2});
  ASSERT_GE(growth, 0) << "the child failed";
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  EXPECT_LE(growth, canvas + kBeyondCanvas) << "canvas " << canvas << " bytes";
  EXPECT_GE(growth, canvas) << "the canvas was not measured: the test measures nothing";
}

// Kept coloured rows take four bytes a pixel: 1024 x 1024 pixels would take
// 4 MiB, past their 3 MiB budget, so an animation that size keeps none
// (its pixel count alone is within the budget).
TEST(PeakMemory, AnAnimationWhoseKeptRowsWouldPassTheBudgetInBytesKeepsNone) {
  if (sanitizedBuild()) GTEST_SKIP() << "shadow memory and quarantine inflate resident memory";
  const int side = 1024;
  GifWriter gif;
  gif.header().screen(side, side, giftest::greyPalette(256), 7);
  for (int i = 0; i < 3; ++i) {
    Bytes indices(size_t(side) * side);
    for (size_t p = 0; p < indices.size(); ++p) indices[p] = uint8_t((p / 61 + 40 * i) % 256);
    gif.gce(0, false, 0).image(0, 0, side, side, 8, indices);
  }
  MemFile file(gif.trailer().bytes());
  const long canvas = long(side) * side;
  const long growth = peakGrowthReading(file, {1, 2, 3, 1, 3});
  ASSERT_GE(growth, 0) << "the child failed";
  EXPECT_LE(growth, canvas + kBeyondCanvas) << "canvas " << canvas << " bytes";
  EXPECT_GE(growth, canvas) << "the canvas was not measured: the test measures nothing";
}

// A screen-recorder animation: a whole first image, then small rectangles
// under "keep" disposal, all with one transparency setting (so the indexed
// model keeps no alpha per pixel).
Bytes sparseAnimation(int side, int images) {
  GifWriter gif;
  gif.header().screen(side, side, giftest::greyPalette(256), 7);
  Bytes whole(size_t(side) * side);
  for (size_t p = 0; p < whole.size(); ++p) whole[p] = uint8_t(1 + p / 89 % 255);
  gif.gce(1, true, 0).image(0, 0, side, side, 8, whole);
  for (int i = 1; i < images; ++i) {
    const Bytes patch(16 * 16, uint8_t(i));
    gif.gce(1, true, 0).image((37 * i) % (side - 16), (53 * i) % (side - 16), 16, 16, 8, patch);
  }
  return gif.trailer().bytes();
}

// Opening a file and reading one frame keeps no snapshots, however far into
// the file the frame lies, and a still under the standard model needs no
// colour canvas: the reader holds the canvas of indices and, once a second
// image is drawn under the standard model, four bytes a pixel of colours.
TEST(PeakMemory, AColdReadOfOneFrameHoldsTheCanvasAlone) {
  if (sanitizedBuild()) GTEST_SKIP() << "shadow memory and quarantine inflate resident memory";
  const int side = 1000;
  const long canvas = long(side) * side;
  const Bytes animation = sparseAnimation(side, 40);
  GifWriter still;
  still.header().screen(side, side, giftest::greyPalette(256), 7);
  Bytes indices(static_cast<size_t>(canvas));
  for (size_t p = 0; p < indices.size(); ++p) indices[p] = uint8_t(p / 61 % 256);
  const Bytes stillBytes = still.image(0, 0, side, side, 8, indices).trailer().bytes();
  struct Case {
    const char* name;
    const Bytes& bytes;
    const char* model;
    int frame;
    long colourBytes;  // besides the canvas of indices
  };
  const Case cases[] = {
      {"the last frame, indexed", animation, Names::kCompositingIndexed, 40, 0},
      {"the last frame, standard", animation, Names::kCompositingStandard, 40, 4 * canvas},
      {"a frame half way, standard", animation, Names::kCompositingStandard, 20, 4 * canvas},
      {"a still, standard", stillBytes, Names::kCompositingStandard, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile file(c.bytes);
    ReadOptions options;
    options.hints[Names::kCompositing] = c.model;
    const long growth = peakGrowthReading(file, {c.frame}, options);
    ASSERT_GE(growth, 0) << "the child failed";
    EXPECT_LE(growth, canvas + c.colourBytes + kBeyondCanvas) << "canvas " << canvas << " bytes";
    EXPECT_GE(growth, canvas) << "the canvas was not measured: the test measures nothing";
  }
}

}  // namespace
}  // namespace robustness
