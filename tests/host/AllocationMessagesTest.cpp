// What the host says when a reader fails to get memory (a picture refused for
// its size is told apart from memory that ran out), and when a plug-in
// misbehaves; and rows that hold bytes from a reader that delivers each
// channel its own way. A program of its own, since it loads test plug-ins
// besides the gif one.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Caldric/Image/Plugins.h"
#include "Caldric/Image/Read.h"
#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

// How opening a file with these first bytes fails, with "{file}" for its path.
std::string failureOpening(const std::string& firstBytes) {
  TempFile file(Bytes(firstBytes.begin(), firstBytes.end()), "picture.img");
  std::string failure = "opened";
  try {
    Read read(file.path());
  } catch (const PictureTooLargeError& e) {
    failure = std::string("too large: ") + e.what();
  } catch (const AllocationError& e) {
    failure = std::string("memory: ") + e.what();
  } catch (const Error& e) {
    failure = std::string("error: ") + e.what();
  }
  if (failure.find(file.path()) != std::string::npos)
    failure.replace(failure.find(file.path()), file.path().size(), "{file}");
  return failure;
}

TEST(AllocationMessages, ASizeRefusedIsTooLargeAndOtherFailuresAreMemory) {
  Plugins::loadModule(REFUSING_MODULE);
  EXPECT_EQ(failureOpening("toolarge"),
            "too large: {file}: the picture is too large: 50000 x 60000 pixels");
  EXPECT_EQ(failureOpening("nomemory"), "memory: {file}: not enough memory to read it");
}

// Whatever a plug-in throws, and a reader of another version, is one Error
// naming the file: the host neither aborts nor uses the reader.
TEST(MisbehavingPlugins, EveryFailureAtTheBoundaryIsAnErrorNamingTheFile) {
  Plugins::loadModule(REFUSING_MODULE);
  const std::pair<const char*, const char*> cases[] = {
      {"throwsint", "error: {file}: the throwsint plug-in failed with an unknown exception"},
      {"testthrows", "error: {file}: the testthrows plug-in failed testing it"},
      {"stale", "error: {file}: the stale plug-in was built for another host version"},
  };
  for (const auto& [firstBytes, failure] : cases) {
    SCOPED_TRACE(firstBytes);
    EXPECT_EQ(failureOpening(firstBytes), failure);
  }
}

// Leaves bytes other than zero on the stack where the header buffer will be.
[[gnu::noinline]] void dirtyTheStack() {
  volatile unsigned char junk[4096];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

TEST(MisbehavingPlugins, TheHeaderOfAShortFileIsZeroPastItsEnd) {
  Plugins::loadModule(REFUSING_MODULE);
  dirtyTheStack();
  EXPECT_EQ(failureOpening("short"), "error: {file}: bytes past the end are zero");
}

TEST(MisbehavingPlugins, AFormatWithoutABuildFunctionIsRefusedWithItsModule) {
  try {
    Plugins::loadModule(NULL_FUNCTION_MODULE);
    FAIL() << "registered a format with no build function";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(NULL_FUNCTION_MODULE) +
                                         ": refused plug-in: registers format \"nobuild\" with no "
                                         "build function");
  }
  for (const Plugins::Format& format : Plugins::formats()) EXPECT_NE(format.name, "nobuild");
  EXPECT_EQ(failureOpening("anything"), "error: {file}: not a format any plug-in reads");
}

// A row that holds bytes gets the reader's samples whichever way each channel
// came: copied from one from_byte run, or, for floats the reader wrote, a
// premultiplied channel or deliveries out of order, the table's inverse of
// the floats, so always the bytes the float row converts to.
TEST(ByteRows, HoldTheBytesTheFloatRowConvertsToHoweverTheReaderDelivers) {
  Plugins::loadModule(REFUSING_MODULE);
  const std::string first = "deliveries";
  TempFile file(Bytes(first.begin(), first.end()), "picture.img");
  for (const Lut lut : {Lut::srgb, Lut::linear}) {
    ReadOptions options;
    options.lut = lut;
    Read read(file.path(), options);
    read.prepareFrame(1);
    for (const ChannelSet channels : {ChannelSet::rgba(), ChannelSet::rgb(), ChannelSet{Chan_Alpha},
                                      ChannelSet{Chan_Red, Chan_Alpha}})
      for (const auto& [x, r] : {std::pair{0, 9}, std::pair{2, 7}, std::pair{4, 4}})
        for (int y = 0; y < 2; ++y) {
          const int pixel = channels.size();
          Row floats(9, channels), bytes(9, channels);
          std::vector<uint8_t> held(size_t(9 * pixel), 0xEE);
          bytes.holdBytes(held.data());
          read.fillRow(y, x, r, channels, floats);
          read.fillRow(y, x, r, channels, bytes);
          EXPECT_EQ(bytes.bytes(), held.data());  // still holding bytes afterwards
          int slot = 0;
          for (Channel z = channels.first(); z; z = channels.next(z), ++slot)
            for (int i = 0; i < 9; ++i) {
              const uint8_t want =
                  i >= x && i < r ? read.lut().to_byte(z, floats[z][i]) : uint8_t(0xEE);
              ASSERT_EQ(held[size_t(i * pixel + slot)], want)
                  << "channel " << z << " column " << i << " span " << x << ".." << r;
            }
        }
  }
}

}  // namespace
