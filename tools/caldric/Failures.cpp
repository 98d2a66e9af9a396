// How caldric tells a failure: one mapping for every command, from the
// host's and the render library's errors to a message that names caldric's
// options and to an exit code.

#include <Caldric/Image/Read.h>

#include <new>

#include "Commands.h"

namespace caldric {

namespace {

std::string optionFor(Caldric::Render::Setting setting) {
  using Caldric::Render::Setting;
  switch (setting) {
    case Setting::frames:
      return "--frames";
    case Setting::fullFloat:
      return "--float";
    case Setting::compression:
      return "--compression";
    case Setting::null:
      return "--null";
    case Setting::timing:
      return "--timing";
  }
  return Caldric::Render::libraryName(setting);
}

std::string messageFor(const Caldric::Image::Error& e, const std::string& command) {
  if (const auto* failure = dynamic_cast<const Failure*>(&e)) {
    std::string message = failure->worded(optionFor);
    if (dynamic_cast<const Caldric::Render::TooManyFrames*>(&e))
      message += ": add --force to go ahead";
    return message;
  }
  // A hint no reader takes concerns no one file: the command is wrong.
  if (dynamic_cast<const Caldric::Image::UsageError*>(&e)) return command + ": " + e.what();
  return e.what();  // the host library's failures name the file already
}

}  // namespace

FailureReport failureReport(const std::string& subject, const std::string& command) {
  try {
    throw;
  } catch (const Caldric::Image::Error& e) {
    return {messageFor(e, command), e.kind() == Caldric::Image::ErrorKind::usage};
  } catch (const std::bad_alloc&) {
    return {subject + ": " + Caldric::Image::kNoMemoryToRead};
  } catch (const std::exception& e) {
    return {subject + ": " + e.what()};
  } catch (...) {
    return {subject + ": an unknown failure"};
  }
}

}  // namespace caldric
