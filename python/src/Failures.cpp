/*
 * Carries C++ failures over to Python in two steps, so that code running without the GIL can fail.
 * rethrowForPython() sorts the exception in flight into a PythonFailure, its message worded with
 * Python's keyword arguments where a job's setting is concerned; raise() then makes it the
 * interpreter's error. The module's own exception types start out null and must be set before a
 * failure that uses one is thrown.
 */
#include "Failures.h"

#include <Caldric/Image/Read.h>
#include <Caldric/Render/Error.h>

#include <cstring>
#include <new>
#include <system_error>

namespace caldric::python {

PyObject* FormatError = nullptr;
PyObject* NoImageError = nullptr;
PyObject* DamagedError = nullptr;
PyObject* DamageWarning = nullptr;

PythonFailure systemFailure(int error, const std::string& filename) {
  return {PyExc_OSError, filename + ": " + std::strerror(error), error, filename};
}

namespace {

// Python's name for each of a job's settings: its keyword argument.
std::string keywordFor(Caldric::Render::Setting setting) {
  using Caldric::Render::Setting;
  switch (setting) {
    case Setting::frames:
      return "the frames argument";
    case Setting::fullFloat:
      return "full_float=True";
    case Setting::compression:
      return "compression";
    case Setting::null:
      return "null";
    case Setting::timing:
      return "timing";
  }
  return Caldric::Render::libraryName(setting);
}

std::string messageFor(const Caldric::Image::Error& e) {
  // A plain host library error has no settings to reword, so its text goes through unchanged.
  const auto* failure = dynamic_cast<const Caldric::Render::Failure*>(&e);
  if (!failure) return e.what();
  std::string message = failure->worded(keywordFor);
  if (dynamic_cast<const Caldric::Render::TooManyFrames*>(&e))
    message += ": pass force=True to go ahead";
  return message;
}

PyObject* exceptionFor(Caldric::Image::ErrorKind kind) {
  using Caldric::Image::ErrorKind;
  // The file kind, like a value not listed here, ends at the OSError below.
  switch (kind) {
    case ErrorKind::usage:
      return PyExc_ValueError;  // a hint, value or job no reader takes
    case ErrorKind::memory:
    case ErrorKind::tooLarge:
      return PyExc_MemoryError;
    case ErrorKind::format:
      return FormatError;
    case ErrorKind::file:
      break;
  }
  return PyExc_OSError;
}

}  // namespace

void rethrowForPython(const std::string& file) {
  try {
    throw;
  } catch (const Caldric::Image::Error& e) {
    // The file is not put in front here: the library's messages name it already.
    throw PythonFailure{exceptionFor(e.kind()), messageFor(e)};
  } catch (const std::bad_alloc&) {
    throw PythonFailure{PyExc_MemoryError, file + ": " + Caldric::Image::kNoMemoryToRead};
  } catch (const std::system_error& e) {  // no thread could be started
    throw PythonFailure{PyExc_OSError, file + ": " + e.what()};
  }
}

void raise(const PythonFailure& failure) {
  // Without an errno, as after a std::system_error above, the message alone is the error's
  // argument.
  if (failure.type != PyExc_OSError || failure.error == 0) {
    PyErr_SetString(failure.type, failure.message.c_str());
    return;
  }
  // OSError(errno, strerror, filename) becomes the subclass for errno and
  // prints as "[Errno 2] No such file or directory: 'in/a.gif'".
  PyObject* filename = PyUnicode_DecodeFSDefault(failure.filename.c_str());
  // Set after the decoding above, whose own calls may change errno; the next call reads it to pick
  // the subclass.
  errno = failure.error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
  Py_XDECREF(filename);
}

}  // namespace caldric::python
