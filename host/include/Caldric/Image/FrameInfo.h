#pragma once

#include <cstdint>

namespace Caldric {
namespace Image {

// How an image of the file is damaged, as its reader found it. Damage is no
// error: the frame shows whatever decoded before it.
enum class FrameDamage : uint8_t {
  none = 0,
  endsEarly,        // the file ends inside the image's data, or before its terminator
  corruptCode,      // the image data holds a code the decoder cannot have been sent
  cutInDescriptor,  // the file ends inside the image's descriptor
  cutInTable,       // the file ends inside the image's own colour table
};

// Words for a damage kind, as messages use them ("ends early").
inline const char* describe(FrameDamage damage) {
  switch (damage) {
    case FrameDamage::none:
      return "is sound";
    case FrameDamage::endsEarly:
      return "ends early";
    case FrameDamage::corruptCode:
      return "has a corrupt code";
    case FrameDamage::cutInDescriptor:
      return "is cut short in its descriptor";
    case FrameDamage::cutInTable:
      return "is cut short in its colour table";
  }
  return "is damaged";
}

// A name for a damage kind, for machine-read output ("ends_early").
inline const char* damageName(FrameDamage damage) {
  switch (damage) {
    case FrameDamage::none:
      return "none";
    case FrameDamage::endsEarly:
      return "ends_early";
    case FrameDamage::corruptCode:
      return "corrupt_code";
    case FrameDamage::cutInDescriptor:
      return "cut_in_descriptor";
    case FrameDamage::cutInTable:
      return "cut_in_table";
  }
  return "damaged";
}

// What the file says of one frame besides its pixels, each value as stored.
// A reader fills what its format has and leaves the rest as initialised.
struct FrameInfo {
  int delay = 0;     // hundredths of a second, 0..65535, as stored (0 with no control block)
  int disposal = 0;  // 0..7, as stored
  int left = 0;      // image rectangle on the screen, 0..65535 each; it may reach past the screen
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  int transparentIndex = -1;  // -1 for none, else 0..255
  int localTableSize = 0;     // entries of the image's own colour table, 2..256, or 0 for none
  int64_t offset = -1;        // byte offset of the image in the file, -1 unknown
  FrameDamage damage = FrameDamage::none;
  int64_t damageOffset = -1;  // byte offset where the damage was found, -1 with none
};

}  // namespace Image
}  // namespace Caldric
