/*
 * Decodes a GIF held in memory with giflib into plain pixel arrays. Both entry points wrap the
 * bytes in a MemoryInput, have slurp read the whole file, copy what they need out of giflib's
 * structures and close the handle. One keeps the first image as colour indices on a
 * background-filled screen; the other replays the images in order on an RGBA canvas and saves a
 * copy after each. On failure the result keeps ok false and carries the reason in error.
 */
#include "GiflibOracle.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

// giflib 5 de-interlaces in DGifSlurp; 4.x handed back rows in stream order.
#if GIFLIB_MAJOR < 5
#error "GiflibOracle needs giflib 5 or later"
#endif

namespace giftest {

namespace {

struct MemoryInput {
  const std::vector<uint8_t>* data;
  size_t pos;
};

// Hands over fewer bytes than wanted near the end, and 0 once pos reaches the size: with 10 bytes
// left and 255 wanted, n is 10.
int readFromMemory(GifFileType* gif, GifByteType* buffer, int wanted) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(wanted), in->data->size() - in->pos);
  std::memcpy(buffer, in->data->data() + in->pos, n);
  in->pos += n;
  return int(n);
}

// Entries past the map's count keep what the caller had, which is black because both callers pass
// zeroed arrays. A null map changes nothing.
void copyColours(const ColorMapObject* map, std::array<std::array<uint8_t, 3>, 256>& palette) {
  if (!map) return;
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
    palette[size_t(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
}

// giflib's whole reading of the file, or null with the reason in error.
GifFileType* slurp(MemoryInput& input, std::string& error) {
  // The caller must close a handle returned from here; it holds a pointer to input, so input has
  // to outlive it.
  int code = 0;
  GifFileType* gif = DGifOpen(&input, readFromMemory, &code);
  if (!gif) {
    error = std::string("DGifOpen: ") + GifErrorString(code);
    return nullptr;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // Read from the handle before the close below frees it.
    error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
  } else if (gif->ImageCount < 1) {
    error = "no image";
  } else {
    return gif;
  }
  DGifCloseFile(gif, &code);
  return nullptr;
}

}  // namespace

OracleImage decodeWithGiflib(const std::vector<uint8_t>& gifBytes) {
  OracleImage result;
  MemoryInput input{&gifBytes, 0};
  GifFileType* gif = slurp(input, result.error);
  if (!gif) return result;
  const SavedImage& first = gif->SavedImages[0];
  const GifImageDesc& desc = first.ImageDesc;
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  result.indices.assign(size_t(result.width) * size_t(result.height),
                        uint8_t(gif->SBackGroundColor));
  // Clipped to the screen: on a width of 4, an image with Left 3 and Width 5 writes only its
  // column 0.
  for (int y = 0; y < desc.Height && desc.Top + y < result.height; ++y)
    for (int x = 0; x < desc.Width && desc.Left + x < result.width; ++x)
      result.indices[size_t(desc.Top + y) * size_t(result.width) + size_t(desc.Left + x)] =
          first.RasterBits[size_t(y) * size_t(desc.Width) + size_t(x)];
  copyColours(desc.ColorMap ? desc.ColorMap : gif->SColorMap, result.palette);
  result.ok = true;
  int error = 0;
  DGifCloseFile(gif, &error);
  return result;
}

OracleAnimation compositeWithGiflib(const std::vector<uint8_t>& gifBytes) {
  OracleAnimation result;
  MemoryInput input{&gifBytes, 0};
  GifFileType* gif = slurp(input, result.error);
  if (!gif) return result;
  const int width = result.width = gif->SWidth;
  const int height = result.height = gif->SHeight;
  using Pixels = std::vector<std::array<uint8_t, 4>>;
  Pixels screen(size_t(width) * size_t(height), {0, 0, 0, 0});
  Pixels beforeImage;
  int previousDisposal = DISPOSAL_UNSPECIFIED;
  const GifImageDesc* previous = nullptr;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& desc = image.ImageDesc;
    const auto inside = [&](const GifImageDesc& d, auto&& visit) {
      for (int y = d.Top; y < d.Top + d.Height && y < height; ++y)
        for (int x = d.Left; x < d.Left + d.Width && x < width; ++x) visit(x, y);
    };
    // The previous image's disposal waits until here, so the frame saved for that image still
    // shows it.
    if (previous && previousDisposal == DISPOSE_BACKGROUND)
      inside(*previous, [&](int x, int y) { screen[size_t(y) * size_t(width) + size_t(x)] = {}; });
    if (previous && previousDisposal == DISPOSE_PREVIOUS) screen = beforeImage;
    // Taken after the disposal: if images 1 and 2 both restore, image 2 saves the same canvas
    // image 1 started from.
    beforeImage = screen;

    // NO_TRANSPARENT_COLOR is -1, which no 8-bit index equals, so an image without a control block
    // is drawn whole.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &control);
    std::array<std::array<uint8_t, 3>, 256> colours{};
    copyColours(desc.ColorMap ? desc.ColorMap : gif->SColorMap, colours);
    inside(desc, [&](int x, int y) {
      const uint8_t index =
          image.RasterBits[size_t(y - desc.Top) * size_t(desc.Width) + size_t(x - desc.Left)];
      if (index == control.TransparentColor) return;
      const auto& c = colours[index];
      screen[size_t(y) * size_t(width) + size_t(x)] = {c[0], c[1], c[2], 255};
    });
    result.frames.push_back(screen);
    previousDisposal = control.DisposalMode;
    previous = &desc;
  }
  result.ok = true;
  int error = 0;
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace giftest
