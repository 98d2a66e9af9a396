#include "CliSupport.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {

namespace {

std::vector<char*> argvFor(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int spawn(std::vector<std::string> args, const std::string* outPath, const std::string* errPath) {
  args.insert(args.begin(), CALDRIC_BINARY);
  std::vector<char*> argv = argvFor(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath ? outPath->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath ? errPath->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return int(pid);
}

}  // namespace

int startCaldric(const std::vector<std::string>& args) { return spawn(args, nullptr, nullptr); }

int waitFor(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

RunResult caldricWithFileSizeLimit(const std::vector<std::string>& args, long bytes) {
  TempFolder capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  std::vector<std::string> all = args;
  all.insert(all.begin(), CALDRIC_BINARY);
  std::vector<char*> argv = argvFor(all);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Ignored, a write past the limit fails with EFBIG instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  close(err);
  if (pid < 0) throw std::runtime_error("cannot start " + all[0]);
  RunResult result;
  result.exitCode = waitFor(int(pid));
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

RunResult caldric(const std::vector<std::string>& args) {
  TempFolder capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  RunResult result;
  result.exitCode = waitFor(spawn(args, &outPath, &errPath));
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/caldric-test-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
  path_ = folder;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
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

std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Image readPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  // caldric writes 8-bit RGB or RGBA, or a palette of such colours; anything
  // else (16-bit, grey) reads as no image.
  const bool palette = png.format & PNG_FORMAT_FLAG_COLORMAP;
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
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  return image;
}

ExrImage readExr(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  ExrImage image;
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
  for (const char* name : {"R", "G", "B", "A"}) {
    if (!file.header().channels().findChannel(name)) break;
    image.planes.emplace_back(size_t(image.width) * size_t(image.height));
    frame.insert(name, Imf::Slice::Make(Imf::FLOAT, image.planes.back().data(), window));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return image;
}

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

}  // namespace clitest
