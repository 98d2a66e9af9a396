// What the host says when a reader fails to get memory (a picture refused for
// its size is told apart from memory that ran out), and when a plug-in
// misbehaves. A program of its own, since it loads test plug-ins besides the
// gif one.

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
  } catch (const Error& e) {
    failure = std::string("error: ") + e.what();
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

// Whatever a plug-in throws, and a reader of another version, is one Error
// naming the file: the host neither aborts nor uses the reader.
TEST(MisbehavingPlugins, EveryFailureAtTheBoundaryIsAnErrorNamingTheFile) {
  Plugins::loadModule(REFUSING_MODULE);
  const std::pair<const char*, const char*> cases[] = {
      {"throwsint", "error: {file}: the throwsint plug-in failed with an unknown exception"},
      {"testthrows", "error: {file}: the testthrows plug-in failed testing it"},
      {"stale", "error: {file}: the stale plug-in was built for another host version"},
  };
  for (const auto& [firstBytes, failure] : cases) {
    SCOPED_TRACE(firstBytes);
    EXPECT_EQ(failureOpening(firstBytes), failure);
  }
}

// Leaves bytes other than zero on the stack where the header buffer will be.
[[gnu::noinline]] void dirtyTheStack() {
  volatile unsigned char junk[4096];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

TEST(MisbehavingPlugins, TheHeaderOfAShortFileIsZeroPastItsEnd) {
  Plugins::loadModule(REFUSING_MODULE);
  dirtyTheStack();
  EXPECT_EQ(failureOpening("short"), "error: {file}: bytes past the end are zero");
}

TEST(MisbehavingPlugins, AFormatWithoutABuildFunctionIsRefusedWithItsModule) {
  try {
    Plugins::loadModule(NULL_FUNCTION_MODULE);
    FAIL() << "registered a format with no build function";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(NULL_FUNCTION_MODULE) +
                                         ": refused plug-in: registers format \"nobuild\" with no "
                                         "build function");
  }
  for (const Plugins::Format& format : Plugins::formats()) EXPECT_NE(format.name, "nobuild");
  EXPECT_EQ(failureOpening("anything"), "error: {file}: not a format any plug-in reads");
}

}  // namespace
