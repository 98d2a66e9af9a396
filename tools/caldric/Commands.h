#pragma once

#include <Caldric/Image/LUT.h>

#include <optional>

#include "PngFile.h"
#include <string>
#include <vector>

namespace caldric {

// Each command returns the exit code; failures that end it are thrown as
// UsageError, FileError or the host library's Error.

struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
};
// Reports every file it can, each failing file on stderr, then exits 1 if any failed.
int runInfo(const InfoOptions& options);

struct RenderOptions {
  std::string file;
  std::string pattern;  // empty with --null
  std::optional<std::string> frames;
  std::optional<Caldric::Image::Lut> lut;
  int threads = 1;
  bool fullFloat = false;
  bool null = false;
  bool force = false;  // more than 100 times the file's frames
  // A zlib level 0-9 for .png, a method for .exr; each format's default when not given.
  std::optional<std::string> compression;
  PngType pngType = PngType::exact;
};
int runRender(const RenderOptions& options);

struct SheetOptions {
  std::string file;
  std::string output;
  std::optional<std::string> frames;
  int columns = 0;  // 0: about as many columns as rows
  double scale = 1.0;
  int threads = 1;
  bool force = false;
  std::optional<std::string> compression;  // a zlib level 0-9
  PngType pngType = PngType::exact;
};
int runSheet(const SheetOptions& options);

int runFormats();

}  // namespace caldric
