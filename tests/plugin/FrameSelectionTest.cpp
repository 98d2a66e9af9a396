// Frame selection: clamping, replay of the images in between when the image
// before the target keeps the canvas, single decodes otherwise, each image
// under its own control values, and no work for the frame already on the
// canvas.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

constexpr int kTransparent = 15;
constexpr int T = kTransparent;

// Five 8 x 1 images, each under "keep" disposal with transparency. Image k writes
// 10 + k at x = k and 20 + k at x = 7; image 0 also writes 30 at x = 6 and
// image 3 writes 33 there. Everything else is transparent, so the canvas
// shows which images were composited, and in which order.
GifWriter keepAnimation() {
  GifWriter gif;
  gif.header().screen(8, 1, greyPalette(256), 7);
  for (int k = 0; k < 5; ++k) {
    Bytes row(8, kTransparent);
    row[size_t(k)] = uint8_t(10 + k);
    row[7] = uint8_t(20 + k);
    if (k == 0) row[6] = 30;
    if (k == 3) row[6] = 33;
    gif.gce(1, true, kTransparent).image(0, 0, 8, 1, 8, row);
  }
  return gif.trailer();
}

// Image 0 fills the 8 x 1 screen with 1; image k > 0 is one pixel of 10 + k at
// x = k. Under any disposal but "keep", each image writes its pixels whatever
// they are, so a frame is image 0 with the spots of the images up to it.
GifWriter spotAnimation(int disposal) {
  GifWriter gif;
  gif.header().screen(8, 1, greyPalette(256), 7);
  gif.gce(disposal, true, kTransparent).image(0, 0, 8, 1, 8, Bytes(8, 1));
  for (int k = 1; k < 5; ++k)
    gif.gce(disposal, true, kTransparent).image(k, 0, 1, 1, 8, {uint8_t(10 + k)});
  return gif.trailer();
}

struct Step {
  int frame;
  Bytes canvas;
};

void expectSteps(OpenGif& open, const std::vector<Step>& steps) {
  for (const Step& s : steps)
    EXPECT_EQ(open.frame(s.frame).reds(), s.canvas) << "frame " << s.frame;
}

class OtherDisposals : public ::testing::TestWithParam<int> {};

TEST_P(OtherDisposals, AFrameIsTheSameHoweverItIsReached) {
  OpenGif open(spotAnimation(GetParam()));
  expectSteps(open, {
                        {4, {1, 11, 12, 13, 1, 1, 1, 1}},
                        {2, {1, 11, 1, 1, 1, 1, 1, 1}},
                        {5, {1, 11, 12, 13, 14, 1, 1, 1}},
                        {1, {1, 1, 1, 1, 1, 1, 1, 1}},
                        {-1, {1, 1, 1, 1, 1, 1, 1, 1}},
                        {50, {1, 11, 12, 13, 14, 1, 1, 1}},
                        {3, {1, 11, 12, 1, 1, 1, 1, 1}},
                    });
}

INSTANTIATE_TEST_SUITE_P(Disposals, OtherDisposals, ::testing::Values(0, 2, 3, 4, 7));

// Each image has its own transparent index, under "keep" disposal throughout:
// image 1 leaves its 2s out, image 2 its 3s (and writes a 2), image 3 its 4s.
TEST(OwnControlValues, EachImageLeavesOutItsOwnTransparentIndex) {
  GifWriter gif;
  gif.header().screen(4, 1, greyPalette(256), 7);
  gif.gce(1, false, 0).image(0, 0, 4, 1, 8, {1, 2, 3, 4});
  gif.gce(1, true, 2).image(0, 0, 4, 1, 8, {2, 12, 2, 2});
  gif.gce(1, true, 3).image(0, 0, 4, 1, 8, {3, 3, 13, 2});
  gif.gce(1, true, 4).image(0, 0, 4, 1, 8, {4, 4, 4, 14});
  OpenGif open(gif.trailer());
  const Bytes frames[] = {{1, 2, 3, 4}, {1, 12, 3, 4}, {1, 12, 13, 2}, {1, 12, 13, 14}};
  for (int frame : {1, 2, 3, 4, 3, 2, 1, 4, 2, 3, 1, 3})
    EXPECT_EQ(open.frame(frame).reds(), frames[frame - 1]) << "frame " << frame;
}

// Every image replayed on the way to a frame is composited after the
// disposal of its own predecessor, whatever the order frames are asked in.
// Image 2 follows image 1's disposal 0, so its transparent pixel is written;
// image 3 follows image 2's "keep".
TEST(OwnControlValues, EachReplayedImageFollowsItsPredecessorsDisposal) {
  GifWriter gif;
  gif.header().screen(5, 1, greyPalette(256), 7);
  gif.gce(1, true, T).image(0, 0, 5, 1, 8, Bytes(5, 1));
  gif.gce(0, true, T).image(1, 0, 1, 1, 8, {11});
  gif.gce(1, true, T).image(2, 0, 2, 1, 8, {T, 12});
  gif.gce(0, true, T).image(4, 0, 1, 1, 8, {13});
  OpenGif open(gif.trailer());
  expectSteps(open, {
                        {3, {1, 11, T, 12, 1}},
                        {4, {1, 11, T, 12, 13}},
                        {2, {1, 11, 1, 1, 1}},
                        {1, {1, 1, 1, 1, 1}},
                        {4, {1, 11, T, 12, 13}},
                        {3, {1, 11, T, 12, 1}},
                    });
}

// The reader keeps its stream and re-reads images from their offsets, so what
// it reads can be told by rewriting the file under it. Each image is followed
// by a megabyte of junk sub-blocks after its end code, more than any stream
// buffer holds, so a re-read must go back to the file.
class RewrittenFile {
 public:
  RewrittenFile() {
    GifWriter gif;
    gif.header().screen(1, 1, greyPalette(256), 7);
    for (int k = 0; k < 3; ++k) {
      paletteOffset_[k] = gif.bytes().size() + 10;
      gif.descriptor(0, 0, 1, 1, false, paletteOf({{uint8_t(k), 0, 0}, {0, 0, 0}}), 0);
      Bytes data = packCodes(2, {4, 0, 5});
      gif.byte(2).byte(uint8_t(data.size())).raw(data);
      for (int i = 0; i < 4200; ++i) gif.byte(250).raw(Bytes(250, 0x2C));
      gif.byte(0);
    }
    open_.reset(new OpenGif(gif.trailer()));
  }

  OpenGif& open() { return *open_; }
  // Red of the frame's only pixel: the red of its image's palette entry 0.
  int red(int frame) { return open_->frame(frame).at(0, 0)[0]; }
  void setRed(int image, uint8_t red) {
    const int fd = ::open(open_->path().c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, &red, 1, off_t(paletteOffset_[image])), 1);
    close(fd);
  }

 private:
  size_t paletteOffset_[3];
  std::unique_ptr<OpenGif> open_;
};

TEST(FrameOnTheCanvas, IsNotReadAgain) {
  RewrittenFile file;
  EXPECT_EQ(file.red(2), 1);
  file.setRed(1, 101);
  EXPECT_EQ(file.red(2), 1) << "the frame on the canvas was decoded again";
  EXPECT_EQ(file.red(3), 2);
  EXPECT_EQ(file.red(2), 101) << "a frame change must read the file";
}

TEST(FrameOnTheCanvas, FirstRequestsForFrameOneOrLowerReadNothing) {
  RewrittenFile file;
  file.setRed(0, 100);
  for (int frame : {1, 0, -3}) EXPECT_EQ(file.red(frame), 0) << "frame " << frame;
  EXPECT_EQ(file.red(2), 1);
  EXPECT_EQ(file.red(1), 100);
}

// Bytes this process has read from files so far, as the kernel counts them.
long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

TEST(KeepDisposal, ForwardReplaysTheImagesInBetweenAndBackwardStartsAgain) {
  OpenGif open(keepAnimation());
  expectSteps(open, {
                        // Construction wrote image 0 whole, transparent pixels included.
                        {1, {10, T, T, T, T, T, 30, 20}},
                        // Images 1, 2 and 3 piled on.
                        {4, {10, 11, 12, 13, T, T, 33, 23}},
                        // Images 0 and 1 again; image 0, with nothing before it,
                        // is written whole, as at construction.
                        {2, {10, 11, T, T, T, T, 30, 21}},
                        // From the current frame on: images 2, 3 and 4.
                        {5, {10, 11, 12, 13, 14, T, 33, 24}},
                        {3, {10, 11, 12, T, T, T, 30, 22}},
                    });
}

TEST(KeepDisposal, FramesOutsideTheRangeAreClamped) {
  OpenGif open(keepAnimation());
  expectSteps(open, {
                        {99, {10, 11, 12, 13, 14, T, 33, 24}},
                        // Image 0 alone, written whole over what the canvas held.
                        {0, {10, T, T, T, T, T, 30, 20}},
                        {-4, {10, T, T, T, T, T, 30, 20}},
                        {6, {10, 11, 12, 13, 14, T, 33, 24}},
                    });
}

// Under "keep" disposal, stepping through n frames in order decodes each image
// once (n in all), not every image before it again (n squared). Each image is
// followed by junk sub-blocks larger than a stream buffer, so its decoding
// shows in the bytes read.
TEST(KeepDisposal, FramesInOrderReadEachImageOnce) {
  const int images = 24;
  GifWriter gif;
  gif.header().screen(4, 1, greyPalette(256), 7);
  for (int k = 0; k < images; ++k) {
    gif.gce(1, true, kTransparent).descriptor(k % 4, 0, 1, 1, false).byte(8);
    Bytes data = packCodes(8, {256, k, 257});
    gif.byte(uint8_t(data.size())).raw(data);
    for (int i = 0; i < 1000; ++i) gif.byte(250).raw(Bytes(250, 0));
    gif.byte(0);
  }
  OpenGif open(gif.trailer());
  const long long fileSize = (long long)gif.bytes().size();
  ASSERT_GE(bytesRead(), 0) << "no /proc/self/io";

  const long long before = bytesRead();
  for (int frame = 1; frame <= images; ++frame) open->prepareFrame(frame);
  const long long read = bytesRead() - before;
  EXPECT_EQ(open.current().reds(), (Bytes{20, 21, 22, 23}));
  EXPECT_GT(read, fileSize * 9 / 10) << "every image after the first is decoded";
  EXPECT_LT(read, fileSize * 11 / 10) << "images were decoded more than once";

  // Reading /proc/self/io counts too: take its own cost as the baseline.
  const long long idle = bytesRead();
  const long long ownCost = bytesRead() - idle;
  const long long again = bytesRead();
  open->prepareFrame(images);
  EXPECT_EQ(bytesRead() - again, ownCost) << "the frame on the canvas was read again";
}

}  // namespace
