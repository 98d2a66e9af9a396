#pragma once

// Damage told to Python: a caldric.DamageWarning once per image, the first
// time its damage is known (at open, or when a read finds it), or under
// strict=True a caldric.DamagedError.

#include <string>
#include <vector>

#include "Arguments.h"
#include "ImageFile.h"

namespace caldric::python {

// Tells the image's damage if it has some not yet told; the GIL must be held.
// Throws PythonFailure(DamagedError) under strict, error_already_set when the
// warning is turned into an exception.
void tellDamage(ImageFile& image);

// The damage found so far, a line each as caldric info tells it.
std::vector<std::string> damageLines(ImageFile& image);
// "<file>: damaged: <each damage line, joined by '; '>".
std::string damageMessage(ImageFile& image);

}  // namespace caldric::python
