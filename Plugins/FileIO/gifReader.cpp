// gifReader: reads GIF87a and GIF89a files, still or animated.
//
// Construction indexes up to 1024 images, recording what each says besides
// pixels (timing, placement, damage) and the file's own facts, and decodes
// the first onto a canvas. prepareFrame() brings the canvas to the frame the
// host asks for by re-decoding images from their offsets; fillRow() hands a
// span of canvas row to the host as floats.
//
// Two compositing models, chosen by the open-time hint "compositing":
//   indexed (the default): the canvas holds colour indices and is shown
//     through the palette of the image decoded last;
//   standard: the canvas holds colours, starts transparent, and each image is
//     drawn with its own table and disposed of as GIF89a describes.

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Caldric/Image/Names.h"
#include "Caldric/Image/Reader.h"

using namespace Caldric::Image;

namespace {

// Block introducers of the GIF stream.
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kGraphicControlLength = 4;
constexpr int kCommentLabel = 0xFE;
constexpr int kApplicationLabel = 0xFF;
constexpr int kApplicationIdLength = 11;  // 8 bytes of name, 3 of authentication code
constexpr int kLoopSubBlockId = 1;        // the looping extension's sub-block holding the count

constexpr int kSignatureLength = 6;  // "GIF87a" or "GIF89a"
constexpr size_t kStreamBufferSize = 64 * 1024;
constexpr int kStackSpan = 2048;  // pixels fillRow colours at a time, in a buffer on its stack

// Decoded pixels are staged before they go onto the canvas. The stage starts
// with the 256 byte values (and room for a 16-byte copy past them), which are
// the strings of the root codes; decoded strings follow and are written out
// once 256 KiB have gathered, of which the last 64 KiB stay for later strings
// to copy from. Room past that takes the longest string and a 16-byte copy.
constexpr int kStageRoots = 256 + 16;
constexpr int kStageFlush = kStageRoots + 256 * 1024;
constexpr int kStageKeep = 64 * 1024;
constexpr int kCopyBytes = 16;  // strings up to this long move as one fixed-size copy

constexpr int kMaxImages = 1024;

// What the file says besides pixels is kept up to these bounds; past them it
// is cut, and "gif/capped" names what was.
constexpr int kMaxComments = 256;
constexpr size_t kMaxCommentBytes = 64 * 1024;   // all comments together
constexpr size_t kMaxProfileBytes = 1024 * 1024;  // the ICC profile
constexpr size_t kMaxXmpBytes = 1024 * 1024;      // the XMP packet

constexpr int kPaletteEntries = 256;

// LZW: codes are at most 12 bits wide, so the dictionary holds 4096 codes.
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeWidth = 12;
// With a minimum code size of 12 the clear code would be 4096 itself.
constexpr int kMaxMinCodeSize = 11;
constexpr int kStageCapacity = kStageFlush + kMaxCodes + kCopyBytes;

// Image data is gathered a sub-block at a time into a small window, so that
// codes can be taken from it eight bytes at a time without a branch per byte.
constexpr int kWordBytes = 8;
constexpr int kMaxSubBlock = 255;
// Fewer than eight bytes are left when a sub-block is appended, and appending
// stores whole words, so the window has a word of room past the longest fill.
constexpr int kDataWindow = kWordBytes + kMaxSubBlock + kWordBytes;

// A canvas of 2^31 pixels or more is refused: positions and sizes stay well
// inside what every host computes with ints.
constexpr int64_t kMaxCanvasPixels = int64_t(1) << 31;

// Rows coloured once are kept for later frames when the whole canvas's colours
// fit in this; with the stage and the stream buffer the reader's memory stays
// within the canvas plus 4 MiB.
constexpr int64_t kColouredRowsBudget = 3 * 1024 * 1024;

// States of a kept coloured row. fillRow may run on many threads at once: the
// one that claims a stale row colours it, and any other colours its span for
// itself meanwhile.
constexpr uint8_t kRowStale = 0;
constexpr uint8_t kRowColouring = 1;
constexpr uint8_t kRowReady = 2;

// Interlaced images store their rows in four passes.
constexpr int kInterlacePasses = 4;
constexpr int kInterlaceStart[kInterlacePasses] = {0, 4, 2, 1};
constexpr int kInterlaceStep[kInterlacePasses] = {8, 8, 4, 2};

// Disposal methods as the indexed model uses them; every other value (0, 3..7)
// writes transparent pixels with their own index. The standard model clears
// an image's rectangle after disposal 2 and restores it after disposal 3.
constexpr int kDisposalKeep = 1;
constexpr int kDisposalBackground = 2;
constexpr int kDisposalPrevious = 3;

// Snapshots of the composited state, taken at even intervals of images while
// compositing, so that reaching a frame out of order replays a few images
// rather than the whole file. All of them together stay within the budget,
// and a state larger than the share gets none.
constexpr int64_t kSnapshotBudget = 64 * 1024 * 1024;
constexpr int64_t kSnapshotShare = kSnapshotBudget / 16;
// An indexed snapshot also holds the palette and whether it is the global one.
constexpr int64_t kSnapshotPaletteBytes = kPaletteEntries * 3 + 1;

// What is known of whether an image writes every canvas pixel: its placement
// says so or not, and a decode that did not reach every pixel (damaged data)
// takes it back.
constexpr uint8_t kCoversNot = 0;
constexpr uint8_t kCoversByPlacement = 1;

const char* const kCompositingValues[] = {Names::kCompositingIndexed, Names::kCompositingStandard,
                                          nullptr};

const std::string kBitsPerChannelText = std::to_string(8) + "-bit fixed";
// Published in the indexed model when the scan shows that the file's frames
// can differ under the standard one: the hint value that shows them.

typedef uint8_t Colour[3];  // red, green, blue

struct ImageDescriptor {
  int left = 0, top = 0, width = 0, height = 0;  // 0..65535 each
  bool hasLocalTable = false;
  bool interlaced = false;
  int localEntries = 0;  // 2..256, meaningful with hasLocalTable
};

// An XMP packet is stored so that a reader of sub-blocks steps over it: its
// bytes follow the name with no lengths of their own, and 257 bytes of
// 0x01, 0xFF, 0xFE, ..., 0x00 after them lead whatever byte a reader lands on
// to the terminator. Read as raw bytes, the packet ends with its closing
// processing instruction, or failing that where the run of that trailer,
// falling by one to 0, begins.
inline size_t xmpPacketLength(const std::string& raw) {
  const size_t close = raw.rfind("<?xpacket end=");
  const size_t closeEnd = close == std::string::npos ? close : raw.find("?>", close);
  if (closeEnd != std::string::npos) return closeEnd + 2;
  size_t end = raw.size();
  if (end == 0 || raw[end - 1] != 0) return end;
  --end;
  while (end > 0 && uint8_t(raw[end - 1]) == uint8_t(raw[end]) + 1) --end;
  if (end > 0 && uint8_t(raw[end]) == 0xFF && raw[end - 1] == 1) --end;
  return end;
}

// Where the next pixel of an image lands on the canvas. Positions are linear:
// an image row running past the canvas's right edge continues on the next
// canvas row, and nothing lands at or beyond the canvas's end.
//
// Clipped (the standard model), rows are cut at the canvas's right edge, rows
// below it are dropped, and the image ends after its last row; the writer
// works out where each span lands from row and column.
struct PixelCursor {
  int64_t canvasWidth;
  int64_t canvasEnd;  // canvas width x height
  int left, top, width, height;
  bool interlaced;
  bool clipped = false;
  bool finished = false;  // clipped: every row of the image has been written
  int rowsDone = 0;       // image rows completed
  int row = 0;   // image row, counted from the image's top
  int pass = 0;  // interlace pass, 0..3
  int64_t pos;     // canvas position of the next pixel
  int64_t rowEnd;  // position just past the current image row
  int64_t limit;   // min(rowEnd, canvasEnd): room for writing without a check
  int64_t reached = 0;  // just past the furthest position written

  void startRow() {
    pos = (top + row) * canvasWidth + left;
    rowEnd = pos + width;
    limit = rowEnd < canvasEnd ? rowEnd : canvasEnd;
  }

  // Pixel data past the image's last row starts again at its top row (for an
  // interlaced image, with the last pass's step).
  void nextRow() {
    ++rowsDone;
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
      finished = clipped;
      row = 0;
    }
    startRow();
  }

  // Once a pixel falls at or beyond the canvas's end, every later pixel of the
  // image is dropped, even rows of later interlace passes that lie above it.
  bool full() const { return clipped ? finished : pos >= canvasEnd; }
};

// Image data is packed least significant bit first, so words of it are read
// and written little-endian whatever the machine.
inline uint64_t loadLittleEndian64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void storeLittleEndian64(uint8_t* bytes, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(bytes, &word, sizeof word);
}

// Reads the count bytes of a data sub-block, one at a time, into out; returns
// how many the stream had. Bytes are gathered eight at a time in a register
// and stored as one word: a byte store might alias the stream's read pointer,
// and would make the compiler reload it from memory after every byte. Writes
// up to 8 bytes past out + count.
inline int readSubBlock(FILE* in, uint8_t* out, int count) {
  int done = 0;
  for (;;) {
    const int group = count - done < kWordBytes ? count - done : kWordBytes;
    if (group == 0) return done;
    uint64_t word = 0;
    for (int k = 0; k < group; ++k) {
      const int byte = getc_unlocked(in);
      if (byte == EOF) {
        storeLittleEndian64(out + done, word);
        return done + k;
      }
      word |= uint64_t(byte) << (8 * k);
    }
    storeLittleEndian64(out + done, word);
    done += group;
  }
}

// Takes LZW codes from an image's data. Codes are packed least significant
// bit first across the data sub-blocks. The data is gathered a sub-block at a
// time into a small window, from which the accumulator takes eight bytes at a
// time; near the end of the data it goes a byte at a time, so a last code
// ending on the last bit of the last sub-block is still decoded.
//
// The window is the caller's, on its stack: kept apart from the scalar state,
// which the compiler then holds in registers through the decoder's loop.
struct CodeReader {
  int dataPos = 0;          // next byte of the window not yet in the accumulator
  int dataEnd = 0;          // end of the bytes in the window
  bool terminated = false;  // the terminator or end of file has been read
  bool endOfFile = false;   // the file ended inside the data or before its terminator
  uint64_t bits = 0;        // accumulator, next code in the low bits
  int bitCount = 0;         // bits in the accumulator

  // Makes the next code's bits ready from the window data (kDataWindow
  // bytes, on the caller's stack), refilled from in; false when the data ends
  // first.
  bool fill(FILE* in, uint8_t* data, int width) {
    if (dataEnd - dataPos < kWordBytes) refill(in, data);
    if (dataEnd - dataPos >= kWordBytes) {
      // Tops the accumulator up to 56..63 bits; bits above the count are
      // already the right ones, so or-ing them in again changes nothing.
      bits |= loadLittleEndian64(data + dataPos) << bitCount;
      dataPos += (63 - bitCount) >> 3;
      bitCount |= 56;
      return true;
    }
    while (bitCount <= 56 && dataPos < dataEnd) {
      bits |= uint64_t(data[dataPos++]) << bitCount;
      bitCount += 8;
    }
    return bitCount >= width;
  }

  int take(int width, int mask) {
    const int code = int(bits & uint64_t(mask));
    bits >>= width;
    bitCount -= width;
    return code;
  }

  // Moves what is left of the window to its front and appends sub-blocks
  // behind it.
  void refill(FILE* in, uint8_t* data) {
    std::memmove(data, data + dataPos, size_t(dataEnd - dataPos));
    dataEnd -= dataPos;
    dataPos = 0;
    while (dataEnd < kWordBytes && !terminated) {
      const int blockLength = getc_unlocked(in);
      if (blockLength <= 0) {
        terminated = true;
        endOfFile = blockLength == EOF;
        return;
      }
      const int got = readSubBlock(in, data + dataEnd, blockLength);
      dataEnd += got;
      if (got < blockLength) terminated = endOfFile = true;
    }
  }

  // The offset of the byte that held the last bits of the code just taken,
  // given the stream's position: exact unless a sub-block's length byte lies
  // among the bytes not yet taken.
  int64_t lastCodeOffset(int64_t streamPos) const {
    const int terminator = terminated && !endOfFile ? 1 : 0;
    return streamPos - terminator - (dataEnd - dataPos) - 1 - bitCount / 8;
  }
};

// How an image's data ended: the damage it tells, and where.
struct DataEnd {
  FrameDamage damage = FrameDamage::none;
  int64_t offset = -1;
};

// A dictionary code as the decoder keeps it; looked up together for every
// code, so kept together.
struct DictionaryEntry {
  int32_t at;       // stage index of the code's string, or -1 once it has moved out
  uint16_t length;  // 1..4096
  uint16_t prefix;  // the code of the string without its last byte
};

// Once the stage is flushed, its most recent kStageKeep bytes move down
// behind the roots for the strings that refer to them, and the dictionary's
// codes first..next-1 follow; codes whose strings fall out are expanded from
// then on. Returns how far the bytes moved.
inline int keepRecentStage(uint8_t* stage, int fill, DictionaryEntry* dictionary, int first,
                           int next) {
  const int shift = fill - kStageKeep - kStageRoots;
  std::memmove(stage + kStageRoots, stage + shift + kStageRoots, kStageKeep);
  for (int code = first; code < next; ++code) {
    int32_t& at = dictionary[code].at;
    at = at - shift >= kStageRoots ? at - shift : -1;
  }
  return shift;
}

}  // namespace

class gifReader : public Reader {
 public:
  gifReader(Read* iop, int fd);
  ~gifReader() override;

  const MetaData::Bundle& metaDataBundle() override { return metaData; }
  void prepareFrame() override;
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) override;
  bool frameInfo(int frame, FrameInfo& info) const override;

 private:
  FILE* file;                           // on the host's descriptor; closing it closes the descriptor
  Colour palette[kPaletteEntries];        // active palette: colours of the image decoded last
  Colour globalPalette[kPaletteEntries];  // global colour table or grey ramp; entries neither sets are black
  uint32_t deliveredColour[kPaletteEntries];  // per index: palette red, green, blue and alpha bytes, in memory order
  uint8_t transparentIndex;             // 0..255, of the image composited last: meaningful with hasTransparency
  uint8_t backgroundIndex;              // 0..255, from the logical screen descriptor
  bool hasTransparency;                 // transparency of the image composited last: alpha 0 for its index
  int previousDisposal;                 // 0..7, disposal of the image before the one composited
  int currentFrame;                     // 0..frameCount-1: the image whose composite the canvas holds
  uint8_t* canvas;                      // width x height colour indices, row 0 at the top; null with no screen
  bool canvasFresh;                     // the canvas has not had its background yet
  uint8_t* stage;                       // kStageCapacity bytes: decoded pixels on their way to the canvas
  char* streamBuffer;                   // kStreamBufferSize bytes: the stream's buffer, freed after it closes
  bool paletteIsGlobal;                 // palette holds the global colours alone
  int frameCount;                       // 0..1024 images indexed
  int64_t* frameOffsets;                // per image, the offset just past its image separator
  // Per canvas row, its pixels coloured as deliveredColour gave them, and
  // whether they still are; null when the canvas is too large to keep them.
  uint32_t* colouredRows;
  std::atomic<uint8_t>* rowState;
  int keptTransparentIndex;  // -1 or the index whose alpha is 0 in the kept rows
  // Per image, the values of the graphic control extension read since the
  // image before it; an image with none has no transparency and disposal 0.
  bool frameHasTransparency[kMaxImages];
  uint8_t frameTransparentIndex[kMaxImages];  // 0 unless the image has transparency
  uint8_t frameDisposal[kMaxImages];          // 0..7
  uint16_t frameDelay[kMaxImages];            // hundredths of a second, 0 with no control extension
  // Per image, what the file says besides pixels, recorded when it is indexed.
  ImageDescriptor frameDescriptor[kMaxImages];  // as stored; zero where the descriptor is cut short
  FrameDamage frameDamage[kMaxImages];          // the earliest damage found, while indexing or decoding
  int64_t frameDamageOffset[kMaxImages];        // byte offset of that damage, -1 with none
  // The file-level facts, published in metaData once indexing ends.
  int loopCount;                        // -1 without a looping extension, 0 forever, else 1..65535
  int pixelAspect;                      // 0..255 as stored in the logical screen descriptor
  int commentCount;                     // 0..kMaxComments comments kept
  size_t commentBytes;                  // their text, 0..kMaxCommentBytes
  bool hasProfile;                      // an ICC profile has been kept (the first in the file)
  std::string capped;                   // names of what was cut at its bound, space-separated
  // Per image placed over the whole canvas: its decode did not reach every pixel.
  bool frameFallsShort[kMaxImages];
  bool imageCoveredCanvas;  // the image decoded last wrote every canvas pixel
  bool standardModel;       // compositing follows the standard model
  // Indexed model, for files whose images' transparency settings differ: per
  // canvas pixel, 0 or 255, the alpha it got from the image that wrote it.
  // Null otherwise, and the alpha then follows the frame's transparent index.
  uint8_t* pixelAlpha;
  // Standard model: width x height colours, red, green, blue and alpha in
  // memory order, transparent at the start. Null in the indexed model, which
  // has no index canvas then.
  uint32_t* colourCanvas;
  // Standard model: the disposal of the image drawn last, still to act before
  // the next is drawn, and for disposal 3 what its rectangle held before it.
  int pendingDisposal;
  int pendingImage;
  uint32_t* savedRectangle;
  // Per image i, the state the next image is drawn on (the canvas, with the
  // pixel alpha after it; or the colours, after i's disposal), or null.
  uint8_t* snapshots[kMaxImages];
  int64_t snapshotBytes;
  int snapshotInterval;       // images between snapshots; 0 takes none
  bool outOfOrder;            // a frame has been asked for out of order: snapshots pay off
  MetaData::Bundle metaData;  // the bit depth, the file-level facts, the compositing suggestion

  int readByte() { return getc_unlocked(file); }
  // A byte the file lacks reads as 255, all bits set.
  uint8_t readByteOr255() { return uint8_t(readByte()); }
  bool readLE16(int& value);
  bool skipBytes(int count);
  bool skipSubBlocks(int length);
  int readBlockBytes(int length, uint8_t* block);
  void readDataBlocks(int length, std::string& out, size_t cap);
  void readRawBlocks(std::string& out, size_t cap);

  void readFile();
  void readGlobalPalette(int flags);
  void allocateCanvas(int width, int height);
  void fillBackground(int64_t from);
  void markRowsStale(int64_t from, int64_t to);
  void markAllRowsStale();
  void noteKeptTransparency();
  int deliveredTransparentIndex() const;
  void startKeepingRows();
  void updateKeptAlpha();
  bool findNextImage();
  void readExtension();
  void readGraphicControl(int image);
  void readComment(int length);
  void readApplication();
  void readLoopCount();
  void readProfile();
  void readXmp();
  void noteCapped(const char* what);
  void noteImagesPastTheLimit();
  void noteTrailingBytes();
  void noteMissingTrailer();
  void publishFileFacts();
  void useControlValues(int image);
  void noteDamage(int image, FrameDamage damage, int64_t offset);
  void noteEndOfFile(int image);
  bool placementCovers(int image) const;
  bool clippedRectangle(int image, int& x0, int& y0, int& x1, int& y1) const;
  void clearRectangle(int image, uint32_t* colours) const;
  void copyRectangle(int image, uint32_t* colours, uint32_t* saved, bool intoCanvas) const;
  void forgetPendingDisposal();
  bool transparencySettingsDiffer() const;
  void startPixelAlpha();
  bool framesCanDiffer() const;
  int standardChannels() const;
  void publishSuggestion();

  bool replacesCanvas(int image) const;
  int replayStart(int target) const;
  void bringCanvasTo(int target);
  void resetCanvas();
  void beforeImage(int image);
  void afterImage(int image);
  void compositeImage(int image);
  void applyPendingDisposal();
  void disposeOnto(uint32_t* colours) const;
  void saveRectangle(int image);
  void startSnapshots();
  void snapshotIfDue(int image);
  void takeSnapshot(int image);
  void restoreSnapshot(int image);
  void restoreCanvasRows(const uint8_t* indices, const uint8_t* alpha);

  void skipImage(int image);
  void decodeImage(int image);
  void decodeImageAt(int index);
  bool readDescriptorOf(int image, ImageDescriptor& descriptor);
  bool readImageDescriptor(ImageDescriptor& image);
  bool readImagePalette(const ImageDescriptor& image);
  DataEnd decodePixels(const ImageDescriptor& image, int minCodeSize);
  void writePixels(PixelCursor& cursor, const uint8_t* pixels, int64_t count);
  void writeSpan(int64_t pos, const uint8_t* pixels, int count);
  void writeSpanWithAlpha(int64_t pos, const uint8_t* pixels, int count);
  void writeClippedPixels(PixelCursor& cursor, const uint8_t* pixels, int64_t count);
  void drawSpan(uint32_t* out, const uint8_t* pixels, int count) const;
  void noteCoverage(const ImageDescriptor& image, const PixelCursor& cursor);

  void packPalette();
  void setDeliveredAlpha(int index, uint8_t alpha);
  void colourSpan(uint32_t* rgba, const uint8_t* indices, int count) const;
  void applyPixelAlpha(uint32_t* rgba, int64_t pos, int count) const;
  const uint32_t* colouredRow(int canvasRow, const uint8_t* source);
  void convertSpan(const uint32_t* rgba, int from, int count, const ChannelSet& channels,
                   Row& row) const;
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

const Reader::Hint hints[] = {
    {Names::kCompositing, kCompositingValues,
     "indexed: kept pixels take the current image's colours (the default); "
     "standard: every image drawn with its own colours onto a transparent canvas, as GIF89a "
     "describes"},
    {nullptr, nullptr, nullptr}};

const Reader::Description description("gif", buildReader, testHeader, hints);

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
      currentFrame(0),
      canvas(nullptr),
      canvasFresh(false),
      stage(nullptr),
      streamBuffer(nullptr),
      paletteIsGlobal(false),
      frameCount(0),
      frameOffsets(nullptr),
      colouredRows(nullptr),
      rowState(nullptr),
      keptTransparentIndex(-1),
      loopCount(-1),
      pixelAspect(0),
      commentCount(0),
      commentBytes(0),
      hasProfile(false),
      imageCoveredCanvas(false),
      standardModel(false),
      pixelAlpha(nullptr),
      colourCanvas(nullptr),
      pendingDisposal(0),
      pendingImage(0),
      savedRectangle(nullptr),
      snapshotBytes(0),
      snapshotInterval(0),
      outOfOrder(false) {
  std::memset(palette, 0, sizeof palette);
  std::memset(globalPalette, 0, sizeof globalPalette);
  packPalette();  // black and opaque until an image sets colours
  std::memset(frameHasTransparency, 0, sizeof frameHasTransparency);
  std::memset(frameTransparentIndex, 0, sizeof frameTransparentIndex);
  std::memset(frameDisposal, 0, sizeof frameDisposal);
  std::memset(frameDelay, 0, sizeof frameDelay);
  for (int i = 0; i < kMaxImages; ++i) {
    frameDamage[i] = FrameDamage::none;
    frameDamageOffset[i] = -1;
  }
  std::memset(frameFallsShort, 0, sizeof frameFallsShort);
  std::memset(snapshots, 0, sizeof snapshots);

  const char* compositing = hint(Names::kCompositing);
  standardModel = compositing && std::strcmp(compositing, Names::kCompositingStandard) == 0;

  // A descriptor no stream opens on gives a reader with no image.
  file = fdopen(fd, "rb");
  if (!file) close(fd);
  // Bytes are taken one at a time; a larger buffer makes refills rare.
  try {
    if (file) {
      // glibc keeps its own 4 KiB buffer unless it is given one.
      streamBuffer = new char[kStreamBufferSize];
      setvbuf(file, streamBuffer, _IOFBF, kStreamBufferSize);
      readFile();
    }
    firstFrame = 1;
    lastFrame = frameCount;
    metaData.setData(Names::kBitsPerChannel, kBitsPerChannelText);
    publishFileFacts();
    publishSuggestion();
  } catch (...) {
    release();
    throw;
  }
}

gifReader::~gifReader() { release(); }

namespace {

template <class T>
void freeArray(T*& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

}  // namespace

void gifReader::release() {
  if (file) fclose(file);
  file = nullptr;
  freeArray(streamBuffer);
  freeArray(frameOffsets);
  freeArray(canvas);
  freeArray(stage);
  freeArray(colouredRows);
  freeArray(rowState);
  freeArray(pixelAlpha);
  freeArray(colourCanvas);
  freeArray(savedRectangle);
  for (uint8_t*& snapshot : snapshots) freeArray(snapshot);
}

bool gifReader::readLE16(int& value) {
  int low = readByte();
  int high = readByte();
  if (low == EOF || high == EOF) return false;
  value = low | high << 8;
  return true;
}

// False when the file ended first.
bool gifReader::skipBytes(int count) {
  for (int i = 0; i < count; ++i)
    if (readByte() == EOF) return false;
  return true;
}

// Skips data sub-blocks, the first of whose length bytes has been read, up to
// and including the zero-length terminator, or to end of file. False when the
// file ended before the terminator.
bool gifReader::skipSubBlocks(int length) {
  while (length > 0) {
    if (!skipBytes(length)) return false;
    length = readByte();
  }
  return length == 0;
}

// Reads the length bytes of one data sub-block into block; returns how many
// the file had.
int gifReader::readBlockBytes(int length, uint8_t* block) {
  for (int got = 0; got < length; ++got) {
    const int byte = readByte();
    if (byte == EOF) return got;
    block[got] = uint8_t(byte);
  }
  return length;
}

// Appends the bytes of data sub-blocks, the first of whose length bytes has
// been read, to out as far as cap allows, and steps over the rest up to the
// terminator.
void gifReader::readDataBlocks(int length, std::string& out, size_t cap) {
  uint8_t block[kMaxSubBlock];
  for (; length > 0; length = readByte()) {
    const int got = readBlockBytes(length, block);
    const size_t room = cap - out.size();
    out.append(reinterpret_cast<const char*>(block), size_t(got) < room ? size_t(got) : room);
    if (got < length) return;
  }
}

// Appends every byte up to the terminator, the length bytes too, as far as
// cap allows: data stored with no lengths of its own, read the way any
// reader of sub-blocks steps over it.
void gifReader::readRawBlocks(std::string& out, size_t cap) {
  int length = readByte();
  while (length > 0) {
    if (out.size() < cap) out.push_back(char(length));
    for (int i = 0; i < length; ++i) {
      const int byte = readByte();
      if (byte == EOF) return;
      if (out.size() < cap) out.push_back(char(byte));
    }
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
  int aspect = readByte();  // pixel aspect ratio: published, not applied
  // A file that ends inside the logical screen has no picture at all.
  if (flags == EOF || background == EOF || aspect == EOF) return;
  backgroundIndex = uint8_t(background);
  pixelAspect = aspect;

  readGlobalPalette(flags);
  allocateCanvas(width, height);
  colorspace = -1;  // GIF says nothing of its colour space: the host decides

  int64_t offsets[kMaxImages];
  while (frameCount < kMaxImages && findNextImage()) {
    offsets[frameCount] = ftello(file);
    if (frameCount == 0) {
      // The decoder reads the canvas size back from the declared info.
      set_info(width, height, frameHasTransparency[0] ? 4 : 3, 0.0);
      beforeImage(0);
      useControlValues(0);
      decodeImage(0);
      afterImage(0);
      updateKeptAlpha();
      currentFrame = 0;
    } else {
      skipImage(frameCount);
    }
    ++frameCount;
  }
  if (frameCount == kMaxImages) noteImagesPastTheLimit();
  frameOffsets = new int64_t[frameCount > 0 ? frameCount : 1];
  std::memcpy(frameOffsets, offsets, sizeof(int64_t) * size_t(frameCount));
  if (frameCount == 0) return;
  if (standardModel) set_info(width, height, standardChannels(), 0.0);
  startPixelAlpha();
  startSnapshots();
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
  // The host's limit or the reader's own, whichever is lower: an allocation failure.
  const int64_t limit = maxPixels() < kMaxCanvasPixels ? maxPixels() : kMaxCanvasPixels - 1;
  if (pixels > limit) throw PictureTooLarge(width, height, limit);
  stage = new uint8_t[kStageCapacity];
  for (int value = 0; value < 256; ++value) stage[value] = uint8_t(value);
  if (standardModel) {
    // Colours, and no indices at all. Made transparent as the first image
    // is drawn, as the index canvas gets its background.
    colourCanvas = new uint32_t[size_t(pixels > 0 ? pixels : 1)];
    canvasFresh = true;
    return;
  }
  canvas = new uint8_t[size_t(pixels > 0 ? pixels : 1)];
  // Pixels no image reaches show the background colour. The fill waits for
  // the first image, which usually writes every pixel itself.
  canvasFresh = true;
}

// Kept coloured rows pay off only once a second frame is shown, so they are
// made then: a still never has them. Without the memory, rows are coloured
// for every call as before.
void gifReader::startKeepingRows() {
  const int64_t pixels = int64_t(width()) * height();
  // The standard model's canvas holds colours already.
  if (rowState || standardModel || pixels == 0 ||
      pixels * int64_t(sizeof(uint32_t)) > kColouredRowsBudget)
    return;
  colouredRows = new (std::nothrow) uint32_t[size_t(pixels)];
  rowState = colouredRows ? new (std::nothrow) std::atomic<uint8_t>[size_t(height())] : nullptr;
  if (!rowState) {
    delete[] colouredRows;
    colouredRows = nullptr;
    return;
  }
  markAllRowsStale();
  noteKeptTransparency();
}

// Kept coloured rows that hold canvas positions from..to-1 are stale.
void gifReader::markRowsStale(int64_t from, int64_t to) {
  if (!rowState || from >= to) return;
  const int64_t canvasWidth = width();
  for (int64_t y = from / canvasWidth; y <= (to - 1) / canvasWidth; ++y)
    rowState[y].store(kRowStale, std::memory_order_relaxed);
}

// Every kept coloured row is stale: the colours or the whole canvas changed.
void gifReader::markAllRowsStale() {
  if (!rowState) return;
  for (int y = 0; y < height(); ++y) rowState[y].store(kRowStale, std::memory_order_relaxed);
}

// Rows coloured from now on give alpha 0 to the index that is transparent now.
void gifReader::noteKeptTransparency() { keptTransparentIndex = deliveredTransparentIndex(); }

// The index whose delivered alpha is 0, or -1: none, or the alpha is each
// pixel's own.
int gifReader::deliveredTransparentIndex() const {
  return hasTransparency && !pixelAlpha ? transparentIndex : -1;
}

// Brings the alpha of the kept rows to the transparency in force. Only pixels
// of the index that was transparent and of the one that is now change, and
// rows hold neither as a rule, so most rows are only searched.
void gifReader::updateKeptAlpha() {
  const int now = deliveredTransparentIndex();
  if (!rowState || now == keptTransparentIndex) return;
  const int canvasWidth = width();
  for (int y = 0; y < height(); ++y) {
    if (rowState[y].load(std::memory_order_relaxed) != kRowReady) continue;
    const uint8_t* indices = canvas + int64_t(y) * canvasWidth;
    const bool holdsWas = keptTransparentIndex >= 0 &&
                          std::memchr(indices, keptTransparentIndex, size_t(canvasWidth));
    const bool holdsNow = now >= 0 && std::memchr(indices, now, size_t(canvasWidth));
    if (holdsWas || holdsNow) colourSpan(colouredRows + int64_t(y) * canvasWidth, indices, canvasWidth);
  }
  keptTransparentIndex = now;
}

// Gives a fresh canvas the background colour from position from to its end.
void gifReader::fillBackground(int64_t from) {
  if (!canvasFresh) return;
  const int64_t end = int64_t(width()) * height();
  if (standardModel) {
    // Transparent, the canvas as the standard model starts it.
    std::memset(colourCanvas + from, 0, sizeof(uint32_t) * size_t(end - from));
    canvasFresh = false;
    return;
  }
  std::memset(canvas + from, backgroundIndex, size_t(end - from));
  // Pixels no image wrote have their alpha as the first image gives it.
  if (pixelAlpha)
    std::memset(pixelAlpha + from, hasTransparency && backgroundIndex == transparentIndex ? 0 : 255,
                size_t(end - from));
  markRowsStale(from, end);
  canvasFresh = false;
}

// Steps to the next image, picking up graphic control extensions on the way
// as the values of the image it finds: image frameCount. True when it has
// consumed an image separator; false at the trailer or at end of file.
bool gifReader::findNextImage() {
  frameHasTransparency[frameCount] = false;
  frameTransparentIndex[frameCount] = 0;
  frameDisposal[frameCount] = 0;
  frameDelay[frameCount] = 0;
  for (;;) {
    switch (readByte()) {
      case EOF:
        noteMissingTrailer();
        return false;
      case kTrailer:
        noteTrailingBytes();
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
    readGraphicControl(frameCount);
    return;
  }
  if (label == kCommentLabel) return readComment(length);
  if (label == kApplicationLabel && length == kApplicationIdLength) return readApplication();
  skipSubBlocks(length);
}

// The last extension before an image is the one that holds for it.
void gifReader::readGraphicControl(int image) {
  const uint8_t packed = readByteOr255();
  const uint8_t delayLow = readByteOr255();
  const uint8_t delayHigh = readByteOr255();
  const uint8_t index = readByteOr255();
  frameHasTransparency[image] = packed & 1;
  frameTransparentIndex[image] = packed & 1 ? index : 0;
  frameDisposal[image] = uint8_t((packed >> 2) & 7);
  frameDelay[image] = uint16_t(delayLow | delayHigh << 8);
}

// A comment's text as stored, which is usually ASCII; comments past the
// bounds are stepped over.
void gifReader::readComment(int length) {
  if (commentCount == kMaxComments || commentBytes == kMaxCommentBytes) {
    noteCapped("comment");
    skipSubBlocks(length);
    return;
  }
  std::string text;
  readDataBlocks(length, text, kMaxCommentBytes - commentBytes + 1);
  if (text.size() > kMaxCommentBytes - commentBytes) {
    noteCapped("comment");
    text.resize(kMaxCommentBytes - commentBytes);
  }
  commentBytes += text.size();
  ++commentCount;
  metaData.setData(Names::commentKey(commentCount), text);
  // Under the format's own name too, for hosts written before the neutral one.
  metaData.setData(Names::commentKey(commentCount, Names::kGifComment), text);
}

// Application extensions are told apart by their 11-byte name; those this
// reader does not know are stepped over.
void gifReader::readApplication() {
  char name[kApplicationIdLength];
  for (char& c : name) {
    const int byte = readByte();
    if (byte == EOF) return;
    c = char(byte);
  }
  const auto is = [&name](const char* id) {
    return std::memcmp(name, id, kApplicationIdLength) == 0;
  };
  if (is("NETSCAPE2.0") || is("ANIMEXTS1.0")) return readLoopCount();
  if (is("ICCRGBG1012")) return readProfile();
  if (is("XMP DataXMP")) return readXmp();
  skipSubBlocks(readByte());
}

// The looping extension's sub-block 1 holds the count, 0 for forever; the
// first such extension in the file is the one that holds.
void gifReader::readLoopCount() {
  uint8_t block[kMaxSubBlock];
  for (int length = readByte(); length > 0; length = readByte()) {
    const int got = readBlockBytes(length, block);
    if (got >= 3 && block[0] == kLoopSubBlockId && loopCount < 0) loopCount = block[1] | block[2] << 8;
    if (got < length) return;
  }
}

// The ICC profile's bytes, over as many sub-blocks as it takes. Only the
// first profile in the file is kept.
void gifReader::readProfile() {
  if (hasProfile) {
    skipSubBlocks(readByte());
    return;
  }
  std::string profile;
  readDataBlocks(readByte(), profile, kMaxProfileBytes + 1);
  if (profile.size() > kMaxProfileBytes) {
    noteCapped("icc_profile");
    profile.resize(kMaxProfileBytes);
  }
  hasProfile = true;
  metaData.setData(Names::kIccProfile, profile);
}

void gifReader::readXmp() {
  std::string raw;
  readRawBlocks(raw, kMaxXmpBytes + 1);
  if (raw.size() > kMaxXmpBytes) {
    noteCapped("xmp");
    raw.resize(kMaxXmpBytes);
  }
  raw.resize(xmpPacketLength(raw));
  metaData.setData(Names::kXmp, raw);
}

void gifReader::noteCapped(const char* what) {
  if (capped.find(what) != std::string::npos) return;
  capped += (capped.empty() ? "" : " ") + std::string(what);
}

// Indexing stops at the limit. Whether another image follows is looked up
// without reading anything for it: extensions on the way are stepped over.
void gifReader::noteImagesPastTheLimit() {
  for (;;) {
    switch (readByte()) {
      case EOF:
      case kTrailer:
        return;
      case kImageSeparator:
        metaData.setData(Names::kMoreImages, "yes");
        return;
      case kExtensionIntroducer:
        readByte();  // label
        skipSubBlocks(readByte());
        break;
      default:
        break;
    }
  }
}

// Bytes after the trailer are no part of the picture, but a file that goes on
// past its end may have been joined to another or padded.
void gifReader::noteTrailingBytes() {
  const int64_t end = ftello(file);
  if (readByte() == EOF || fseeko(file, 0, SEEK_END) != 0) return;
  const int64_t size = ftello(file);
  if (size > end) metaData.setData(Names::kTrailingBytes, std::to_string(size - end));
}

// The file ends before its trailer, between images or inside an extension.
// Where an image's own data was cut, its damage says so already.
void gifReader::noteMissingTrailer() {
  if (frameCount > 0 && frameDamage[frameCount - 1] != FrameDamage::none) return;
  metaData.setData(Names::kNoTrailer, std::to_string(ftello(file)));
}

void gifReader::publishFileFacts() {
  if (!canvas && !colourCanvas) return;  // the logical screen was cut short
  metaData.setData(Names::kGifBackground, std::to_string(backgroundIndex));
  metaData.setData(Names::kGifAspect, std::to_string(pixelAspect));
  if (loopCount >= 0) {
    // Under the format's own name too, for hosts written before the neutral one.
    metaData.setData(Names::kLoopCount, std::to_string(loopCount));
    metaData.setData(Names::kGifLoopCount, std::to_string(loopCount));
  }
  if (!capped.empty()) metaData.setData(Names::kCapped, capped);
}

// Puts an image's own transparency in force for compositing it and for the
// alpha of its frame, and the disposal of the image before it as the rule for
// its transparent pixels. The first image has none before it.
void gifReader::useControlValues(int image) {
  previousDisposal = image > 0 ? frameDisposal[image - 1] : 0;
  const bool transparency = frameHasTransparency[image];
  const uint8_t index = frameTransparentIndex[image];
  if (transparency == hasTransparency && index == transparentIndex) return;
  // Only the alpha of the two indices changes, not the colours.
  if (deliveredTransparentIndex() >= 0) setDeliveredAlpha(transparentIndex, 255);
  hasTransparency = transparency;
  transparentIndex = index;
  if (deliveredTransparentIndex() >= 0) setDeliveredAlpha(transparentIndex, 0);
}

bool gifReader::transparencySettingsDiffer() const {
  for (int i = 1; i < frameCount; ++i)
    if (frameHasTransparency[i] != frameHasTransparency[0] ||
        frameTransparentIndex[i] != frameTransparentIndex[0])
      return true;
  return false;
}

// Indexed model, when the images' transparency settings differ: each pixel
// keeps the alpha the image that wrote it gave it. So far only image 0 has
// been composited, and its own rule decides every pixel, background included.
void gifReader::startPixelAlpha() {
  if (standardModel || !transparencySettingsDiffer()) return;
  const int64_t pixels = int64_t(width()) * height();
  pixelAlpha = new uint8_t[size_t(pixels > 0 ? pixels : 1)];
  if (!hasTransparency) {
    std::memset(pixelAlpha, 255, size_t(pixels));
  } else {
    // Locals, which the byte stores cannot alias.
    const uint8_t* indices = canvas;
    uint8_t* alpha = pixelAlpha;
    const uint8_t transparent = transparentIndex;
    for (int64_t p = 0; p < pixels; ++p) alpha[p] = indices[p] == transparent ? 0 : 255;
  }
  packPalette();  // the palette's alpha is 255 throughout from here
}

// Standard model: four channels unless every frame is opaque, which is so
// when image 0 writes every pixel with no transparent colour and no disposal
// clears a rectangle or restores one to what was before image 0. Transparent
// pixels of later images show the opaque canvas.
int gifReader::standardChannels() const {
  if (frameHasTransparency[0] || !placementCovers(0) || frameFallsShort[0]) return 4;
  if (frameCount > 1 && frameDisposal[0] == kDisposalPrevious) return 4;
  for (int i = 0; i + 1 < frameCount; ++i)
    if (frameDisposal[i] == kDisposalBackground) return 4;
  return 3;
}

// Whether the two models can give different frames, from the scan alone: a
// local table, a transparent colour, a first image that leaves part of the
// canvas to the background, or a disposal 2 or 3 that acts on a later image.
bool gifReader::framesCanDiffer() const {
  if (!placementCovers(0) || frameFallsShort[0]) return true;
  for (int i = 0; i < frameCount; ++i) {
    if (frameDescriptor[i].hasLocalTable || frameHasTransparency[i]) return true;
    if (i + 1 < frameCount &&
        (frameDisposal[i] == kDisposalBackground || frameDisposal[i] == kDisposalPrevious))
      return true;
  }
  return false;
}

void gifReader::publishSuggestion() {
  if (frameCount > 0 && !standardModel && framesCanDiffer())
    metaData.setData(Names::suggestKey(Names::kCompositing), Names::kCompositingStandard);
}

// ---------------------------------------------------------------------------
// The frame decoder

// Steps over one image while indexing: records its descriptor and the damage
// found on the way, and leaves the palette and the canvas alone. On entry the
// stream is just past the image separator; on return just past the image
// data's terminator, or at end of file.
void gifReader::skipImage(int image) {
  ImageDescriptor descriptor;
  if (!readDescriptorOf(image, descriptor)) return;
  if (descriptor.hasLocalTable && !skipBytes(3 * descriptor.localEntries)) {
    noteDamage(image, FrameDamage::cutInTable, ftello(file));
    return;
  }
  const int minCodeSize = readByte();
  if (minCodeSize == EOF) return noteEndOfFile(image);
  if (minCodeSize > kMaxMinCodeSize) noteDamage(image, FrameDamage::corruptCode, ftello(file) - 1);
  if (!skipSubBlocks(readByte())) noteEndOfFile(image);
}

// Decodes one image onto the canvas under the control values in force, after
// setting the active palette, with the same entry and exit as skipImage.
void gifReader::decodeImage(int image) {
  ImageDescriptor descriptor;
  // A descriptor or local table cut short by end of file changes nothing.
  if (!readDescriptorOf(image, descriptor)) return;
  if (!readImagePalette(descriptor)) {
    noteDamage(image, FrameDamage::cutInTable, ftello(file));
    return;
  }
  const int minCodeSize = readByte();
  if (minCodeSize == EOF) return noteEndOfFile(image);
  // An image whose clear code would not fit the 4096-code dictionary writes
  // nothing, and neither does one with no pixels; their data is stepped over.
  if (minCodeSize > kMaxMinCodeSize) noteDamage(image, FrameDamage::corruptCode, ftello(file) - 1);
  if (minCodeSize > kMaxMinCodeSize || descriptor.width == 0 || descriptor.height == 0) {
    if (!skipSubBlocks(readByte())) noteEndOfFile(image);
    return;
  }
  const DataEnd ending = decodePixels(descriptor, minCodeSize);
  if (ending.damage != FrameDamage::none) noteDamage(image, ending.damage, ending.offset);
}

void gifReader::decodeImageAt(int index) {
  fseeko(file, frameOffsets[index], SEEK_SET);
  useControlValues(index);
  decodeImage(index);
}

// Reads an image's descriptor and keeps it as the image's facts; false, with
// the damage noted, when the file ends inside it.
bool gifReader::readDescriptorOf(int image, ImageDescriptor& descriptor) {
  if (!readImageDescriptor(descriptor)) {
    noteDamage(image, FrameDamage::cutInDescriptor, ftello(file));
    return false;
  }
  frameDescriptor[image] = descriptor;
  return true;
}

// An image keeps the earliest damage found in it, whether indexing or
// decoding found it first; finding it again changes nothing.
void gifReader::noteDamage(int image, FrameDamage damage, int64_t offset) {
  if (frameDamage[image] != FrameDamage::none && frameDamageOffset[image] <= offset) return;
  frameDamage[image] = damage;
  frameDamageOffset[image] = offset;
}

// The file ended inside the image's data or before its terminator.
void gifReader::noteEndOfFile(int image) { noteDamage(image, FrameDamage::endsEarly, ftello(file)); }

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
    if (paletteIsGlobal) return true;
    std::memcpy(palette, globalPalette, sizeof palette);
    paletteIsGlobal = true;
    packPalette();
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
  paletteIsGlobal = false;
  packPalette();
  return true;
}

// Writes a span of pixels that lies inside one image row and inside the
// canvas, applying the transparency rule of the disposal in force.
void gifReader::writeSpan(int64_t pos, const uint8_t* pixels, int count) {
  if (pixelAlpha) {
    writeSpanWithAlpha(pos, pixels, count);
    return;
  }
  uint8_t* out = canvas + pos;
  const uint8_t transparent = transparentIndex;
  // Written as selects over the whole span, which the compiler vectorises.
  if (hasTransparency && previousDisposal == kDisposalKeep) {
    for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? out[i] : pixels[i];
  } else if (hasTransparency && previousDisposal == kDisposalBackground) {
    const uint8_t background = backgroundIndex;
    for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? background : pixels[i];
  } else {
    std::memcpy(out, pixels, size_t(count));
  }
}

// writeSpan with each written pixel's alpha: 0 where the index written is the
// image's transparent one, 255 elsewhere; a kept pixel keeps its own.
void gifReader::writeSpanWithAlpha(int64_t pos, const uint8_t* pixels, int count) {
  uint8_t* out = canvas + pos;
  uint8_t* alpha = pixelAlpha + pos;
  if (!hasTransparency) {
    std::memcpy(out, pixels, size_t(count));
    std::memset(alpha, 255, size_t(count));
    return;
  }
  const uint8_t transparent = transparentIndex;
  if (previousDisposal == kDisposalKeep) {
    // The kept pixel and alpha are read whether kept or not: with no
    // conditional load the compiler vectorises the loop.
    for (int i = 0; i < count; ++i) {
      const uint8_t pixel = pixels[i];
      const uint8_t kept = out[i];
      const uint8_t keptAlpha = alpha[i];
      const bool keep = pixel == transparent;
      out[i] = keep ? kept : pixel;
      alpha[i] = keep ? keptAlpha : 255;
    }
    return;
  }
  const bool background = previousDisposal == kDisposalBackground;
  for (int i = 0; i < count; ++i) {
    const uint8_t value = background && pixels[i] == transparent ? backgroundIndex : pixels[i];
    out[i] = value;
    alpha[i] = value == transparent ? 0 : 255;
  }
}

// Standard model: draws a span of image pixels with the image's colours,
// leaving the canvas under its transparent ones.
void gifReader::drawSpan(uint32_t* out, const uint8_t* pixels, int count) const {
  if (!hasTransparency) {
    for (int i = 0; i < count; ++i) out[i] = deliveredColour[pixels[i]];
    return;
  }
  const uint8_t transparent = transparentIndex;
  for (int i = 0; i < count; ++i)
    out[i] = pixels[i] == transparent ? out[i] : deliveredColour[pixels[i]];
}

// Standard model: writes count decoded pixels row by row, each row cut at the
// canvas's right edge and rows below the canvas dropped, until they run out
// or the image's last row is done.
void gifReader::writeClippedPixels(PixelCursor& cursor, const uint8_t* pixels, int64_t count) {
  const int canvasWidth = width();
  const int visibleWidth = cursor.left < canvasWidth ? canvasWidth - cursor.left : 0;
  while (count > 0 && !cursor.finished) {
    const int64_t room = cursor.rowEnd - cursor.pos;
    const int span = int(room < count ? room : count);
    const int column = cursor.width - int(room);
    const int canvasRow = cursor.top + cursor.row;
    if (canvasRow < height() && column < visibleWidth) {
      const int visible = column + span <= visibleWidth ? span : visibleWidth - column;
      const int64_t at = int64_t(canvasRow) * canvasWidth + cursor.left + column;
      drawSpan(colourCanvas + at, pixels, visible);
      if (at + visible > cursor.reached) cursor.reached = at + visible;
    }
    pixels += span;
    count -= span;
    cursor.pos += span;
    if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
  }
}

// Writes count decoded pixels through the pixel sink: span by span, row by
// row, until they run out or the canvas is full.
void gifReader::writePixels(PixelCursor& cursor, const uint8_t* pixels, int64_t count) {
  if (standardModel) {
    writeClippedPixels(cursor, pixels, count);
    return;
  }
  while (count > 0 && !cursor.full()) {
    const int64_t room = cursor.limit - cursor.pos;
    const int span = int(room < count ? room : count);
    writeSpan(cursor.pos, pixels, span);
    pixels += span;
    count -= span;
    cursor.pos += span;
    if (cursor.pos > cursor.reached) cursor.reached = cursor.pos;
    if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
  }
}

// LZW decoding of one image's data onto the canvas.
//
// Strings are written forward into the stage, in the order the data gives
// them, and from there onto the canvas a stretch at a time. Every dictionary
// code keeps its length, its prefix code, its last byte and where its string
// was last written on the stage: a code's string is its prefix's string,
// written just before its last byte, so writing it again is a copy of bytes
// already there. Only strings written too long ago are expanded down their
// prefix chain. Short strings are copied 16 bytes at a time; what lands past
// a string's end is overwritten by the next.
DataEnd gifReader::decodePixels(const ImageDescriptor& image, int minCodeSize) {
  DictionaryEntry dictionary[kMaxCodes];
  uint8_t suffix[kMaxCodes];  // last byte of the code's string

  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  for (int code = 0; code < clear; ++code) {
    // Roots above 255 (code sizes 9..11) stand for their low 8 bits.
    dictionary[code] = {code & 0xFF, 1, 0};
    suffix[code] = uint8_t(code);
  }
  int next = clear + 2;
  int width = minCodeSize + 1;
  int mask = (1 << width) - 1;
  int old = clear;
  int32_t oldAt = 0;  // stage index of old's string

  PixelCursor cursor;
  cursor.canvasWidth = this->width();
  cursor.canvasEnd = int64_t(this->width()) * height();
  cursor.left = image.left;
  cursor.top = image.top;
  cursor.width = image.width;
  cursor.height = image.height;
  cursor.interlaced = image.interlaced;
  cursor.clipped = standardModel;
  cursor.startRow();
  // On a fresh canvas the first image writes every pixel it reaches, whatever
  // its transparency. One that runs row after row from the top left corner
  // across the whole width reaches exactly the positions before the furthest
  // it wrote, so the background is put after it; any other gets it first.
  const bool coversFromStart =
      image.left == 0 && image.top == 0 && image.width == this->width() && !image.interlaced;
  if (!coversFromStart) fillBackground(0);

  uint8_t* const staged = stage;
  int fill = kStageRoots;  // end of the staged pixels
  int written = fill;      // staged pixels before this are on the canvas

  FILE* const in = file;
  uint8_t window[kDataWindow];
  CodeReader codes;
  bool corrupt = false;  // the image ended at a corrupt code
  for (;;) {
    // A terminator or end of file where a code's bits are due ends the image.
    if (!codes.fill(in, window, width)) break;
    const int code = codes.take(width, mask);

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
    if (code > next || (code == next && old == clear)) {
      corrupt = true;
      break;
    }

    // The code's string, or for the code about to be defined, the previous
    // string followed by its own first byte.
    const int base = code == next ? old : code;
    const DictionaryEntry entry = dictionary[base];
    uint8_t* const out = staged + fill;
    uint8_t firstByte;
    if (entry.at >= 0) {
      const uint8_t* source = staged + entry.at;
      firstByte = source[0];
      if (entry.length <= kCopyBytes) {
        uint8_t copy[kCopyBytes];
        std::memcpy(copy, source, kCopyBytes);
        std::memcpy(out, copy, kCopyBytes);
      } else {
        std::memcpy(out, source, entry.length);
      }
    } else {
      int walk = base;
      for (int i = entry.length - 1; i > 0; --i) {
        out[i] = suffix[walk];
        walk = dictionary[walk].prefix;
      }
      firstByte = uint8_t(walk);
      out[0] = firstByte;
    }
    int stringLength = entry.length;
    if (code == next) out[stringLength++] = firstByte;

    if (old != clear && next < kMaxCodes) {
      // Old's string followed by this string's first byte: on the stage,
      // right where old's string was written.
      dictionary[next] = {oldAt, uint16_t(dictionary[old].length + 1), uint16_t(old)};
      suffix[next] = firstByte;
      ++next;
      if (next > mask && width < kMaxCodeWidth) {
        ++width;
        mask = (1 << width) - 1;
      }
    }
    old = code;
    oldAt = fill;
    fill += stringLength;

    if (fill >= kStageFlush) {
      writePixels(cursor, staged + written, fill - written);
      if (cursor.full()) break;
      const int shift = keepRecentStage(staged, fill, dictionary, clear + 2, next);
      fill = written = kStageRoots + kStageKeep;
      oldAt -= shift;
    }
  }
  DataEnd ending;
  if (corrupt) ending = {FrameDamage::corruptCode, codes.lastCodeOffset(ftello(file))};
  writePixels(cursor, staged + written, fill - written);
  // Every pixel written lies between the image's first position and the
  // furthest one reached.
  markRowsStale(int64_t(image.top) * cursor.canvasWidth + image.left, cursor.reached);
  noteCoverage(image, cursor);
  fillBackground(cursor.reached);

  // After an end code, a corrupt code or a full canvas: step over the rest of
  // the data up to its terminator, unless the window already took it.
  const bool endOfFile = codes.endOfFile || (!codes.terminated && !skipSubBlocks(readByte()));
  if (endOfFile && !corrupt) ending = {FrameDamage::endsEarly, ftello(file)};
  return ending;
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
  startKeepingRows();
  if (target != currentFrame + 1) outOfOrder = true;
  bringCanvasTo(target);
  updateKeptAlpha();
}

// Frame t is images 0 to t composited in order, however it is reached. The
// images are replayed from the nearest point that does not depend on what was
// composited before it: the frame on the canvas when the target lies ahead,
// a snapshot, an image that replaces the whole canvas, or image 0 on the
// canvas as construction began it. Moving on by one frame composites one
// image.
void gifReader::bringCanvasTo(int target) {
  for (;;) {
    const int from = replayStart(target);
    const bool onward = from > 0 && from == currentFrame + 1;
    const bool fromSnapshot = !onward && from > 0 && snapshots[from - 1];
    if (from == 0) {
      resetCanvas();
    } else if (fromSnapshot) {
      restoreSnapshot(from - 1);
    } else if (!onward) {
      forgetPendingDisposal();  // the image replaces everything it would act on
    }
    compositeImage(from);
    currentFrame = from;
    // A damaged image placed over the whole canvas may not reach every pixel:
    // then what lay under it shows, and the replay starts again further back.
    if (from > 0 && !onward && !fromSnapshot && frameFallsShort[from]) {
      currentFrame = -1;
      continue;
    }
    snapshotIfDue(from);
    for (int i = from + 1; i <= target; ++i) {
      compositeImage(i);
      currentFrame = i;
      snapshotIfDue(i);
    }
    return;
  }
}

// The first image to composite on the way to target.
int gifReader::replayStart(int target) const {
  const int onward = currentFrame < target ? currentFrame + 1 : -1;
  for (int image = target; image > 0 && image > onward; --image)
    if (snapshots[image - 1] || replacesCanvas(image)) return image;
  return onward > 0 ? onward : 0;
}

// Whether the frames from an image on are the same whatever the canvas held
// before the image was composited.
bool gifReader::replacesCanvas(int image) const {
  if (!placementCovers(image) || frameFallsShort[image]) return false;
  if (standardModel) {
    // Its transparent pixels would show the canvas, and restoring to what
    // was before it brings the canvas back: even when it is the target, the
    // frames after it go on from that restored canvas.
    return !frameHasTransparency[image] && frameDisposal[image] != kDisposalPrevious;
  }
  // Its transparent pixels keep the canvas only under disposal 1 before it.
  return !frameHasTransparency[image] || frameDisposal[image - 1] != kDisposalKeep;
}

// Whether an image's descriptor places it over every canvas pixel. In the
// indexed model positions run on past the right edge, so only an image as
// wide as the canvas writes each pixel once.
bool gifReader::placementCovers(int image) const {
  const ImageDescriptor& placed = frameDescriptor[image];
  if (placed.left != 0 || placed.top != 0 || placed.interlaced) return false;
  if (placed.height < height()) return false;
  return standardModel ? placed.width >= width() : placed.width == width();
}

// The canvas as construction began it, before image 0.
void gifReader::resetCanvas() {
  if (standardModel) {
    canvasFresh = true;  // made transparent as image 0 is drawn
    forgetPendingDisposal();
    return;
  }
  canvasFresh = true;  // the first image puts the background back
  // The palette as construction began it too: an image cut short before its
  // colour table leaves it as it finds it.
  std::memset(palette, 0, sizeof palette);
  paletteIsGlobal = false;
  packPalette();
}

void gifReader::compositeImage(int image) {
  beforeImage(image);
  decodeImageAt(image);
  afterImage(image);
}

// Standard model: the disposal of the image before acts now, and a
// rectangle that disposal 3 will restore is saved before it is drawn over.
void gifReader::beforeImage(int image) {
  imageCoveredCanvas = false;
  if (!standardModel) return;
  // The first image's transparent pixels show the canvas under them: it must
  // be transparent before they are drawn.
  if (image == 0 && frameHasTransparency[0]) fillBackground(0);
  applyPendingDisposal();
  if (frameDisposal[image] == kDisposalPrevious) saveRectangle(image);
}

void gifReader::afterImage(int image) {
  if (image == 0) fillBackground(0);  // when the first image decoded no pixels
  if (placementCovers(image) && !imageCoveredCanvas) frameFallsShort[image] = true;
  if (standardModel) {
    pendingDisposal = frameDisposal[image];
    pendingImage = image;
  }
}

// Snapshots are taken of states known to be sound, never of one a replay is
// about to start again from, and only where they save a replay.
void gifReader::snapshotIfDue(int image) {
  if (!outOfOrder || snapshotInterval == 0 || (image + 1) % snapshotInterval != 0) return;
  if (image + 1 >= frameCount || snapshots[image]) return;
  // No replay would start from it when the next image replaces the canvas.
  if (replacesCanvas(image + 1)) return;
  takeSnapshot(image);
}

void gifReader::noteCoverage(const ImageDescriptor& image, const PixelCursor& cursor) {
  imageCoveredCanvas = !image.interlaced && image.left == 0 && image.top == 0 &&
                       image.width >= width() && cursor.rowsDone >= height();
}

// ---------------------------------------------------------------------------
// The standard model's disposal

void gifReader::applyPendingDisposal() {
  disposeOnto(colourCanvas);
  forgetPendingDisposal();
}

// The pending disposal acted on colours. Before the first image the canvas
// was transparent throughout, so restoring it clears its rectangle.
void gifReader::disposeOnto(uint32_t* colours) const {
  const bool toClear = pendingDisposal == kDisposalBackground ||
                       (pendingDisposal == kDisposalPrevious && pendingImage == 0);
  if (toClear) clearRectangle(pendingImage, colours);
  if (!toClear && pendingDisposal == kDisposalPrevious && savedRectangle)
    copyRectangle(pendingImage, colours, savedRectangle, true);
}

void gifReader::forgetPendingDisposal() {
  pendingDisposal = 0;
  delete[] savedRectangle;
  savedRectangle = nullptr;
}

// What an image's rectangle holds before it is drawn, for disposal 3. Held
// only until that disposal acts.
void gifReader::saveRectangle(int image) {
  if (image == 0) return;  // what was before it is transparent: disposeOnto clears it
  int x0, y0, x1, y1;
  if (!clippedRectangle(image, x0, y0, x1, y1)) return;
  savedRectangle = new uint32_t[size_t(x1 - x0) * size_t(y1 - y0)];
  copyRectangle(image, colourCanvas, savedRectangle, false);
}

// The part of an image's rectangle inside the canvas, columns x0..x1-1 and
// rows y0..y1-1; false when nothing of it is.
bool gifReader::clippedRectangle(int image, int& x0, int& y0, int& x1, int& y1) const {
  const ImageDescriptor& placed = frameDescriptor[image];
  x0 = placed.left;
  y0 = placed.top;
  x1 = x0 + placed.width < width() ? x0 + placed.width : width();
  y1 = y0 + placed.height < height() ? y0 + placed.height : height();
  return x0 < x1 && y0 < y1;
}

void gifReader::clearRectangle(int image, uint32_t* colours) const {
  int x0, y0, x1, y1;
  if (!clippedRectangle(image, x0, y0, x1, y1)) return;
  for (int y = y0; y < y1; ++y)
    std::memset(colours + int64_t(y) * width() + x0, 0, sizeof(uint32_t) * size_t(x1 - x0));
}

// Copies an image's clipped rectangle between the colours and saved, which
// holds it row after row.
void gifReader::copyRectangle(int image, uint32_t* colours, uint32_t* saved,
                              bool intoCanvas) const {
  int x0, y0, x1, y1;
  if (!clippedRectangle(image, x0, y0, x1, y1)) return;
  const size_t rowBytes = sizeof(uint32_t) * size_t(x1 - x0);
  for (int y = y0; y < y1; ++y) {
    uint32_t* canvasRow = colours + int64_t(y) * width() + x0;
    uint32_t* savedRow = saved + int64_t(y - y0) * (x1 - x0);
    if (intoCanvas)
      std::memcpy(canvasRow, savedRow, rowBytes);
    else
      std::memcpy(savedRow, canvasRow, rowBytes);
  }
}

// ---------------------------------------------------------------------------
// Snapshots

// Snapshots at even intervals, as many as the budget holds; taken only once
// frames are asked for out of order, so reading in order pays nothing.
void gifReader::startSnapshots() {
  const int64_t pixels = int64_t(width()) * height();
  snapshotBytes = standardModel ? pixels * int64_t(sizeof(uint32_t))
                                : pixels * (pixelAlpha ? 2 : 1) + kSnapshotPaletteBytes;
  if (frameCount < 3 || snapshotBytes == 0 || snapshotBytes > kSnapshotShare) return;
  const int64_t count = kSnapshotBudget / snapshotBytes;
  snapshotInterval = int((frameCount + count - 1) / count);
}

// The state image + 1 is drawn on. Without the memory there is no snapshot;
// replays are longer then.
void gifReader::takeSnapshot(int image) {
  uint8_t* snapshot = new (std::nothrow) uint8_t[size_t(snapshotBytes)];
  if (!snapshot) return;
  const int64_t pixels = int64_t(width()) * height();
  if (standardModel) {
    uint32_t* colours = reinterpret_cast<uint32_t*>(snapshot);
    std::memcpy(colours, colourCanvas, size_t(snapshotBytes));
    disposeOnto(colours);
  } else {
    // An image cut short before its colour table leaves the palette as the
    // image before it set it, so the palette is part of the state.
    uint8_t* at = snapshot;
    std::memcpy(at, canvas, size_t(pixels));
    at += pixels;
    if (pixelAlpha) std::memcpy(at, pixelAlpha, size_t(pixels));
    if (pixelAlpha) at += pixels;
    std::memcpy(at, palette, sizeof palette);
    at[sizeof palette] = paletteIsGlobal;
  }
  snapshots[image] = snapshot;
}

void gifReader::restoreSnapshot(int image) {
  const uint8_t* snapshot = snapshots[image];
  const int64_t pixels = int64_t(width()) * height();
  if (standardModel) {
    std::memcpy(colourCanvas, snapshot, size_t(snapshotBytes));
    forgetPendingDisposal();  // the snapshot is taken after it
    return;
  }
  restoreCanvasRows(snapshot, pixelAlpha ? snapshot + pixels : nullptr);
  const uint8_t* saved = snapshot + pixels * (pixelAlpha ? 2 : 1);
  canvasFresh = false;
  if (std::memcmp(palette, saved, sizeof palette) == 0 &&
      paletteIsGlobal == bool(saved[sizeof palette]))
    return;
  std::memcpy(palette, saved, sizeof palette);
  paletteIsGlobal = saved[sizeof palette];
  packPalette();  // which marks every kept row stale
}

// Copies a snapshot's canvas rows (and their alpha) back. Kept coloured rows
// stay ready where the snapshot holds the same pixels, as it mostly does for
// the frames near the one on the canvas.
void gifReader::restoreCanvasRows(const uint8_t* indices, const uint8_t* alpha) {
  const int64_t canvasWidth = width();
  for (int y = 0; y < height(); ++y) {
    const int64_t at = int64_t(y) * canvasWidth;
    const bool same =
        std::memcmp(canvas + at, indices + at, size_t(canvasWidth)) == 0 &&
        (!alpha || std::memcmp(pixelAlpha + at, alpha + at, size_t(canvasWidth)) == 0);
    if (same) continue;
    std::memcpy(canvas + at, indices + at, size_t(canvasWidth));
    if (alpha) std::memcpy(pixelAlpha + at, alpha + at, size_t(canvasWidth));
    markRowsStale(at, at + canvasWidth);
  }
}

// The colour and alpha of each index as rows deliver them, so that colouring a
// row is one load per pixel. Made again whenever the palette or the
// transparency in force changes.
void gifReader::packPalette() {
  const int transparent = deliveredTransparentIndex();
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint8_t alpha = i == transparent ? 0 : 255;
    const uint8_t rgba[4] = {palette[i][0], palette[i][1], palette[i][2], alpha};
    std::memcpy(&deliveredColour[i], rgba, 4);
  }
  markAllRowsStale();
  noteKeptTransparency();
}

void gifReader::setDeliveredAlpha(int index, uint8_t alpha) {
  uint8_t rgba[4];
  std::memcpy(rgba, &deliveredColour[index], 4);
  rgba[3] = alpha;
  std::memcpy(&deliveredColour[index], rgba, 4);
}

// Colours count canvas indices. Pixels go two to a store, and indices come
// eight to a load: the stores, not the lookups, would otherwise set the pace.
void gifReader::colourSpan(uint32_t* rgba, const uint8_t* indices, int count) const {
  int i = 0;
  for (; i + kWordBytes <= count; i += kWordBytes) {
    const uint64_t eight = loadLittleEndian64(indices + i);
    for (int k = 0; k < kWordBytes; k += 2) {
      const uint64_t low = deliveredColour[(eight >> (8 * k)) & 0xFF];
      const uint64_t high = deliveredColour[(eight >> (8 * k + 8)) & 0xFF];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint64_t pair = low << 32 | high;
#else
      const uint64_t pair = high << 32 | low;
#endif
      std::memcpy(rgba + i + k, &pair, sizeof pair);
    }
  }
  for (; i < count; ++i) rgba[i] = deliveredColour[indices[i]];
}

// Puts each pixel's own alpha, from canvas position pos on, into coloured
// pixels, when pixels have their own.
void gifReader::applyPixelAlpha(uint32_t* rgba, int64_t pos, int count) const {
  if (!pixelAlpha) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(rgba);
  const uint8_t* alpha = pixelAlpha + pos;
  for (int i = 0; i < count; ++i) bytes[4 * i + 3] = alpha[i];
}

void gifReader::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) {
  if (frameCount == 0) return;
  // The host keeps rows and spans inside the picture; a reader reached
  // another way still writes nothing outside it.
  if (y < 0 || y >= height()) return;
  if (x < 0) x = 0;
  if (r > width()) r = width();
  if (x >= r) {
    const uint32_t none = 0;
    convertSpan(&none, x, 0, channels, row);  // an empty span still asks for each channel
    return;
  }
  // Host rows count from the bottom of the picture.
  const int canvasRow = height() - 1 - y;
  if (colourCanvas) {
    convertSpan(colourCanvas + int64_t(canvasRow) * width() + x, x, r - x, channels, row);
    return;
  }
  const uint8_t* source = canvas + int64_t(canvasRow) * width();
  if (const uint32_t* coloured = colouredRow(canvasRow, source)) {
    convertSpan(coloured + x, x, r - x, channels, row);
    return;
  }
  // Coloured a stretch at a time on the stack, so no span needs the heap.
  for (int from = x; from < r; from += kStackSpan) {
    const int count = r - from > kStackSpan ? kStackSpan : r - from;
    uint32_t rgba[kStackSpan];
    colourSpan(rgba, source + from, count);
    applyPixelAlpha(rgba, int64_t(canvasRow) * width() + from, count);
    convertSpan(rgba, from, count, channels, row);
  }
}

// The kept colours of a canvas row, coloured now if no image has written the
// row since; null when rows are not kept or another thread is colouring it.
const uint32_t* gifReader::colouredRow(int canvasRow, const uint8_t* source) {
  if (!colouredRows) return nullptr;
  uint32_t* coloured = colouredRows + int64_t(canvasRow) * width();
  std::atomic<uint8_t>& state = rowState[canvasRow];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kRowReady) return coloured;
  if (seen != kRowStale ||
      !state.compare_exchange_strong(seen, kRowColouring, std::memory_order_acquire))
    return nullptr;
  colourSpan(coloured, source, width());
  applyPixelAlpha(coloured, int64_t(canvasRow) * width(), width());
  state.store(kRowReady, std::memory_order_release);
  return coloured;
}

// Converts count coloured pixels into the row from column from.
void gifReader::convertSpan(const uint32_t* rgba, int from, int count, const ChannelSet& channels,
                            Row& row) const {
  // Four bytes per pixel, red, green, blue and alpha: from_byte reads each
  // channel at a stride of 4.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rgba);
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    if (z > Chan_Alpha) break;  // only red, green, blue and alpha are served
    float* out = row.writable(z) + from;
    from_byte(z, out, bytes + (z - 1), nullptr, count, 4);
  }
}

// ---------------------------------------------------------------------------
// What the file says of each frame besides its pixels

bool gifReader::frameInfo(int frame, FrameInfo& info) const {
  if (frame < 1 || frame > frameCount) return false;
  const int image = frame - 1;
  const ImageDescriptor& descriptor = frameDescriptor[image];
  info.delay = frameDelay[image];
  info.disposal = frameDisposal[image];
  info.left = descriptor.left;
  info.top = descriptor.top;
  info.width = descriptor.width;
  info.height = descriptor.height;
  info.interlaced = descriptor.interlaced;
  info.transparentIndex = frameHasTransparency[image] ? frameTransparentIndex[image] : -1;
  info.localTableSize = descriptor.hasLocalTable ? descriptor.localEntries : 0;
  info.offset = frameOffsets[image] - 1;  // the image separator's own byte
  info.damage = frameDamage[image];
  info.damageOffset = frameDamageOffset[image];
  return true;
}
