#pragma once

// Runs the built caldric program and reads back what it wrote.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/GifWriter.h"

namespace clitest {

struct RunResult {
  int exitCode = -1;  // 128 + signal number when it was killed
  std::string out;
  std::string err;
  std::string firstErrLine() const { return err.substr(0, err.find('\n')); }
};

// How the child is started, beyond its arguments: what the system around a
// real run can hand it.
struct Launch {
  std::string stdinPath = "/dev/null";         // opened read-only as standard input
  std::string stdoutPath;                      // empty: captured
  bool stdoutClosedPipe = false;               // stdout a pipe nobody reads any more
  const giftest::Bytes* stdinBytes = nullptr;  // when set, written into a pipe on stdin
  size_t stdinPauseAfter = 0;          // when > 0, stdinBytes stop for 300 ms after that many
  std::vector<int> closedDescriptors;  // of 0, 1 and 2: closed when caldric starts
  std::vector<int> ignoredSignals;     // inherited as ignored, as under nohup
  int processLimit = -1;               // RLIMIT_NPROC, when >= 0
  long fileSizeLimit = -1;             // RLIMIT_FSIZE in bytes, when >= 0
  int uid = -1;  // run as this user, when >= 0 (needs root); exit code 126 when that fails
  std::vector<std::string> environment;  // "NAME=value" set on top of ours
  int timeoutSeconds = 0;                // when > 0, killed after that long: exit code kTimedOut
  std::vector<int> cpus;  // the CPUs it may run on, as taskset sets them; all when empty
  std::string program;    // a copy of caldric to run instead of the built one, when set
};

constexpr int kTimedOut = -2;

// Runs caldric with args, stdin from /dev/null, capturing stdout and stderr.
RunResult caldric(const std::vector<std::string>& args);
RunResult caldric(const std::vector<std::string>& args, const Launch& launch);

// The same with every file it writes limited to `bytes`: a write past that
// fails (EFBIG), as on a full disk.
RunResult caldricWithFileSizeLimit(const std::vector<std::string>& args, long bytes);

// Starts caldric without waiting; returns its process id.
int startCaldric(const std::vector<std::string>& args, const Launch& launch = {});
// Its exit code, or 128 + N when signal N ended it.
int waitFor(int pid);

// How a child ended: 128 + N cannot tell a run ended by signal N from one that
// called exit(128 + N), which a shell, and a parent waiting for it, take for
// another thing.
struct Ending {
  int exitCode = -1;  // when it exited
  int signal = 0;     // the signal that ended it; 0 when it exited
};
Ending waitForEnding(int pid);

// Waits until path exists (up to about 30 s); false when it never appeared.
bool waitForFile(const std::string& path);

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const giftest::Bytes& bytes) const;
  // Every entry's name, hidden ones too, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

// Sets launch to run caldric as nobody, for tests that root's rights would
// defeat, and opens folder to nobody. A build inside a folder closed to other
// users (mktemp -d makes one) is copied, with its libraries and plug-ins,
// into copy. False when caldric still cannot start as nobody.
bool runAsNobody(Launch& launch, const TempFolder& folder, const TempFolder& copy);

// 8-bit RGB or RGBA pixels, top row first.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
  bool palette = false;  // the file held a palette (not compared)

  const uint8_t* at(int x, int y) const {
    return &pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
  }
  bool operator==(const Image& o) const {
    return width == o.width && height == o.height && channels == o.channels && pixels == o.pixels;
  }
};

// Reads a PNG with libpng as RGB or RGBA, as the file holds it (a palette
// expanded, with alpha when it has a tRNS chunk); an empty Image when it is
// not a complete, valid file (its chunks checked one by one, IEND last) or
// not 8-bit colour.
Image readPng(const std::string& path);

// What a PNG says about its colours beside the pixels, as libpng reads it.
struct PngColour {
  bool read = false;     // libpng read the file's header and chunks
  std::string warnings;  // libpng's, one a line: a chunk it refused is named here
  bool icc = false;      // an iCCP chunk
  std::string iccName;
  std::string iccProfile;  // decompressed
  bool srgb = false;       // an sRGB chunk
  int srgbIntent = -1;
};
PngColour readPngColour(const std::string& path);

struct ExrImage {
  int width = 0;
  int height = 0;
  std::vector<std::string> channels;  // as the file lists them
  bool allHalf = false;
  bool allFloat = false;
  bool zip = false;
  int compression = -1;  // Imf::Compression
  // Per channel R, G, B, A (A only when present): width * height floats, top row first.
  std::vector<std::vector<float>> planes;
};
ExrImage readExr(const std::string& path);

// A header attribute as OpenEXR reads it: its type name and, for a type this
// OpenEXR does not know, its bytes as stored. found is false without one.
struct ExrAttribute {
  bool found = false;
  std::string type;
  std::string bytes;
};
ExrAttribute readExrAttribute(const std::string& path, const std::string& name);

// The picture a frame should show: canvas indices through a palette, alpha 0
// where the index is the transparent one (or none with transparent < 0).
Image expectedImage(int width, int height, const std::vector<uint8_t>& indices,
                    const giftest::Bytes& paletteRgb, int transparent, bool withAlpha);

// 2 x 1, `frames` frames, each of a colour of its own.
giftest::Bytes framesGif(int frames);

// Every file under folder, by its path relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& folder);

std::vector<std::string> sorted(std::vector<std::string> names);

// The lines of text, without their ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace clitest
