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

int readFromMemory(GifFileType* gif, GifByteType* buffer, int wanted) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(wanted), in->data->size() - in->pos);
  std::memcpy(buffer, in->data->data() + in->pos, n);
  in->pos += n;
  return int(n);
}

void copyColours(const ColorMapObject* map, std::array<std::array<uint8_t, 3>, 256>& palette) {
  if (!map) return;
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
    palette[size_t(i)] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
}

}  // namespace

OracleImage decodeWithGiflib(const std::vector<uint8_t>& gifBytes) {
  OracleImage result;
  MemoryInput input{&gifBytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, readFromMemory, &error);
  if (!gif) {
    result.error = std::string("DGifOpen: ") + GifErrorString(error);
    return result;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    result.error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
  } else if (gif->ImageCount < 1) {
    result.error = "no image";
  } else {
    const SavedImage& first = gif->SavedImages[0];
    const GifImageDesc& desc = first.ImageDesc;
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    result.indices.assign(size_t(result.width) * size_t(result.height),
                          uint8_t(gif->SBackGroundColor));
    for (int y = 0; y < desc.Height && desc.Top + y < result.height; ++y)
      for (int x = 0; x < desc.Width && desc.Left + x < result.width; ++x)
        result.indices[size_t(desc.Top + y) * size_t(result.width) + size_t(desc.Left + x)] =
            first.RasterBits[size_t(y) * size_t(desc.Width) + size_t(x)];
    copyColours(gif->SColorMap, result.palette);
    copyColours(desc.ColorMap, result.palette);
    result.ok = true;
  }
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace giftest
