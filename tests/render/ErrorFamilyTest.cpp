// The render library's failures are the host's Error: a front end catches
// one type, reads its kind, and words the job's settings in its own terms.

#include <Caldric/Image/Read.h>
#include <Caldric/Render/Error.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace Caldric::Render;
using Caldric::Image::ErrorKind;

namespace {

// Stands in for a front end's own naming, handed to worded() below. Settings other than fullFloat
// and null come out as "--x", which is why compression reads "--x" in the expected text.
std::string asOption(Setting setting) {
  return setting == Setting::fullFloat ? "--float" : setting == Setting::null ? "--null" : "--x";
}

TEST(RenderErrors, EachIsAHostErrorOfItsKind) {
  // Catching by reference to the base is itself part of the check: a type not derived from the
  // host's Error would pass through the handler and fail the test.
  const auto kindOf = [](auto&& raise) {
    try {
      raise();
    } catch (const Caldric::Image::Error& e) {
      return e.kind();
    }
    // Reached only when raise() returns normally. The failure is already recorded here, so the
    // kind returned next cannot hide it, even where file is the kind expected.
    ADD_FAILURE() << "nothing thrown";
    return ErrorKind::file;
  };
  EXPECT_EQ(kindOf([] { throw UsageError("out.png", "bad"); }), ErrorKind::usage);
  EXPECT_EQ(kindOf([] { throw TooManyFrames("a.gif", 1000, 2); }), ErrorKind::usage);
  EXPECT_EQ(kindOf([] { throw FileError("out.png", "cannot write"); }), ErrorKind::file);
  EXPECT_EQ(kindOf([] { throw MemoryError("a.gif", "not enough memory"); }), ErrorKind::memory);
  EXPECT_EQ(kindOf([] { throw Caldric::Image::FormatError("a.txt: no"); }), ErrorKind::format);
  EXPECT_EQ(kindOf([] { throw Caldric::Image::PictureTooLargeError("a.gif: big"); }),
            ErrorKind::tooLarge);
  EXPECT_EQ(FileError("out.png", "No such file or directory", ENOENT).systemError(), ENOENT);
}

TEST(RenderErrors, WhatNamesNoFrontEndsSettingAndWordedNamesItsOwn) {
  // The message is a sequence of settings and plain text, so what() and worded() can each put
  // their own name in place of a setting. setting() reports compression, the first one, although
  // null is also in the sequence.
  const UsageError e("render",
                     {Setting::compression, " is for .png and .exr output, not ", Setting::null});
  EXPECT_EQ(std::string(e.what()),
            "render: compression is for .png and .exr output, not null output");
  EXPECT_EQ(e.worded(asOption), "render: --x is for .png and .exr output, not --null");
  EXPECT_EQ(e.setting(), Setting::compression);
  EXPECT_EQ(UsageError("f.png", "plain words").setting(), std::nullopt);
  const TooManyFrames many("a.gif", 1000, 2);
  EXPECT_EQ(std::string(many.what()),
            "a.gif: the frame list asks for 1000 frames, more than 100 times the 2 the file holds");
}

}  // namespace
