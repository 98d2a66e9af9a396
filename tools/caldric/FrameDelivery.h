#pragma once

#include <optional>
#include <string>

#include "ExrFile.h"
#include "FrameList.h"
#include "PngFile.h"

namespace caldric {

// Parses --frames for file; nothing when it was not given. Throws UsageError
// naming the file for a malformed list.
std::optional<FrameList> parseFrames(const std::string& file,
                                     const std::optional<std::string>& spec);

// --compression for a PNG named output: a zlib level 0-9, or the default.
// Throws UsageError naming the output for anything else.
PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type);

// --compression for an EXR named output: none, zip, zips, piz or dwaa, or ZIP.
// Throws UsageError naming the output for anything else.
ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat);

}  // namespace caldric
