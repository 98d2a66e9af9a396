#pragma once

// Opening fixture GIFs through the host library and reading frames back as
// bytes, for the host's and the plug-in's tests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Caldric/Image/Read.h"
#include "support/GifWriter.h"

namespace giftest {

using RGBA = std::array<uint8_t, 4>;

// One frame as delivered, top row first, turned back into bytes through the
// exact inverse of the table the floats came from.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<RGBA> pixels;

  const RGBA& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  // The red byte of every pixel: with a grey palette, the canvas's colour indices.
  std::vector<uint8_t> reds() const;
};

// A fixture written to a temporary file and opened through the host, with the
// linear table so that bytes round-trip exactly.
class OpenGif {
 public:
  explicit OpenGif(const Bytes& bytes);
  explicit OpenGif(const GifWriter& writer) : OpenGif(writer.bytes()) {}
  // With the open-time hint "compositing" set to the model named, unless empty.
  OpenGif(const Bytes& bytes, const std::string& compositing);

  Caldric::Image::Read& read() { return *read_; }
  Caldric::Image::Read* operator->() { return read_.get(); }
  const std::string& path() const { return file_.path(); }

  // prepareFrame(frame), then every row, every channel.
  Picture frame(int frame);
  // Every row of the frame already on the canvas, without preparing.
  Picture current();

 private:
  TempFile file_;
  std::unique_ptr<Caldric::Image::Read> read_;
};

// The gif format's entry in the host's registry, the plug-ins loaded first;
// null when no module offers it.
const Caldric::Image::Reader::Description* gifFormat();

// Number of descriptors the process has open.
int openDescriptors();

}  // namespace giftest
