// gifReader: reads GIF87a and GIF89a files, still or animated.
//
// Construction indexes up to 1024 images and decodes the first onto a canvas
// of colour indices. prepareFrame() brings the canvas to the frame the host
// asks for by re-decoding images from their offsets; fillRow() colours a span
// of canvas row through the active palette and hands it to the host as floats.

#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Caldric/Image/Reader.h"

using namespace Caldric::Image;

namespace {

// Block introducers of the GIF stream.
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kGraphicControlLength = 4;

constexpr int kSignatureLength = 6;  // "GIF87a" or "GIF89a"
constexpr size_t kStreamBufferSize = 64 * 1024;
constexpr int kMaxImages = 1024;
constexpr int kPaletteEntries = 256;

// LZW: codes are at most 12 bits wide, so the dictionary holds 4096 codes.
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeWidth = 12;
// With a minimum code size of 12 the clear code would be 4096 itself.
constexpr int kMaxMinCodeSize = 11;

// A canvas of 2^31 pixels or more is refused: positions and sizes stay well
// inside what every host computes with ints.
constexpr int64_t kMaxCanvasPixels = int64_t(1) << 31;

// Interlaced images store their rows in four passes.
constexpr int kInterlacePasses = 4;
constexpr int kInterlaceStart[kInterlacePasses] = {0, 4, 2, 1};
constexpr int kInterlaceStep[kInterlacePasses] = {8, 8, 4, 2};

// Disposal methods as this reader uses them; every other value (0, 3..7)
// writes transparent pixels with their own index.
constexpr int kDisposalKeep = 1;
constexpr int kDisposalBackground = 2;

const char* const kBitsPerChannelKey = "input/bitsperchannel";
const std::string kBitsPerChannelText = std::to_string(8) + "-bit fixed";

typedef uint8_t Colour[3];  // red, green, blue

struct ImageDescriptor {
  int left, top, width, height;  // 0..65535 each
  bool hasLocalTable;
  bool interlaced;
  int localEntries;  // 2..256, meaningful with hasLocalTable
};

// Where the next pixel of an image lands on the canvas. Positions are linear:
// an image row running past the canvas's right edge continues on the next
// canvas row, and nothing lands at or beyond the canvas's end.
struct PixelCursor {
  int64_t canvasWidth;
  int64_t canvasEnd;  // canvas width x height
  int left, top, width, height;
  bool interlaced;
  int row = 0;   // image row, counted from the image's top
  int pass = 0;  // interlace pass, 0..3
  bool wrapped = false;  // the data ran past the last row and started again at the top
  int64_t pos;     // canvas position of the next pixel
  int64_t rowEnd;  // position just past the current image row
  int64_t limit;   // min(rowEnd, canvasEnd): room for writing without a check

  void startRow() {
    pos = (top + row) * canvasWidth + left;
    rowEnd = pos + width;
    limit = rowEnd < canvasEnd ? rowEnd : canvasEnd;
  }

  // Pixel data past the image's last row starts again at its top row (for an
  // interlaced image, with the last pass's step), as other decoders do.
  void nextRow() {
    if (!interlaced) {
      ++row;
    } else {
      row += kInterlaceStep[pass];
      while (row >= height && pass < kInterlacePasses - 1) {
        ++pass;
        row = kInterlaceStart[pass];
      }
    }
    if (row >= height) {
      row = 0;
      wrapped = true;
    }
    startRow();
  }

  // Once a pixel falls at or beyond the canvas's end, every later pixel of the
  // image is dropped, even rows of later interlace passes that lie above it.
  bool full() const { return pos >= canvasEnd; }
};

}  // namespace

class gifReader : public Reader {
 public:
  gifReader(Read* iop, int fd);
  ~gifReader() override;

  const MetaData::Bundle& metaDataBundle() override { return metaData; }
  void prepareFrame() override;
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) override;

 private:
  FILE* file;                           // on the host's descriptor; closing it closes the descriptor
  Colour palette[kPaletteEntries];        // active palette: colours of the image decoded last
  Colour globalPalette[kPaletteEntries];  // global colour table or grey ramp; entries neither sets are black
  uint32_t deliveredColour[kPaletteEntries];  // per index: palette red, green, blue and alpha bytes, in memory order
  uint8_t transparentIndex;             // 0..255, from the latest graphic control extension with transparency
  uint8_t backgroundIndex;              // 0..255, from the logical screen descriptor
  bool hasTransparency;                 // transparency bit of the latest graphic control extension
  int previousDisposal;                 // 0..7, governs transparent pixels of the next image composited
  int disposal;                         // 0..7, from the latest graphic control extension
  int currentFrame;                     // 0..frameCount-1: the image whose composite the canvas holds
  uint8_t* canvas;                      // width x height colour indices, row 0 at the top; null with no screen
  int frameCount;                       // 0..1024 images indexed
  int64_t* frameOffsets;                // per image, the offset just past its image separator
  MetaData::Bundle metaData;            // one item: the bit depth

  int readByte() { return getc_unlocked(file); }
  // A byte the file lacks reads as 255, all bits set.
  uint8_t readByteOr255() { return uint8_t(readByte()); }
  bool readLE16(int& value);
  void skipBytes(int count);
  void skipSubBlocks(int length);

  void readFile();
  void readGlobalPalette(int flags);
  void allocateCanvas(int width, int height);
  bool findNextImage();
  void readExtension();
  void readGraphicControl();

  void decodeImage(bool skip);
  void decodeImageAt(int index);
  bool readImageDescriptor(ImageDescriptor& image);
  bool readImagePalette(const ImageDescriptor& image);
  void decodePixels(const ImageDescriptor& image, int minCodeSize);
  void writeSpan(int64_t pos, const uint8_t* pixels, int count);

  void packPalette();
  void release();
};

namespace {

bool testHeader(int, const unsigned char* header, int length) {
  // A shorter header is not a GIF, and its buffer holds nothing past length.
  if (length < kSignatureLength) return false;
  return std::memcmp(header, "GIF89a", kSignatureLength) == 0 ||
         std::memcmp(header, "GIF87a", kSignatureLength) == 0;
}

Reader* buildReader(Read* iop, int fd, const unsigned char*, int) {
  // The reader owns the descriptor from here: if even its memory cannot be
  // had, the descriptor is closed before the failure reaches the host. A
  // constructor that fails closes it itself.
  gifReader* reader = new (std::nothrow) gifReader(iop, fd);
  if (!reader) {
    close(fd);
    throw std::bad_alloc();
  }
  return reader;
}

const Reader::Description description("gif", buildReader, testHeader);

}  // namespace

// ---------------------------------------------------------------------------
// Construction, teardown and the block scanner

gifReader::gifReader(Read* iop, int fd)
    : Reader(iop),
      file(nullptr),
      transparentIndex(0),
      backgroundIndex(0),
      hasTransparency(false),
      previousDisposal(0),
      disposal(0),
      currentFrame(0),
      canvas(nullptr),
      frameCount(0),
      frameOffsets(nullptr) {
  std::memset(palette, 0, sizeof palette);
  std::memset(globalPalette, 0, sizeof globalPalette);
  std::memset(deliveredColour, 0, sizeof deliveredColour);

  // A descriptor no stream opens on gives a reader with no image.
  file = fdopen(fd, "rb");
  if (!file) close(fd);
  // Bytes are taken one at a time; a larger buffer makes refills rare.
  if (file) setvbuf(file, nullptr, _IOFBF, kStreamBufferSize);
  try {
    if (file) readFile();
    firstFrame = 1;
    lastFrame = frameCount;
    metaData.setData(kBitsPerChannelKey, kBitsPerChannelText);
  } catch (...) {
    release();
    throw;
  }
}

gifReader::~gifReader() { release(); }

void gifReader::release() {
  if (file) fclose(file);
  file = nullptr;
  delete[] frameOffsets;
  frameOffsets = nullptr;
  delete[] canvas;
  canvas = nullptr;
}

bool gifReader::readLE16(int& value) {
  int low = readByte();
  int high = readByte();
  if (low == EOF || high == EOF) return false;
  value = low | high << 8;
  return true;
}

void gifReader::skipBytes(int count) {
  for (int i = 0; i < count; ++i)
    if (readByte() == EOF) return;
}

// Skips data sub-blocks, the first of whose length bytes has been read, up to
// and including the zero-length terminator, or to end of file.
void gifReader::skipSubBlocks(int length) {
  while (length > 0) {
    skipBytes(length);
    length = readByte();
  }
}

void gifReader::readFile() {
  // The version in the signature makes no difference here: 87a files are read
  // by the same rules as 89a, extensions included.
  if (fseeko(file, kSignatureLength, SEEK_SET) != 0) return;

  int width, height;
  if (!readLE16(width) || !readLE16(height)) return;
  int flags = readByte();
  int background = readByte();
  int aspect = readByte();  // pixel aspect ratio: not used
  // A file that ends inside the logical screen has no picture at all.
  if (flags == EOF || background == EOF || aspect == EOF) return;
  backgroundIndex = uint8_t(background);

  readGlobalPalette(flags);
  allocateCanvas(width, height);
  colorspace = -1;  // GIF says nothing of its colour space: the host decides

  int64_t offsets[kMaxImages];
  while (frameCount < kMaxImages && findNextImage()) {
    offsets[frameCount] = ftello(file);
    if (frameCount == 0) {
      // The decoder reads the canvas size back from the declared info.
      set_info(width, height, hasTransparency ? 4 : 3, 0.0);
      decodeImage(false);
      currentFrame = 0;
      previousDisposal = disposal;
    } else {
      decodeImage(true);
    }
    ++frameCount;
  }
  frameOffsets = new int64_t[frameCount > 0 ? frameCount : 1];
  std::memcpy(frameOffsets, offsets, sizeof(int64_t) * size_t(frameCount));
  // The control values may have changed after the first image.
  packPalette();
}

void gifReader::readGlobalPalette(int flags) {
  const int entries = 2 << (flags & 7);
  if (flags & 0x80) {
    for (int i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c) globalPalette[i][c] = readByteOr255();
    return;
  }
  // No global table: a grey ramp of the declared size, 256 * i / entries,
  // which never reaches white except at 256 entries.
  for (int i = 0; i < entries; ++i) {
    const uint8_t grey = uint8_t((entries - 1 + 256 * i) / entries);
    globalPalette[i][0] = globalPalette[i][1] = globalPalette[i][2] = grey;
  }
}

void gifReader::allocateCanvas(int width, int height) {
  const int64_t pixels = int64_t(width) * height;
  if (pixels >= kMaxCanvasPixels) throw std::bad_alloc();
  canvas = new uint8_t[size_t(pixels > 0 ? pixels : 1)];
  // Pixels no image reaches show the background colour.
  std::memset(canvas, backgroundIndex, size_t(pixels));
}

// Steps to the next image, picking up graphic control extensions on the way.
// True when it has consumed an image separator; false at the trailer or at end
// of file.
bool gifReader::findNextImage() {
  for (;;) {
    switch (readByte()) {
      case EOF:
      case kTrailer:
        return false;
      case kImageSeparator:
        return true;
      case kExtensionIntroducer:
        readExtension();
        break;
      default:
        break;  // stray bytes between blocks are ignored
    }
  }
}

void gifReader::readExtension() {
  const int label = readByte();
  const int length = readByte();
  if (label == kGraphicControlLabel && length == kGraphicControlLength) {
    // Its zero terminator is left to the scanner, which ignores it.
    readGraphicControl();
    return;
  }
  skipSubBlocks(length);
}

void gifReader::readGraphicControl() {
  const uint8_t packed = readByteOr255();
  readByteOr255();  // delay, low and high byte: not used
  readByteOr255();
  const uint8_t index = readByteOr255();
  hasTransparency = packed & 1;
  if (hasTransparency) transparentIndex = index;
  disposal = (packed >> 2) & 7;
}

// ---------------------------------------------------------------------------
// The frame decoder

// Reads one image from its descriptor to the end of its data. In decode mode
// it sets the active palette and composites the pixels onto the canvas; in
// skip mode it only steps over the image. On entry the stream is just past the
// image separator; on return just past the image data's terminator, or at end
// of file.
void gifReader::decodeImage(bool skip) {
  ImageDescriptor image;
  // A descriptor or local table cut short by end of file changes nothing.
  if (!readImageDescriptor(image)) return;
  if (skip) {
    if (image.hasLocalTable) skipBytes(3 * image.localEntries);
    readByte();  // minimum code size
    skipSubBlocks(readByte());
    return;
  }
  if (!readImagePalette(image)) return;

  const int minCodeSize = readByte();
  if (minCodeSize == EOF) return;
  // An image with no pixels, or whose clear code would not fit the 4096-code
  // dictionary, writes nothing; its data is stepped over.
  if (minCodeSize > kMaxMinCodeSize || image.width == 0 || image.height == 0) {
    skipSubBlocks(readByte());
    return;
  }
  decodePixels(image, minCodeSize);
}

void gifReader::decodeImageAt(int index) {
  fseeko(file, frameOffsets[index], SEEK_SET);
  decodeImage(false);
}

bool gifReader::readImageDescriptor(ImageDescriptor& image) {
  if (!readLE16(image.left) || !readLE16(image.top) || !readLE16(image.width) ||
      !readLE16(image.height))
    return false;
  const int packed = readByte();
  if (packed == EOF) return false;
  image.hasLocalTable = packed & 0x80;
  image.interlaced = packed & 0x40;
  image.localEntries = 2 << (packed & 7);
  return true;
}

// Sets the active palette: the local table, with the global colours above its
// size, or the global table alone.
bool gifReader::readImagePalette(const ImageDescriptor& image) {
  if (!image.hasLocalTable) {
    std::memcpy(palette, globalPalette, sizeof palette);
    return true;
  }
  Colour local[kPaletteEntries];
  const int entries = image.localEntries;
  for (int i = 0; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int value = readByte();
      if (value == EOF) return false;
      local[i][c] = uint8_t(value);
    }
  }
  std::memcpy(palette, local, sizeof(Colour) * size_t(entries));
  std::memcpy(palette + entries, globalPalette + entries,
              sizeof(Colour) * size_t(kPaletteEntries - entries));
  return true;
}

// Writes a span of pixels that lies inside one image row and inside the
// canvas, applying the transparency rule of the disposal in force.
void gifReader::writeSpan(int64_t pos, const uint8_t* pixels, int count) {
  uint8_t* out = canvas + pos;
  const uint8_t transparent = transparentIndex;
  if (hasTransparency && previousDisposal == kDisposalKeep) {
    for (int i = 0; i < count; ++i)
      if (pixels[i] != transparent) out[i] = pixels[i];
  } else if (hasTransparency && previousDisposal == kDisposalBackground) {
    const uint8_t background = backgroundIndex;
    for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? background : pixels[i];
  } else {
    std::memcpy(out, pixels, size_t(count));
  }
}

namespace {

// Copies n >= 2 bytes of a string from where it was written earlier on the
// canvas; the source ends at or before the destination starts. Strings are
// mostly short: they move as two overlapping fixed-size copies, both read
// before either is written.
inline void copyString(uint8_t* out, const uint8_t* from, int n) {
  if (n <= 16) {
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
    } else {
      out[0] = from[0];
      out[1] = from[1];
      out[n - 1] = from[n - 1];
    }
    return;
  }
  std::memcpy(out, from, size_t(n));
}

}  // namespace

// LZW decoding of one image's data onto the canvas.
//
// Each dictionary code keeps its prefix code, its last byte and its length.
// When the image writes its indices as they are (no transparency rule) and its
// rows cannot overlap on the canvas, a code also remembers where its string
// lies whole on the canvas, since its prefix was written just before its last
// byte: writing the string again is then a copy instead of a walk down the
// prefix chain. Other strings are expanded back to front, straight into the
// canvas when they fit the current row, else into a string buffer that is
// written span by span, row by row.
void gifReader::decodePixels(const ImageDescriptor& image, int minCodeSize) {
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint16_t length[kMaxCodes];
  int32_t copyFrom[kMaxCodes];  // canvas position of the whole string, or -1
  // Deep enough for the longest string: each code adds one byte to its prefix.
  uint8_t string[kMaxCodes];

  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  for (int code = 0; code < clear; ++code) {
    suffix[code] = uint8_t(code);  // roots above 255 (code sizes 9..11) keep their low 8 bits
    length[code] = 1;
    copyFrom[code] = -1;
  }
  int next = clear + 2;
  int width = minCodeSize + 1;
  int mask = (1 << width) - 1;
  int old = clear;

  PixelCursor cursor;
  cursor.canvasWidth = this->width();
  cursor.canvasEnd = int64_t(this->width()) * height();
  cursor.left = image.left;
  cursor.top = image.top;
  cursor.width = image.width;
  cursor.height = image.height;
  cursor.interlaced = image.interlaced;
  cursor.startRow();

  // Transparent pixels need a rule only when the disposal in force keeps the
  // canvas or puts the background under them; otherwise every index is written.
  const bool plainWrites = !hasTransparency || (previousDisposal != kDisposalKeep &&
                                                previousDisposal != kDisposalBackground);
  // Strings stay where they were written while no image row overlaps another
  // (rows wider than the canvas run into the next one) and the data has not
  // run past the last row to start again at the top.
  bool copies = plainWrites && int64_t(image.left) + image.width <= cursor.canvasWidth;
  int32_t previousStart = -1;  // where old's string lies whole on the canvas, or -1

  // Bit reader: codes are packed least significant bit first across the data
  // sub-blocks. A byte is fetched only when the code being read needs bits of
  // it, so a final code ending on the last bit of the last sub-block is still
  // decoded before the terminator is met.
  FILE* const in = file;
  uint32_t bits = 0;
  int bitCount = 0;
  int blockLeft = 0;  // bytes left in the current sub-block

  while (!cursor.full()) {
    while (bitCount < width) {
      if (blockLeft == 0) {
        const int blockLength = getc_unlocked(in);
        // A terminator or end of file where data is due ends the image; the
        // stream stays just past that byte.
        if (blockLength <= 0) return;
        blockLeft = blockLength;
      }
      const int byte = getc_unlocked(in);
      if (byte == EOF) return;
      --blockLeft;
      bits |= uint32_t(byte) << bitCount;
      bitCount += 8;
    }
    const int code = int(bits & uint32_t(mask));
    bits >>= width;
    bitCount -= width;

    if (code == clear) {
      next = clear + 2;
      width = minCodeSize + 1;
      mask = (1 << width) - 1;
      old = clear;
      continue;
    }
    if (code == end) break;
    // A code not yet defined is corrupt, and so is the code about to be
    // defined when there is no previous string to extend.
    if (code > next || (code == next && old == clear)) break;

    // The code's string, or for the code about to be defined, the previous
    // string followed by its own first byte.
    const int base = code == next ? old : code;
    const int baseLength = length[base];
    const int stringLength = code == next ? baseLength + 1 : baseLength;
    const int64_t start = cursor.pos;
    const bool direct = plainWrites && start + stringLength <= cursor.limit;
    uint8_t* out = direct ? canvas + start : string;
    if (direct && copies && copyFrom[base] >= 0) {
      copyString(out, canvas + copyFrom[base], baseLength);
    } else {
      int walk = base;
      for (int i = baseLength - 1; i > 0; --i) {
        out[i] = suffix[walk];
        walk = prefix[walk];
      }
      out[0] = uint8_t(walk);
    }
    if (code == next) out[baseLength] = out[0];
    const uint8_t firstByte = out[0];

    if (direct) {
      cursor.pos += stringLength;
      if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
    } else {
      const uint8_t* pixels = string;
      int left = stringLength;
      while (left > 0 && !cursor.full()) {
        const int64_t room = cursor.limit - cursor.pos;
        const int count = room < left ? int(room) : left;
        writeSpan(cursor.pos, pixels, count);
        pixels += count;
        left -= count;
        cursor.pos += count;
        if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
      }
    }
    if (cursor.wrapped) copies = false;

    if (old != clear && next < kMaxCodes) {
      prefix[next] = uint16_t(old);
      suffix[next] = firstByte;
      length[next] = uint16_t(length[old] + 1);
      // The new string is old's followed by this string's first byte: whole
      // on the canvas when this string began right where old's ended.
      copyFrom[next] = copies && previousStart >= 0 && previousStart + length[old] == start
                           ? previousStart
                           : -1;
      ++next;
      if (next > mask && width < kMaxCodeWidth) {
        ++width;
        mask = (1 << width) - 1;
      }
    }
    previousStart = direct ? int32_t(start) : -1;
    old = code;
  }

  // After an end code, a corrupt code or a full canvas: step over the rest of
  // the data up to its terminator.
  skipBytes(blockLeft);
  skipSubBlocks(readByte());
}

// ---------------------------------------------------------------------------
// Frame selection and row delivery

void gifReader::prepareFrame() {
  if (frameCount == 0) return;
  int wanted = frame();
  if (wanted < 1) wanted = 1;
  if (wanted > frameCount) wanted = frameCount;
  const int target = wanted - 1;
  if (target == currentFrame) return;

  // Frames are not cached. Under "keep" disposal a frame is the pile of every
  // image before it, so the images in between are replayed: forward from the
  // current frame, or from the first image when moving backwards. The canvas
  // is not cleared first.
  if (previousDisposal == kDisposalKeep) {
    const int start = currentFrame + 1 <= target ? currentFrame + 1 : 0;
    for (int i = start; i < target; ++i) decodeImageAt(i);
  }
  decodeImageAt(target);
  previousDisposal = disposal;
  currentFrame = target;
  packPalette();
}

// The colour and alpha of each index as rows deliver them, so that colouring a
// row is one load per pixel.
void gifReader::packPalette() {
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint8_t alpha = hasTransparency && i == transparentIndex ? 0 : 255;
    const uint8_t rgba[4] = {palette[i][0], palette[i][1], palette[i][2], alpha};
    std::memcpy(&deliveredColour[i], rgba, 4);
  }
}

void gifReader::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) {
  if (frameCount == 0) return;
  const int count = r - x;
  // Four bytes per pixel, red, green, blue and alpha: from_byte reads each
  // channel at a stride of 4.
  std::unique_ptr<uint32_t[]> scratch(new uint32_t[size_t(count) + 1]);

  // Host rows count from the bottom of the picture.
  const uint8_t* source = canvas + int64_t(height() - 1 - y) * width() + x;
  uint32_t* rgba = scratch.get();
  for (int i = 0; i < count; ++i) rgba[i] = deliveredColour[source[i]];

  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(scratch.get());
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    if (z > Chan_Alpha) break;  // only red, green, blue and alpha are served
    float* out = row.writable(z) + x;
    from_byte(z, out, bytes + (z - 1), nullptr, count, 4);
  }
}
