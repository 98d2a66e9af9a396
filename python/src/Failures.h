#pragma once

#include <Python.h>

#include <string>
#include <utility>

namespace caldric::python {

// A failure on its way to Python: the exception type to raise and its message,
// which names the file. It may be thrown without the GIL; the translator the
// module registers raises it once the GIL is held again.
struct PythonFailure {
  PythonFailure(PyObject* type, std::string message, int error = 0, std::string filename = {})
      : type(type), message(std::move(message)), error(error), filename(std::move(filename)) {}

  PyObject* type;       // a built-in exception or one of the module's own
  std::string message;  // "<file>: <what went wrong>"
  int error = 0;        // errno when type is OSError, which then picks the subclass
  std::string filename;
};

// The module's own exception types, made when it is imported.
extern PyObject* FormatError;    // a ValueError: no plug-in reads the file
extern PyObject* NoImageError;   // a ValueError: the file holds no picture
extern PyObject* DamagedError;   // an OSError: strict=True and the file is damaged
extern PyObject* DamageWarning;  // a UserWarning: the file is damaged

// OSError for errno (FileNotFoundError, PermissionError, ...), naming the file.
PythonFailure systemFailure(int error, const std::string& filename);

// Called inside catch (...): rethrows the exception in flight as a
// PythonFailure for file (the host library's and caldric's failures, a failed
// allocation); anything else is rethrown as it is.
[[noreturn]] void rethrowForPython(const std::string& file);

// Raises a PythonFailure in the interpreter; the GIL must be held.
void raise(const PythonFailure& failure);

}  // namespace caldric::python
