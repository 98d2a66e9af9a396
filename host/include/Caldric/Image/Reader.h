#pragma once

#include <cstdint>
#include <new>

#include "Caldric/Image/Channel.h"
#include "Caldric/Image/Export.h"
#include "Caldric/Image/FrameInfo.h"
#include "Caldric/Image/MetaData.h"
#include "Caldric/Image/Row.h"

namespace Caldric {
namespace Image {

class Read;
class LUT;

// Version of the reader interface: the layout of Reader, its virtual slots
// and Reader::Description. A module carries the version of the headers it was
// built with in its Description (a default argument, so it is compiled into
// the module), and the host refuses a module of another version when it
// registers, before any of the module's functions is called. abiCheck() is
// inline too and says the same of each reader.
// 2: Description carries the version.
// 3: Reader::maxPixels(), the host's pixel limit, and PictureTooLarge carries it;
//    frameInfo (slot 21) tells each frame's timing, placement and damage;
//    a Row may hold bytes, which from_byte fills by copying (Row grows at its end);
//    Description declares the open-time hints a reader takes (Reader::Hint),
//    which it reads through hint().
constexpr int kReaderAbiVersion = 3;

// What a reader throws for a picture it will not hold however much memory
// there is (a size past its limit): an allocation failure like any other, as
// std::bad_alloc, that also tells the host the size it refused and the limit
// it was past, in pixels (0 when the reader does not say).
class CALDRIC_IMAGE_API PictureTooLarge : public std::bad_array_new_length {
 public:
  PictureTooLarge(int64_t width, int64_t height, int64_t limit = 0) noexcept
      : width(width), height(height), limit(limit) {}
  const char* what() const noexcept override;

  int64_t width;
  int64_t height;
  int64_t limit;
};

// Base class of every file reader. A plug-in derives from it, overrides the
// operations it needs and registers a Description for its format.
class CALDRIC_IMAGE_API Reader {
 public:
  // Build function: makes a reader for an open descriptor, which the reader owns
  // from then on. If it throws, it has already closed the descriptor.
  using BuildFn = Reader* (*)(Read* iop, int fd, const unsigned char* header, int length);
  // Test function: true when the file's first bytes are of this format.
  using TestFn = bool (*)(int fd, const unsigned char* header, int length);

  // An open-time hint a reader accepts: a name the caller may set in
  // ReadOptions::hints, with the values it takes. A Description lists them in
  // an array ended by an entry whose name is null.
  struct Hint {
    const char* name;
    const char* const*
        values;         // null-terminated; the first is what the reader does without the hint
    const char* about;  // one line for listings
  };

  // Registration record of one file format. Constructed as a static object of
  // the plug-in; joins the host's registry when the module is loaded and leaves
  // it when the module is unloaded. A record whose abiVersion is not the host's
  // does not join: the host refuses the module and never calls its functions.
  class CALDRIC_IMAGE_API Description {
   public:
    Description(const char* name, BuildFn constructor, TestFn test,
                int abiVersion = kReaderAbiVersion);
    Description(const char* name, BuildFn constructor, TestFn test, const Hint* hints,
                int abiVersion = kReaderAbiVersion);
    ~Description();
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    const char* name;
    BuildFn constructor;
    TestFn test;
    int abiVersion;     // kReaderAbiVersion of the headers the module was built with
    const Hint* hints;  // null, or the hints the format accepts, ended by a null name
  };

  explicit Reader(Read* iop);

  // Virtual operations, in slot order. The host calls:
  //   abiCheck              once, after building the reader (a stale module's reader is refused);
  //   getDefaultColorspace  once, to pick the table when the caller named none;
  //   setLUT                once, with that table (from_byte reads it back through lut());
  //   metaDataBundle        whenever metadata is asked for;
  //   prepareFrame          before the rows of each frame, with frame() set;
  //   fillRow               for each span of each row, possibly from several threads at once;
  //   frameInfo             whenever a frame's facts are asked for, never during prepareFrame;
  //   the destructor        when the file is closed.
  // The others keep their base behaviour only: the host never calls them, and
  // never asks for planes, since the base planarPreference() says rows. A
  // reader overrides fillRow and usually prepareFrame and metaDataBundle, and
  // leaves abiCheck, setLUT and lut alone.
  virtual int abiCheck() const { return kReaderAbiVersion; }               // 0
  virtual void prefetchMetaData() {}                                       // 1
  virtual const MetaData::Bundle& metaDataBundle();                        // 2: empty bundle
  virtual bool planarPreference() const { return false; }                  // 3: rows, not planes
  virtual bool useStripes() const { return false; }                        // 4
  virtual int stripeHeight() const { return 1; }                           // 5
  virtual int getPlaneFromChannel(Channel z) const { return int(z) - 1; }  // 6
  virtual void prepareFrame() {}                                           // 7
  // Fills columns x..r-1 of host row y (counted from the bottom) for every
  // channel of `channels`. The host keeps 0 <= y < height(), 0 <= x <= r <= width().
  virtual void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) = 0;  // 8
  virtual bool fetchPlane(Channel, float*, int) { return false; }  // 9: no planes
  virtual ~Reader();                                               // 10
  virtual bool supports_stereo() const { return false; }           // 11
  virtual bool fileStereo() const { return false; }                // 12
  virtual bool videosequence() const { return false; }             // 13
  virtual void setLUT(const LUT* table) { lut_ = table; }          // 14
  virtual const LUT* lut() const { return lut_; }                  // 15
  virtual int getDefaultColorspace() const { return colorspace; }  // 16
  virtual bool planarReadInfo() { return false; }                  // 17
  virtual bool planarReadAndDecode() { return false; }             // 18
  virtual bool planarReadPass() { return false; }                  // 19
  virtual bool planarDecodePass() { return false; }                // 20
  // Fills info with what the file says of frame `frame` (counted from 1,
  // inside firstFrame..lastFrame) and returns true; false when the reader
  // tells nothing of frames. Damage found by decoding shows once the frame
  // has been prepared. May run beside fillRow.
  virtual bool frameInfo(int /*frame*/, FrameInfo& /*info*/) const { return false; }  // 21

  // The frame the host wants next, counted from 1. It may lie outside
  // firstFrame..lastFrame; the reader clamps it.
  int frame() const;

  bool hasInfo() const { return infoSet_; }
  int width() const { return width_; }  // 0 until set_info
  int height() const { return height_; }
  int channelCount() const { return channelCount_; }
  double aspect() const { return aspect_; }

  // Frame range of the file, published by the reader.
  int firstFrame = 1;
  int lastFrame = 1;

  // Colour space of the reader's 8-bit samples, which picks the table that
  // from_byte converts through when the host was not told one: 0 linear,
  // 1 sRGB, -1 unknown (the host then uses sRGB, the usual assumption for
  // 8-bit files). A reader that cannot tell sets -1.
  int colorspace = 1;

 protected:
  // Most pixels (width x height) the host lets this reader allocate for: a
  // reader throws PictureTooLarge(width, height, maxPixels()) for a larger
  // picture before it allocates anything for it. Never 0: without a limit it
  // is the largest int64_t.
  int64_t maxPixels() const;

  // Declares the picture: from here on width() and height() read it back.
  void set_info(int width, int height, int channels, double aspect = 0.0);

  // Converts count 8-bit samples of channel z, read from src at `stride` bytes
  // apart, into floats written consecutively at dst, through lut(). With
  // premult non-null each value is also multiplied by premult[i * stride] / 255.
  // When dst lies in the row Read::fillRow is filling and that row holds
  // bytes, the samples are copied into its bytes instead, unconverted.
  void from_byte(Channel z, float* dst, const unsigned char* src, const unsigned char* premult,
                 int count, int stride = 1) const;

  // The value the caller gave for an open-time hint the Description declares,
  // or null when it gave none. Readable from the constructor on.
  const char* hint(const char* name) const;

 private:
  Read* iop_;
  const LUT* lut_;
  bool infoSet_ = false;
  int width_ = 0;
  int height_ = 0;
  int channelCount_ = 0;
  double aspect_ = 0.0;
};

}  // namespace Image
}  // namespace Caldric
