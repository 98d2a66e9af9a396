#pragma once

#include <Caldric/Image/Read.h>
#include <Caldric/Render/Render.h>

#include <cstdint>
#include <memory>
#include <string>

namespace caldric {

// The name messages give standard input and standard output.
inline const std::string kStandardInputName = "<stdin>";
inline const std::string kStandardOutputName = "<stdout>";

// Flushes standard output (std::cout and stdout alike). Throws FileError
// naming <stdout> when anything written to it was lost: a full disk, a closed
// pipe with SIGPIPE ignored, a file-size limit.
void checkStandardOutput();

// Most bytes read from standard input when it is not a regular file:
// Caldric::Render::kDefaultMaxInputBytes (1 GiB), as the Python module copies
// a stream. The copy is held in memory outside the process's own (a memfd),
// where `ulimit -v` does not reach it.
using Caldric::Render::kDefaultMaxInputBytes;

// Run first thing: a descriptor 0, 1 or 2 the process was started without
// is opened on /dev/null, so that no file opened later takes its number (a
// warning would land in it). Remembers whether standard input was closed.
void reserveStandardDescriptors();

// Sets the most bytes spoolStandardInput() reads (kDefaultMaxInputBytes).
void limitStandardInput(int64_t bytes);

// Reads all of standard input into an anonymous in-memory file and returns
// its descriptor, at offset 0, so a reader can seek in it as in any file.
// Throws FileError naming <stdin>, also when there is more than the limit.
int spoolStandardInput();

// The name messages give an input: <stdin> for "-".
std::string inputName(const std::string& file);

// A job's input for file. "-" is standard input: used as it is when it is a
// regular file at its start, else read to its end first. Throws FileError
// naming <stdin> when it was closed at start, or for a second "-".
Caldric::Render::Input inputFor(const std::string& file);

// Opens an input for reading, "-" as inputFor() does. Throws the host
// library's Error.
std::unique_ptr<Caldric::Image::Read> openInput(const std::string& file,
                                                const Caldric::Image::ReadOptions& options = {});

}  // namespace caldric
