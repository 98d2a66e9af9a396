/*
 * Error messages are kept as a list of parts, either plain text or a Setting value, so one failure
 * can be put into words more than once. The constructor words it with libraryName() for the base
 * class, and worded() runs the same said() over the kept parts with the names a caller supplies.
 */
#include <Caldric/Render/Error.h>

namespace Caldric::Render {

namespace {

std::string said(const std::string& subject, const std::vector<Failure::Part>& words,
                 const SettingNames& names) {
  std::string text = subject + ": ";
  for (const Failure::Part& part : words) {
    if (const std::string* plain = std::get_if<std::string>(&part))
      text += *plain;
    else
      text += names(std::get<Setting>(part));
  }
  return text;
}

}  // namespace

std::string libraryName(Setting setting) {
  switch (setting) {
    case Setting::frames:
      return "the frame list";
    case Setting::fullFloat:
      return "32-bit float";
    case Setting::compression:
      return "compression";
    case Setting::null:
      return "null output";
    case Setting::timing:
      return "the timing file";
  }
  return "a setting";
}

// The base class is initialised before the members, so said() reads words before words_ takes them
// over.
Failure::Failure(ErrorKind kind, const std::string& subject, std::vector<Part> words,
                 int systemError)
    : Caldric::Image::Error(said(subject, words, libraryName), kind, systemError),
      subject_(subject),
      words_(std::move(words)) {}

// When the words name several settings, the first in order is returned.
std::optional<Setting> Failure::setting() const {
  for (const Part& part : words_)
    if (const Setting* setting = std::get_if<Setting>(&part)) return *setting;
  return std::nullopt;
}

std::string Failure::worded(const SettingNames& names) const {
  return said(subject_, words_, names);
}

}  // namespace Caldric::Render
