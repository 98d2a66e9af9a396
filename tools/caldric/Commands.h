#pragma once

// caldric, the command line: option parsing, standard input and output,
// the progress line, signals and exit codes. Everything it reads goes through
// the host library (Caldric::Image); every frame it writes, through the render
// library (Caldric::Render), whose public header is all it sees of it.

#include <Caldric/Image/Names.h>
#include <Caldric/Render/Render.h>

#include <string>
#include <vector>

namespace caldric {

using Caldric::Render::Failure;
using Caldric::Render::FileError;
using Caldric::Render::UsageError;

// Each command returns the exit code; failures that end it are thrown as
// UsageError, FileError or the host library's Error.

struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
  bool strict = false;               // a damaged file fails (exit 1), described all the same
  Caldric::Image::ReadOptions read;  // the hints the readers are told
};

// The line that tells of hint values under which a file's frames can come out
// otherwise (Caldric::Render::suggestionsIn()), or "" when there are none: caldric's
// options carry the hints' names.
std::string suggestionLine(const Caldric::Render::Suggestions& suggestions);
// Reports every file it can, each failing file on stderr, then exits 1 if any
// failed, held no picture or, with strict, was damaged.
int runInfo(const InfoOptions& options);

// What a render or sheet says on stderr besides its errors: warnings and the
// progress line unless quiet, and with verbose a line per input.
struct Reporting {
  bool quiet = false;
  bool verbose = false;
};

// The job for each of files ("-" is standard input), one after another. With
// several files, their outputs are checked against each other before any is
// written, and a failing file is reported and the others go on: 1 at the end.
int runRender(const Caldric::Render::RenderJob& base, const std::vector<std::string>& files,
              const Reporting& reporting);
int runSheet(const Caldric::Render::SheetJob& base, const std::vector<std::string>& files,
             const Reporting& reporting);

// A failure as caldric tells it.
struct FailureReport {
  std::string message;  // "<file>: <what went wrong>", settings named by their options
  bool usage = false;   // wrong usage (exit 2), not a file that failed (exit 1)
};

// Called inside catch (...): the failure in flight, naming subject when the
// failure itself names no file, and command for a hint no reader takes.
FailureReport failureReport(const std::string& subject, const std::string& command);

int runFormats();

}  // namespace caldric
