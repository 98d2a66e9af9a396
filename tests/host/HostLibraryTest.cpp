// The host library: plug-in loading, opening files, the byte-to-float tables
// and the channel sets a reader iterates.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Caldric/Image/LUT.h"
#include "Caldric/Image/Plugins.h"
#include "Caldric/Image/Read.h"
#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

// Builds a picture of a single pixel. With a minimum code size of 2, LZW puts the clear code at 1
// << 2 = 4 and the end code at 5, so {4, 1, 5} means clear, pixel index 1, end.
Bytes oneByOneGif(const char* signature = "GIF89a") {
  GifWriter gif;
  gif.header(signature).screen(1, 1, {}, 1).descriptor(0, 0, 1, 1, false);
  gif.codes(2, {4, 1, 5}).trailer();
  return gif.bytes();
}

TEST(PluginLoading, GifFormatJoinsTheRegistryFromItsModule) {
  Plugins::load();
  std::vector<Plugins::Format> gifs;
  for (const Plugins::Format& f : Plugins::formats())
    if (f.name == "gif") gifs.push_back(f);
  // ASSERT rather than EXPECT, because the next line indexes gifs[0]. A size of two would mean the
  // module had registered its format twice.
  ASSERT_EQ(gifs.size(), 1u);
  EXPECT_NE(gifs[0].module.find("gifReader.so"), std::string::npos) << gifs[0].module;
  EXPECT_TRUE(Plugins::loadErrors().empty());
}

// The test program lives in bin/, the library in lib/: the default folder
// must come from the library, or programs elsewhere would find no plug-in.
TEST(PluginLoading, SearchPathIsTheEnvironmentOrTheLibrarysPluginFolder) {
  // The doubled colon leaves an empty entry between /b and /c, which the list must drop rather
  // than return as an empty folder.
  setenv("CALDRIC_PLUGIN_PATH", "/a:/b::/c", 1);
  std::vector<std::string> path = Plugins::searchPath();
  // The variable is cleared before anything is checked, since the calls below must see the default
  // and later tests in this process share the environment.
  unsetenv("CALDRIC_PLUGIN_PATH");
  EXPECT_EQ(path, (std::vector<std::string>{"/a", "/b", "/c"}));
  ASSERT_EQ(Plugins::searchPath().size(), 1u);
  // Both sides are canonicalised, so a symbolic link or a ".." in either spelling does not fail
  // the comparison.
  EXPECT_EQ(std::filesystem::weakly_canonical(Plugins::searchPath()[0]),
            std::filesystem::weakly_canonical(CALDRIC_LIBRARY_DIR "/caldric/plugins"));
}

TEST(PluginLoading, AModuleThatCannotLoadIsAnErrorNamingIt) {
  TempFile notAModule(Bytes{'n', 'o', 'p', 'e'}, "broken.so");
  try {
    Plugins::loadModule(notAModule.path());
    FAIL() << "loaded a module that is not one";
  } catch (const Error& e) {
    // rfind with position 0 tests for a prefix. The rest of the message is left open, so the test
    // does not depend on its wording.
    EXPECT_EQ(std::string(e.what()).rfind(notAModule.path() + ": cannot load plug-in", 0), 0u)
        << e.what();
  }
}

// Loaded after the folder scan, so the stale module's claim-everything test
// would come second; it must not be registered at all.
TEST(PluginLoading, AModuleBuiltForAnotherInterfaceVersionIsRefusedByName) {
  Plugins::load();
  try {
    Plugins::loadModule(STALE_ABI_MODULE);
    FAIL() << "registered a module built for another interface version";
  } catch (const Error& e) {
    // The expected text is computed from kReaderAbiVersion, so raising the version needs no edit
    // here as long as the stale module stays one ahead.
    EXPECT_EQ(std::string(e.what()), std::string(STALE_ABI_MODULE) +
                                         ": refused plug-in: built for reader interface version " +
                                         std::to_string(kReaderAbiVersion + 1) +
                                         ", this host reads version " +
                                         std::to_string(kReaderAbiVersion));
  }
  for (const Plugins::Format& f : Plugins::formats()) EXPECT_NE(f.name, "stale");
  // The refusal must leave the registry usable: a file that is no GIF still finds no reader, and a
  // real GIF still opens with the gif one.
  TempFile notAGif(Bytes{'n', 'o', 'p', 'e'}, "note.txt");
  EXPECT_THROW(Read read(notAGif.path()), Error);
  OpenGif gif(oneByOneGif());
  EXPECT_EQ(gif->format(), "gif");
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(OpeningFiles, AcceptsBothSignaturesAndReadsThemAlike) {
  for (const char* signature : {"GIF87a", "GIF89a"}) {
    OpenGif gif(oneByOneGif(signature));
    EXPECT_EQ(gif->format(), "gif");
    EXPECT_EQ(gif->lastFrame(), 1) << signature;
  }
}

// Opens a path that must fail and compares the whole message, path first. The descriptor count is
// taken before the attempt and again after the exception is caught. Since construction threw,
// there is no Read left to clean up later, so the count must already be back to its old value.
void expectOpenFails(const std::string& path, const std::string& what) {
  const int before = openDescriptors();
  try {
    Read read(path);
    FAIL() << "opened " << path;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path + ": " + what);
  }
  EXPECT_EQ(openDescriptors(), before) << "a descriptor leaked";
}

TEST(OpeningFiles, FailuresNameTheFileAndCloseTheDescriptor) {
  TempFile png(text("\x89PNG\r\n\x1a\nrest"), "picture.png");
  TempFile empty(Bytes{}, "empty.gif");
  expectOpenFails(png.path(), "not a format any plug-in reads");
  expectOpenFails(empty.path(), "not a format any plug-in reads");
  // The suffix names a sibling of the temporary file that was not created, so the system's own
  // error text is expected after the path.
  expectOpenFails(png.path() + ".missing", "No such file or directory");
  // Cutting at the last slash leaves the folder that holds the temporary file, which exists but is
  // not a regular file.
  const std::string folder = png.path().substr(0, png.path().rfind('/'));
  expectOpenFails(folder, "is a folder, not a file");
}

TEST(OpeningFiles, ReaderOwnsTheDescriptorAndClosesItOnce) {
  const int before = openDescriptors();
  {
    OpenGif gif(oneByOneGif());
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(OpeningFiles, AnAllocationFailureInConstructionClosesTheDescriptor) {
  GifWriter huge;
  // The screen is 46341 x 46341, or 2,147,488,281 pixels, while the image in it is one pixel. The
  // failure therefore comes from the declared screen size and not from the amount of image data.
  huge.header().screen(46341, 46341, {}, 0).descriptor(0, 0, 1, 1, false).codes(2, {4, 1, 5});
  TempFile file(huge.trailer().bytes());
  const int before = openDescriptors();
  EXPECT_THROW(Read read(file.path()), AllocationError);
  EXPECT_EQ(openDescriptors(), before);

  // The plug-in itself raises the standard allocation failure.
  const Reader::Description* gif = gifFormat();
  // Calling the plug-in's constructor directly bypasses the host, so the exception arrives as
  // std::bad_alloc; through Read, above, the same file gives AllocationError. The delete frees the
  // reader should one be returned after all.
  const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_THROW(delete gif->constructor(nullptr, fd, nullptr, 0), std::bad_alloc);
  // F_GETFD gives -1 once a descriptor is closed. Nothing may be opened between the call above and
  // this check, because the system could hand out the same number again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";
}

TEST(OpeningFiles, ADescriptorNoStreamOpensOnGivesAReaderWithNoImage) {
  TempFile file(oneByOneGif());
  // A write-only descriptor is valid, yet no stream for reading can be opened on it. The
  // constructor reports this by returning a reader without info instead of throwing.
  const int fd = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::unique_ptr<Reader> reader(gifFormat()->constructor(nullptr, fd, nullptr, 0));
  EXPECT_FALSE(reader->hasInfo());
  EXPECT_EQ(reader->lastFrame, 0);
  // The reader is still alive here, so the descriptor must have been closed during construction
  // and not by the destructor.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open";
}

TEST(OpeningFiles, AnOpenDescriptorIsReadAndClosedUnderTheGivenName) {
  const Bytes bytes = oneByOneGif();
  // A memory file has no path, so the name passed to Read is the one it reports and puts in its
  // errors.
  const int fd = memfd_create("gif", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Writing leaves the file offset at the end. Reading the picture below works only if the reader
  // does not simply carry on from that offset.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // Counted while fd is already open, which is why the count after the block is one lower, not
  // equal.
  const int before = openDescriptors();
  {
    Read read(fd, "<memory>");
    EXPECT_EQ(read.filename(), "<memory>");
    EXPECT_EQ(read.width(), 1);
    EXPECT_EQ(read.lastFrame(), 1);
  }
  EXPECT_EQ(openDescriptors(), before - 1) << "the descriptor was not closed";

  // Read takes over the descriptor on failure too: the caller must not close it after the
  // exception.
  const int empty = memfd_create("empty", MFD_CLOEXEC);
  ASSERT_GE(empty, 0);
  try {
    Read read(empty, "<empty>");
    FAIL() << "read an empty file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "<empty>: not a format any plug-in reads");
  }
  EXPECT_EQ(fcntl(empty, F_GETFD), -1) << "descriptor left open";
}

TEST(ByteTables, LinearIsByteOver255OnEveryChannel) {
  const LUT& lut = LUT::get(Lut::linear);
  for (Channel z : {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha})
    for (int b = 0; b < 256; ++b) ASSERT_FLOAT_EQ(lut.table(z)[b], float(b / 255.0));
}

TEST(ByteTables, SrgbCurvesColourButNotAlpha) {
  const LUT& lut = LUT::get(Lut::srgb);
  struct Point {
    int byte;
    double linear;
  };
  // Linear segment below 0.04045, power curve above; both ends exact.
  // Byte 1 lies next to the knee, where a wrong threshold shows beyond the tolerance.
  for (Point p : {Point{0, 0.0}, Point{1, 1 / 255.0 / 12.92}, Point{10, 10 / 255.0 / 12.92},
                  Point{128, 0.2158605}, Point{255, 1.0}})
    for (Channel z : {Chan_Red, Chan_Green, Chan_Blue})
      EXPECT_NEAR(lut.table(z)[p.byte], p.linear, 1e-6) << p.byte;
  EXPECT_FLOAT_EQ(lut.table(Chan_Alpha)[128], float(128 / 255.0));
}

// Exact equality means a byte turned into a float and back is unchanged, which requires
// neighbouring table entries to stay distinct as floats.
TEST(ByteTables, ToByteInvertsEveryEntryExactly) {
  for (Lut kind : {Lut::linear, Lut::srgb}) {
    const LUT& lut = LUT::get(kind);
    for (Channel z : {Chan_Red, Chan_Alpha})
      for (int b = 0; b < 256; ++b) ASSERT_EQ(lut.to_byte(z, lut.table(z)[b]), b) << b;
  }
}

// Many at once, values between entries included: each is the nearest byte,
// at the stride asked for.
TEST(ByteTables, ToBytesIsToByteForEverySample) {
  for (Lut kind : {Lut::linear, Lut::srgb}) {
    const LUT& lut = LUT::get(kind);
    for (Channel z : {Chan_Red, Chan_Alpha}) {
      const float* t = lut.table(z);
      // The first three values lie below or above the table's range. For them the test asks only
      // that to_bytes and to_byte agree.
      std::vector<float> values = {-1.0f, 2.0f, t[0] - 1e-7f};
      for (int b = 0; b < 256; ++b) {
        values.push_back(t[b]);
        if (b < 255) values.push_back((t[b] + t[b + 1]) / 2);
        // The next float above an entry is the smallest step off it, where a rounding error in a
        // bulk loop would show first.
        if (b < 255) values.push_back(std::nextafter(t[b], 2.0f));
      }
      // Three bytes per sample, with the output starting at the second. The first and third of
      // each triple must keep their 77, which shows that the stride skips bytes without touching
      // them.
      std::vector<uint8_t> bytes(values.size() * 3, 77);
      lut.to_bytes(z, bytes.data() + 1, 3, values.data(), int(values.size()));
      for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(bytes[3 * i + 1], lut.to_byte(z, values[i])) << values[i];
        ASSERT_EQ(bytes[3 * i], 77);
        ASSERT_EQ(bytes[3 * i + 2], 77);
      }
      for (int b = 0; b < 255; ++b) {
        const float mid = (t[b] + t[b + 1]) / 2;
        // The nearer entry wins and a tie goes to the lower byte. In the linear table the value
        // halfway between bytes 0 and 1 is equally far from both, so 0 is wanted. Distances are
        // computed in float, so rounding in the midpoint is taken into account.
        const int want = mid - t[b] <= t[b + 1] - mid ? b : b + 1;
        ASSERT_EQ(lut.to_byte(z, mid), want) << "between " << b << " and " << b + 1;
      }
    }
  }
}

// Every span length and stride goes through the same values as the table,
// whichever loop converts it.
TEST(ByteTables, ConversionMatchesTheTableForEveryByteStrideAndLength) {
  Bytes samples(8 * 300);
  // Stepping by 7, which shares no factor with 256, makes each full block of 256 samples run
  // through all byte values. Adding i / 256 shifts each block, so the blocks are not copies of one
  // another.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 256);
  for (Lut kind : {Lut::linear, Lut::srgb}) {
    const LUT& lut = LUT::get(kind);
    for (Channel z : {Chan_Red, Chan_Alpha})
      for (int stride : {1, 3, 4, 8})
        for (int count : {0, 1, 4, 5, 8, 9, 299}) {
          // With four or more bytes per pixel the channel's own position is used: red, 1, at
          // offset 0 and alpha, 4, at offset 3. Narrower strides start at 0, as offset 3 would
          // fall outside a single pixel.
          const int offset = stride >= 4 ? int(z) - 1 : 0;
          // Exactly count pixels, so that a read past them is caught.
          const Bytes pixels(samples.begin(), samples.begin() + stride * count);
          // One extra element holds -1, a value no table entry has, so a write past the span is
          // noticed.
          std::vector<float> out(size_t(count) + 1, -1.0f);
          lut.to_float(z, out.data(), pixels.data() + offset, nullptr, count, stride);
          for (int i = 0; i < count; ++i)
            ASSERT_EQ(out[size_t(i)], lut.table(z)[pixels[size_t(offset + i * stride)]])
                << LUT::name(kind) << " stride " << stride << " count " << count << " at " << i;
          ASSERT_EQ(out[size_t(count)], -1.0f) << "wrote past the span";
        }
  }
  // Exact equality, tighter than ASSERT_FLOAT_EQ: the linear entries must be what a
  // single-precision division gives, so a loop that divides instead of looking up yields the same
  // bits.
  for (int b = 0; b < 256; ++b)
    ASSERT_EQ(float(b) / 255.0f, LUT::get(Lut::linear).table(Chan_Red)[b]);
}

// Samples whose last one is the last byte before a page nothing may read: a
// loop that reads ahead past the end faults in every build, not only under
// AddressSanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages and adds one for the guard. With 4096-byte pages and 2385
    // samples that is 1 + 1 = 2 pages.
    pages_ = (size + page_ - 1) / page_ + 1;
    void* base =
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
    // Placed so that data_ + size is the first byte of the guard page. For 2385 samples and
    // 4096-byte pages data_ is base_ + 1711, and the last sample is at base_ + 4095. The start is
    // therefore often unaligned.
    data_ = base_ + (pages_ - 1) * page_ - size;
  }
  // Unmapping needs the page-aligned base_, not data_, and takes the guard page with it.
  ~GuardedBytes() { munmap(base_, pages_ * page_); }
  uint8_t* data() { return data_; }

 private:
  size_t page_ = 0, pages_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

TEST(ByteTables, ConversionReadsNothingPastTheLastSample) {
  for (Lut kind : {Lut::linear, Lut::srgb}) {
    const LUT& lut = LUT::get(kind);
    for (int stride : {1, 2, 3, 4, 8})
      for (int count : {1, 4, 5, 8, 9, 17, 299}) {
        // The last sample read is at (count - 1) * stride: it ends the readable memory.
        const size_t size = size_t(count - 1) * size_t(stride) + 1;
        // A new mapping for each combination, since the samples must end exactly at the guard page
        // and the size changes.
        GuardedBytes samples(size);
        for (size_t i = 0; i < size; ++i) samples.data()[i] = uint8_t(i * 13);
        std::vector<float> out(static_cast<size_t>(count));
        lut.to_float(Chan_Red, out.data(), samples.data(), nullptr, count, stride);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(out[size_t(i)], lut.table(Chan_Red)[samples.data()[size_t(i * stride)]])
              << LUT::name(kind) << " stride " << stride << " count " << count << " at " << i;
      }
  }
}

TEST(ByteTables, ReaderConvertsThroughTheTableTheHostChose) {
  TempFile file(oneByOneGif());  // pixel index 1 of a 4-entry grey ramp: grey 64
  for (Lut kind : {Lut::linear, Lut::srgb}) {
    Read read(file.path(), ReadOptions{kind});
    Row row(1, ChannelSet::rgb());
    read.fillRow(0, ChannelSet::rgb(), row);
    // The two tables differ widely here: grey 64 is about 0.251 in linear and 0.051 in sRGB, so
    // using the wrong one cannot pass.
    EXPECT_FLOAT_EQ(row[Chan_Green][0], LUT::get(kind).table(Chan_Green)[64]);
  }
  // Without options the reader is asked first; its -1 leaves the choice to the host, which falls
  // back to sRGB.
  Read unstated(file.path());
  EXPECT_EQ(unstated.reader().getDefaultColorspace(), -1) << "GIF states no colour space";
  EXPECT_EQ(unstated.lut().kind(), Lut::srgb);
}

// 3 x 2, every pixel its own grey.
Bytes threeByTwoGif() {
  GifWriter gif;
  gif.header().screen(3, 2, greyPalette(8), 2).image(0, 0, 3, 2, 3, {0, 1, 2, 3, 4, 5});
  return gif.trailer().bytes();
}

TEST(ReadFillRow, RefusesSpansOutsideThePictureAndRowsTooNarrowWritingNothing) {
  OpenGif gif(threeByTwoGif());
  const ChannelSet rgb = ChannelSet::rgb();
  struct Span {
    int y, x, r;
  };
  // The row just past the top, one below the bottom, spans that start before
  // 0, end before they start or end past the width.
  for (Span s : {Span{2, 0, 3}, Span{-1, 0, 3}, Span{0, -1, 2}, Span{0, 2, 1}, Span{0, 0, 4},
                 Span{1, 3, 4}}) {
    // One wider than the picture, so the span 0..4 fits the row and can be refused only for
    // leaving the picture.
    Row row(4, rgb);
    // Converted samples lie between 0 and 1, so any -1 that survives was not written.
    std::fill_n(row.writable(Chan_Red), 4, -1.0f);
    try {
      gif->fillRow(s.y, s.x, s.r, rgb, row);
      ADD_FAILURE() << "filled row " << s.y << " span " << s.x << ".." << s.r;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), gif.path() + ": row " + std::to_string(s.y) + " span " +
                                           std::to_string(s.x) + ".." + std::to_string(s.r) +
                                           " lies outside the 3 x 2 picture");
    }
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[Chan_Red][x], -1.0f) << "written at " << x;
  }

  // Here the span 0..3 is valid for the picture, which leaves the row's width as the sole reason
  // to refuse.
  Row narrow(2, rgb);
  std::fill_n(narrow.writable(Chan_Red), 2, -1.0f);
  try {
    gif->fillRow(0, 0, 3, rgb, narrow);
    ADD_FAILURE() << "filled a row narrower than the span";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), gif.path() + ": row buffer narrower than the span");
  }
  EXPECT_EQ(narrow[Chan_Red][0], -1.0f);

  // The edges themselves are inside: the top row, an empty span, the last column.
  Row row(3, rgb);
  gif->fillRow(1, 0, 3, rgb, row);
  // Rows count from the bottom while GIF data starts at the top, so y = 1 holds indices 0, 1, 2.
  // Column 2 has index 2, whose red byte is at 2 * 3 in the palette.
  EXPECT_EQ(LUT::get(Lut::linear).to_byte(Chan_Red, row[Chan_Red][2]), greyPalette(8)[2 * 3]);
  // An empty span may start at the width itself: 3..3 is accepted, while 3..4 was refused above.
  EXPECT_NO_THROW(gif->fillRow(0, 3, 3, rgb, row));
}

TEST(ChannelSets, IterateInAscendingOrderAndEndWithChannelZero) {
  // The members are given out of order on purpose; the walk must follow channel numbers, not the
  // order of insertion.
  ChannelSet set{Chan_Alpha, Chan_Red, Channel(7)};
  std::vector<int> visited;
  for (Channel z = set.first(); z; z = set.next(z)) visited.push_back(z);
  EXPECT_EQ(visited, (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(ChannelSet().first(), Chan_None);
  // Asking for the successor of the highest channel must end the walk rather than look beyond the
  // set.
  EXPECT_EQ(ChannelSet{Chan_Last}.next(Chan_Last), Chan_None);
}

TEST(HostRows, WritableRefusesAChannelTheRowWasNotMadeFor) {
  Row row(3, ChannelSet::rgb());
  EXPECT_NE(row.writable(Chan_Blue), nullptr);
  // A missing channel is reported by an exception, so a caller of writable does not have to test
  // for null.
  EXPECT_THROW(row.writable(Chan_Alpha), Error);
}

}  // namespace
