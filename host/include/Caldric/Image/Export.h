#pragma once

// Classes and functions of the host library keep default visibility on both
// sides, so a plug-in built with hidden visibility still links against them.
// Plug-ins also hide inline functions (-fvisibility-inlines-hidden), so the
// inline members a module compiles from these headers are not exported by it.
#define CALDRIC_IMAGE_API __attribute__((visibility("default")))
