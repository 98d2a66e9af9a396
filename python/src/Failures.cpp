/*
 * Carries C++ failures to Python in two steps: rethrowForPython or systemFailure picks the
 * exception type and message as a PythonFailure, and raise later sets it in the interpreter. The
 * two exception types here are null until the module's initialisation fills them in.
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

PythonFailure systemFailure(int error, const std::string& filename) {
  return {PyExc_OSError, filename + ": " + std::strerror(error), error, filename};
}

void rethrowForPython(const std::string& file) {
  try {
    // The first matching handler wins, so a narrower type must stand above any base of it that is
    // caught too. A PythonFailure matches none of them and passes through unchanged.
    throw;
  } catch (const Caldric::Image::AllocationError& e) {
    throw PythonFailure{PyExc_MemoryError, e.what()};
  } catch (const Caldric::Image::FormatError& e) {
    throw PythonFailure{FormatError, e.what()};
  } catch (const std::bad_alloc&) {
    throw PythonFailure{PyExc_MemoryError, file + ": not enough memory to read it"};
  } catch (const Caldric::Render::TooManyFrames& e) {
    throw PythonFailure{PyExc_ValueError, e.what() + std::string(": pass force=True to go ahead")};
  } catch (const Caldric::Render::UsageError& e) {
    throw PythonFailure{PyExc_ValueError, e.what()};
  } catch (const Caldric::Image::UsageError& e) {  // a hint or value no reader takes
    throw PythonFailure{PyExc_ValueError, e.what()};
  } catch (const Caldric::Render::Failure& e) {
    throw PythonFailure{PyExc_OSError, e.what()};
  } catch (const Caldric::Image::Error& e) {
    throw PythonFailure{PyExc_OSError, e.what()};
  } catch (const std::system_error& e) {  // no thread could be started
    throw PythonFailure{PyExc_OSError, file + ": " + e.what()};
  }
}

void raise(const PythonFailure& failure) {
  // An OSError without an errno, such as one from the host library, has only its message to give.
  if (failure.type != PyExc_OSError || failure.error == 0) {
    PyErr_SetString(failure.type, failure.message.c_str());
    return;
  }
  // OSError(errno, strerror, filename) becomes the subclass for errno and
  // prints as "[Errno 2] No such file or directory: 'in/a.gif'".
  PyObject* filename = PyUnicode_DecodeFSDefault(failure.filename.c_str());
  // Set after the decoding above, which may itself change errno.
  errno = failure.error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
  Py_XDECREF(filename);
}

}  // namespace caldric::python
