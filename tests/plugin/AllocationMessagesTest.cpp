// What the host says when a reader fails to get memory: a picture refused for
// its size is told apart from memory that ran out. A program of its own, since
// it loads a test plug-in besides the gif one.

#include <gtest/gtest.h>

#include "Caldric/Image/Plugins.h"
#include "Caldric/Image/Read.h"
#include "Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

// How opening a file with these first bytes fails, with "{file}" for its path.
std::string failureOpening(const std::string& firstBytes) {
  TempFile file(Bytes(firstBytes.begin(), firstBytes.end()), "picture.img");
  std::string failure = "opened";
  try {
    Read read(file.path());
  } catch (const PictureTooLargeError& e) {
    failure = std::string("too large: ") + e.what();
  } catch (const AllocationError& e) {
    failure = std::string("memory: ") + e.what();
  }
  if (failure.find(file.path()) != std::string::npos)
    failure.replace(failure.find(file.path()), file.path().size(), "{file}");
  return failure;
}

TEST(AllocationMessages, ASizeRefusedIsTooLargeAndOtherFailuresAreMemory) {
  Plugins::loadModule(REFUSING_MODULE);
  EXPECT_EQ(failureOpening("toolarge"),
            "too large: {file}: the picture is too large: 50000 x 60000 pixels");
  EXPECT_EQ(failureOpening("nomemory"), "memory: {file}: not enough memory to read it");
}

}  // namespace
