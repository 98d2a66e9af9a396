// Damage told to Python: once per image, as a warning or under strict=True
// as an error, worded with the lines caldric info gives.

#include "Damage.h"

#include <Caldric/Render/FileFacts.h>

#include "Failures.h"

namespace caldric::python {

std::vector<std::string> damageLines(ImageFile& image) {
  Caldric::Render::FileFacts facts;
  {
    py::gil_scoped_release unlocked;  // the image's lock is never taken with the GIL held
    facts = image.facts();
  }
  return Caldric::Render::damageLines(facts, image.firstFrame());
}

std::string damageMessage(ImageFile& image) {
  std::string message = image.path() + ": damaged: ";
  const std::vector<std::string> lines = damageLines(image);
  for (size_t i = 0; i < lines.size(); ++i) message += (i ? "; " : "") + lines[i];
  return message;
}

void tellDamage(ImageFile& image) {
  if (image.damageTold) return;
  bool damaged = false;
  {
    py::gil_scoped_release unlocked;
    damaged = image.damaged();
  }
  if (!damaged || image.damageTold.exchange(true)) return;
  const std::string message = damageMessage(image);
  if (image.strict) throw PythonFailure{DamagedError, message};
  if (PyErr_WarnEx(DamageWarning, message.c_str(), 1) < 0) throw py::error_already_set();
}

}  // namespace caldric::python
