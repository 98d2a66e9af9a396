/*
 * Starts caldric in a child process under the conditions a Launch describes, waits for it, and
 * reads back its output as text, PNG or EXR. spawn() builds every string before fork(), and
 * becomeCaldric() then applies the Launch in the child up to execve(). The capturing caldric()
 * sends stdout and stderr to files in a TempFolder, so a child with much to say never blocks on a
 * full pipe while the test waits. readPng() reports a bad file by an empty Image, while the EXR
 * readers let OpenEXR's exceptions through.
 */
#include "CliSupport.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOpaqueAttribute.h>
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace clitest {

namespace {

// The pointers lead into the strings of args, which must therefore outlive the result and stay
// unchanged. The closing null is what execve() takes as the end of the list.
std::vector<char*> argvFor(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Exit code 126 tells the test that the setup failed, not caldric. When target was the lowest free
// descriptor, open() returns it directly, and it must then stay open.
void openAs(int target, const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd < 0) _exit(126);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

// Sets the soft and the hard limit alike, so that a child without privileges cannot raise it
// again.
void limit(int resource, long value) {
  const rlimit r{rlim_t(value), rlim_t(value)};
  if (setrlimit(resource, &r) != 0) _exit(126);
}

// In the child, between fork() and exec(): only async-signal-safe calls.
[[noreturn]] void becomeCaldric(char** argv, char** env, const Launch& launch, int stdinPipe,
                                const char* outPath, const char* errPath) {
  // The pipe was made close-on-exec. The copy dup2() makes at 0 does not inherit that flag and so
  // survives execve().
  if (stdinPipe >= 0) {
    dup2(stdinPipe, 0);
    close(stdinPipe);
  } else {
    openAs(0, launch.stdinPath.c_str(), O_RDONLY);
  }
  openAs(1, outPath, O_WRONLY | O_CREAT | O_TRUNC);
  int ends[2];
  // With its read end closed here, the pipe has no reader left: a write to stdout raises SIGPIPE,
  // or fails with EPIPE where that signal is ignored. It takes the place of the file just opened
  // on 1.
  if (launch.stdoutClosedPipe && pipe(ends) == 0) {
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);
  }
  openAs(2, errPath, O_WRONLY | O_CREAT | O_TRUNC);
  // An ignored signal stays ignored across execve(), and spawn() itself ignores SIGPIPE in the
  // test process. The defaults come first so that the signals the Launch wants ignored have the
  // last word.
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
  for (int signal : launch.ignoredSignals) ::signal(signal, SIG_IGN);
  // The signal mask survives execve() as well, so anything the test process blocks would stay
  // blocked in caldric.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // This follows every openAs() call, since an open() after it would take the lowest free number
  // and fill the gap again.
  for (int fd : launch.closedDescriptors) close(fd);
  limit(RLIMIT_CORE, 0);  // a signal that dumps core leaves no file behind
  if (!launch.cpus.empty()) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu : launch.cpus) CPU_SET(cpu, &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
  }
  if (launch.fileSizeLimit >= 0) limit(RLIMIT_FSIZE, launch.fileSizeLimit);
  // The group changes first: once setuid() has given up root, setgid() would be refused.
  if (launch.uid >= 0 && (setgid(gid_t(launch.uid)) != 0 || setuid(uid_t(launch.uid)) != 0))
    _exit(126);
  // After setuid, so that the limit counts the new user's processes.
  if (launch.processLimit >= 0) limit(RLIMIT_NPROC, launch.processLimit);
  execve(argv[0], argv, env);
  // Reached only when execve() fails. _exit() leaves alone the stdio buffers copied from the
  // parent, which exit() would write out a second time.
  _exit(127);
}

// A stdoutPath in the Launch wins over outPath, and a null outPath or errPath sends that stream to
// /dev/null. args is taken by value because the program's path is put in front of it.
int spawn(std::vector<std::string> args, const Launch& launch, const std::string* outPath,
          const std::string* errPath) {
  args.insert(args.begin(), launch.program.empty() ? CALDRIC_BINARY : launch.program);
  std::vector<char*> argv = argvFor(args);
  const std::string out = !launch.stdoutPath.empty() ? launch.stdoutPath
                          : outPath                  ? *outPath
                                                     : "/dev/null";
  const std::string err = errPath ? *errPath : "/dev/null";
  // The Launch's variables go ahead of the inherited ones, which lets them override. All of this
  // is built before fork(), as allocating memory in the child is not async-signal-safe.
  std::vector<std::string> variables = launch.environment;
  for (char** e = environ; *e; ++e) variables.emplace_back(*e);
  std::vector<char*> env = argvFor(variables);  // the first of a name wins
  int pipeEnds[2] = {-1, -1};
  if (launch.stdinBytes && pipe2(pipeEnds, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make a pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  if (pid == 0) {
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    becomeCaldric(argv.data(), env.data(), launch, pipeEnds[0], out.c_str(), err.c_str());
  }
  if (launch.stdinBytes) {
    // If the parent kept its read end, its writes would not fail once the child was gone, and the
    // writing thread could block for good on a full pipe.
    close(pipeEnds[0]);
    // A reader that stops early must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // A thread does the writing so that the caller can wait for the child meanwhile. It is
    // detached and may outlive the Launch, so it holds its own copy of the bytes.
    std::thread([fd = pipeEnds[1], bytes = *launch.stdinBytes, pause = launch.stdinPauseAfter] {
      for (size_t done = 0; done < bytes.size();) {
        // With 10 bytes and a pause after 4, the first write asks for 4, the thread sleeps, and
        // the next asks for 6. A short write just goes round again.
        const size_t part = done < pause ? pause - done : bytes.size() - done;
        const ssize_t n = write(fd, bytes.data() + done, std::min(part, bytes.size() - done));
        if (n <= 0) break;
        done += size_t(n);
        if (done == pause) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      // Closing the write end gives the child its end of input; with no bytes at all this happens
      // at once.
      close(fd);
    }).detach();
  }
  return int(pid);
}

}  // namespace

int startCaldric(const std::vector<std::string>& args, const Launch& launch) {
  return spawn(args, launch, nullptr, nullptr);
}

// A wait interrupted by a signal is repeated. Any other failure, such as a pid already waited for,
// gives the default Ending: exit code -1 and signal 0.
Ending waitForEnding(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

// A child ended by SIGKILL, signal 9, gives 137.
int waitFor(int pid) {
  const Ending ending = waitForEnding(pid);
  return ending.signal != 0 ? 128 + ending.signal : ending.exitCode;
}

// Tells only that the name exists; the file may still be in the middle of being written.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// A run that hangs is killed rather than left to hang the suite.
int waitAtMost(int pid, int seconds) {
  // Polls every 10 ms, so 5 seconds make 500 rounds. The waitpid() that finds the child ended also
  // reaps it, and its status cannot be asked for again.
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // Reaps the killed child so that no zombie is left; its 137 is dropped in favour of kTimedOut.
  waitFor(pid);
  return kTimedOut;
}

}  // namespace

RunResult caldric(const std::vector<std::string>& args) { return caldric(args, Launch{}); }

RunResult caldricWithFileSizeLimit(const std::vector<std::string>& args, long bytes) {
  Launch launch;
  launch.fileSizeLimit = bytes;
  return caldric(args, launch);
}

RunResult caldric(const std::vector<std::string>& args, const Launch& launch) {
  // Lives until the return, so both files must be read before then. With a stdoutPath set nothing
  // is captured here, and result.out is empty.
  TempFolder capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  RunResult result;
  const int pid = spawn(args, launch, &outPath, &errPath);
  result.exitCode =
      launch.timeoutSeconds > 0 ? waitAtMost(pid, launch.timeoutSeconds) : waitFor(pid);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp() replaces the six X in place, hence the writable string. An empty TMPDIR counts as
  // unset.
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/caldric-test-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
  path_ = folder;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may have taken away the folder's own permissions, without which its entries could not
  // be removed. Errors are ignored, since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& name, const giftest::Bytes& bytes) const {
  const std::string path = *this / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

// The iterator gives entries in no set order, so they are sorted to compare equal between runs.
std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Tries the built program where it stands and copies it only when that fails. launch keeps its new
// uid even when the result is false.
bool runAsNobody(Launch& launch, const TempFolder& folder, const TempFolder& copy) {
  namespace fs = std::filesystem;
  launch.uid = 65534;
  chmod(folder.path().c_str(), 0777);
  if (caldric({"--version"}, launch).exitCode == 0) return true;
  // The build's layout, bin/ beside lib/ with the plug-ins under it, found
  // through the library path instead of the build's own run path.
  const fs::path build = fs::path(CALDRIC_BINARY).parent_path().parent_path();
  const fs::path lib = fs::path(copy.path()) / "lib";
  std::error_code failed;
  // mkdtemp() makes a folder only its owner can enter; nobody needs to pass through it to reach
  // the copy.
  chmod(copy.path().c_str(), 0755);
  fs::create_directory(fs::path(copy.path()) / "bin", failed);
  if (!failed) fs::copy_file(CALDRIC_BINARY, copy / "bin/caldric", failed);
  if (!failed)
    fs::copy(build / "lib", lib, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             failed);
  if (failed) return false;
  launch.program = copy / "bin/caldric";
  // spawn() puts these entries before the inherited environment, so they win over variables of the
  // same name already set.
  launch.environment.push_back("LD_LIBRARY_PATH=" + lib.string());
  launch.environment.push_back("CALDRIC_PLUGIN_PATH=" + (lib / "caldric/plugins").string());
  return caldric({"--version"}, launch).exitCode == 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The CRC-32 that PNG uses, bit by bit from the low end. 0u - (crc & 1u) is all ones when the low
// bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t crc32Of(const unsigned char* bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Bytes 00 00 01 02 give 258. Each is widened before its shift, as a high byte moved 24 places
// would not fit a signed int.
uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The file's chunks are framed as PNG requires: the signature, IHDR first,
// IDAT chunks in one run, IEND last with nothing after it, every length
// within the file and every CRC right. libpng's simplified reader stops at
// the last IDAT and would take a file without IEND, or with junk after it.
bool chunksAreFramed(const std::string& bytes) {
  static const unsigned char kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t at = 8;
  int chunks = 0, idatRuns = 0;
  std::string previous;
  // A chunk takes 12 bytes beside its data: 4 each for length, type and CRC. This condition also
  // keeps the subtraction below from wrapping.
  while (at + 12 <= bytes.size()) {
    const uint32_t length = bigEndian32(data + at);
    if (length > 0x7FFFFFFFu || bytes.size() - at - 12 < length) return false;
    const std::string type(bytes, at + 4, 4);
    // The CRC covers the type and the data but not the length, hence length + 4 bytes from the
    // type on.
    if (crc32Of(data + at + 4, length + 4) != bigEndian32(data + at + 8 + length)) return false;
    if (chunks == 0 && (type != "IHDR" || length != 13)) return false;
    // Counts only the start of a run: IDAT, IDAT is one, while IDAT, tEXt, IDAT makes two and
    // fails at IEND, as does a file with none.
    if (type == "IDAT" && previous != "IDAT") ++idatRuns;
    at += 12 + length;
    ++chunks;
    previous = type;
    if (type == "IEND") return length == 0 && at == bytes.size() && idatRuns == 1;
  }
  // The bytes ran out before an IEND chunk.
  return false;
}

}  // namespace

Image readPng(const std::string& path) {
  if (!chunksAreFramed(readFile(path))) return {};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  // caldric writes 8-bit RGB or RGBA, or a palette of such colours; anything
  // else (16-bit, grey) reads as no image.
  const bool palette = png.format & PNG_FORMAT_FLAG_COLORMAP;
  // With the alpha and palette flags masked out, only the colour flag may remain. Grey lacks it,
  // and 16-bit input carries the linear flag as well.
  if ((png.format & ~(PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLORMAP)) != PNG_FORMAT_RGB) {
    png_image_free(&png);
    return {};
  }
  Image image;
  image.width = int(png.width);
  image.height = int(png.height);
  image.palette = palette;
  // Keep the file's own layout: the test checks RGB against RGBA too.
  png.format = (png.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  image.channels = PNG_IMAGE_SAMPLE_CHANNELS(png.format);
  // The size follows from the format chosen above, so it must be set first. The row stride of 0
  // below means rows packed without gaps, as Image::at() expects.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  return image;
}

namespace {

void collectWarning(png_structp png, png_const_charp message) {
  auto* colour = static_cast<PngColour*>(png_get_error_ptr(png));
  colour->warnings += std::string(message) + "\n";
}

// libpng does not allow its error handler to return, so this jumps back to the setjmp() in
// readPngColour(), with the message already kept among the warnings.
void stopReading(png_structp png, png_const_charp message) {
  collectWarning(png, message);
  png_longjmp(png, 1);
}

}  // namespace

PngColour readPngColour(const std::string& path) {
  PngColour colour;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return colour;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &colour, stopReading, collectWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error inside libpng lands here again with a nonzero value and skips to the cleanup. read
  // then stays false if the header could not be read.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    colour.read = true;
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The name and profile belong to libpng and go with its structs, so both are copied before the
    // cleanup.
    if (png_get_iCCP(png, info, &name, &method, &profile, &length) == PNG_INFO_iCCP) {
      colour.icc = true;
      colour.iccName = name;
      colour.iccProfile.assign(reinterpret_cast<const char*>(profile), length);
    }
    int intent = -1;
    if (png_get_sRGB(png, info, &intent) == PNG_INFO_sRGB) {
      colour.srgb = true;
      colour.srgbIntent = intent;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return colour;
}

ExrAttribute readExrAttribute(const std::string& path, const std::string& name) {
  Imf::InputFile file(path.c_str());
  ExrAttribute attribute;
  const Imf::Attribute* found = file.header().findTypedAttribute<Imf::Attribute>(name);
  if (!found) return attribute;
  attribute.found = true;
  attribute.type = found->typeName();
  // Only an attribute of a type unknown to OpenEXR is held as opaque bytes; for the others bytes
  // stays empty and only found and type are filled.
  if (const auto* opaque = dynamic_cast<const Imf::OpaqueAttribute*>(found))
    attribute.bytes.assign(opaque->data(), size_t(opaque->dataSize()));
  return attribute;
}

ExrImage readExr(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  ExrImage image;
  // Both corners of the data window belong to it: from 0 to 9 makes a width of 10.
  image.width = window.max.x - window.min.x + 1;
  image.height = window.max.y - window.min.y + 1;
  image.zip = file.header().compression() == Imf::ZIP_COMPRESSION;
  image.compression = int(file.header().compression());
  image.allHalf = image.allFloat = true;
  for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) {
    image.channels.push_back(c.name());
    image.allHalf &= c.channel().type == Imf::HALF;
    image.allFloat &= c.channel().type == Imf::FLOAT;
  }
  Imf::FrameBuffer frame;
  // Stops at the first channel missing, so planes stay in R, G, B, A order without gaps: a file
  // without G gives at most the R plane.
  for (const char* name : {"R", "G", "B", "A"}) {
    if (!file.header().channels().findChannel(name)) break;
    image.planes.emplace_back(size_t(image.width) * size_t(image.height));
    // Asking for FLOAT makes OpenEXR convert half channels. The address stays good as planes
    // grows, since moving a vector keeps its storage. Slice::Make allows for a window that does
    // not start at 0.
    frame.insert(name, Imf::Slice::Make(Imf::FLOAT, image.planes.back().data(), window));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return image;
}

// Index 5 takes palette bytes 15 to 17, so the palette must reach as far as the highest index. A
// negative transparent matches no index and leaves every alpha at 255.
Image expectedImage(int width, int height, const std::vector<uint8_t>& indices,
                    const giftest::Bytes& paletteRgb, int transparent, bool withAlpha) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = withAlpha ? 4 : 3;
  for (uint8_t index : indices) {
    for (int c = 0; c < 3; ++c) image.pixels.push_back(paletteRgb[size_t(index) * 3 + size_t(c)]);
    if (withAlpha) image.pixels.push_back(index == transparent ? 0 : 255);
  }
  return image;
}

giftest::Bytes framesGif(int frames) {
  giftest::GifWriter gif;
  gif.header().screen(2, 1, giftest::greyPalette(16), 1);
  // Both pixels of a frame share one index, taken modulo 16 to stay inside the 16-colour palette.
  for (int i = 0; i < frames; ++i) gif.image(0, 0, 2, 1, 4, {uint8_t(i % 16), uint8_t(i % 16)});
  return gif.trailer().bytes();
}

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines. An empty line in between is
// kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

}  // namespace clitest
