#include "support/IccProfile.h"

#include <stdexcept>

namespace giftest {

namespace {

void putBigEndian(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

void putText(Bytes& bytes, size_t at, const char (&text)[5]) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(text[i]);
}

}  // namespace

Bytes rgbIccProfile(size_t size) {
  if (size < 132 || size % 4) throw std::invalid_argument("rgbIccProfile: 132 bytes or more, by 4");
  Bytes profile(size, 0);
  putBigEndian(profile, 0, uint32_t(size));
  putBigEndian(profile, 8, 0x02100000);  // version 2.1
  putText(profile, 12, "mntr");          // a display
  putText(profile, 16, "RGB ");          // the colours it describes
  putText(profile, 20, "XYZ ");          // the connection space
  putText(profile, 36, "acsp");
  // The D50 illuminant, in s15.16.
  putBigEndian(profile, 68, 0x0000F6D6);
  putBigEndian(profile, 72, 0x00010000);
  putBigEndian(profile, 76, 0x0000D32D);
  // Tag count 0 at 128; then bytes no tag points at, each telling where it is.
  for (size_t i = 132; i < size; ++i) profile[i] = uint8_t(i * 7 + 1);
  return profile;
}

}  // namespace giftest
