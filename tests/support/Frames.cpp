/*
 * Opens fixture bytes through the host library and turns the floats it delivers back into bytes.
 * An OpenGif puts its bytes in a temporary file, a Read opens that path, and the Read's own table
 * converts the values back. Two helpers look at the process itself: its open descriptors and the
 * gif format registered with the host.
 */
#include "support/Frames.h"

#include <dirent.h>

#include "Caldric/Image/Plugins.h"

namespace giftest {

using namespace Caldric::Image;

std::vector<uint8_t> Picture::reds() const {
  std::vector<uint8_t> out;
  for (const RGBA& p : pixels) out.push_back(p[0]);
  return out;
}

// file_ is declared before read_, so the file exists when Read opens it and is removed only after
// the Read is gone.
OpenGif::OpenGif(const Bytes& bytes)
    : file_(bytes), read_(new Read(file_.path(), ReadOptions{Lut::linear})) {}

namespace {

ReadOptions withCompositing(const std::string& compositing) {
  ReadOptions options{Lut::linear};
  if (!compositing.empty()) options.hints["compositing"] = compositing;
  return options;
}

}  // namespace

OpenGif::OpenGif(const Bytes& bytes, const std::string& compositing)
    : file_(bytes), read_(new Read(file_.path(), withCompositing(compositing))) {}

Picture OpenGif::frame(int frame) {
  read_->prepareFrame(frame);
  return current();
}

Picture OpenGif::current() {
  Picture picture;
  picture.width = read_->width();
  picture.height = read_->height();
  picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
  const ChannelSet rgba = ChannelSet::rgba();
  Row row(picture.width, rgba);
  const LUT& lut = read_->lut();
  for (int y = 0; y < picture.height; ++y) {
    read_->fillRow(y, rgba, row);
    const int top = picture.height - 1 - y;  // host rows count from the bottom
    // Channel 0 ends the inner loop, and z - 1 puts channel 1 in byte 0.
    for (int x = 0; x < picture.width; ++x)
      for (Channel z = rgba.first(); z; z = rgba.next(z))
        picture.pixels[size_t(top) * size_t(picture.width) + size_t(x)][z - 1] =
            lut.to_byte(z, row[z][x]);
  }
  return picture;
}

int openDescriptors() {
  // Names starting with a dot are folder entries, not descriptors.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the folder's own descriptor
}

const Reader::Description* gifFormat() {
  Plugins::load();
  for (const Plugins::Format& f : Plugins::formats())
    if (f.name == "gif") return f.description;
  return nullptr;
}

}  // namespace giftest
