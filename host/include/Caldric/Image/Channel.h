#pragma once

#include <cstdint>
#include <initializer_list>

namespace Caldric {
namespace Image {

// Channel numbers. 0 stands for no channel and ends an iteration over a set.
enum Channel : int {
  Chan_None = 0,
  Chan_Red = 1,
  Chan_Green = 2,
  Chan_Blue = 3,
  Chan_Alpha = 4,
  Chan_Last = 31,  // highest channel number a set can hold
};

// A set of channel numbers 1..31, visited in ascending order:
//   for (Channel z = set.first(); z; z = set.next(z)) ...
class ChannelSet {
 public:
  ChannelSet() = default;
  ChannelSet(std::initializer_list<Channel> channels) {
    for (Channel z : channels) insert(z);
  }
  static ChannelSet rgb() { return {Chan_Red, Chan_Green, Chan_Blue}; }
  static ChannelSet rgba() { return {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha}; }

  void insert(Channel z) {
    if (z > Chan_None && z <= Chan_Last) bits |= bit(z);
  }
  bool contains(Channel z) const { return z > Chan_None && z <= Chan_Last && (bits & bit(z)); }
  bool empty() const { return bits == 0; }
  int size() const { return __builtin_popcount(bits); }

  // Lowest member, or Chan_None for an empty set.
  Channel first() const { return lowestFrom(bits); }
  // Next member above z, or Chan_None when none is left.
  Channel next(Channel z) const {
    if (z >= Chan_Last) return Chan_None;
    return lowestFrom(bits & ~((bit(z) << 1) - 1));
  }

 private:
  static uint32_t bit(Channel z) { return uint32_t(1) << z; }
  static Channel lowestFrom(uint32_t set) { return set ? Channel(__builtin_ctz(set)) : Chan_None; }
  uint32_t bits = 0;  // bit z set when channel z is a member; bit 0 never set
};

}  // namespace Image
}  // namespace Caldric
