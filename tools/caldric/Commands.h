#pragma once

// caldric, the command line: option parsing, standard input and output,
// the progress line, signals and exit codes. Everything it reads goes through
// the host library (Caldric::Image); every frame it writes, through the render
// library (Caldric::Render), whose public header is all it sees of it.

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
  Caldric::Image::ReadOptions read;  // the hints the readers are told
};

// The line that tells of hint values under which a file's frames can come out
// otherwise ("suggest/<hint>" metadata), or "" when there are none: caldric's
// options carry the hints' names.
std::string suggestionLine(const Caldric::Render::Suggestions& suggestions);
// Reports every file it can, each failing file on stderr, then exits 1 if any failed.
int runInfo(const InfoOptions& options);

// The job's input may be "-", standard input. Warnings and the progress line
// go to stderr.
int runRender(Caldric::Render::RenderJob job);
int runSheet(Caldric::Render::SheetJob job);

int runFormats();

}  // namespace caldric
