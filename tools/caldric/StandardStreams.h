#pragma once

#include <Caldric/Image/Read.h>
#include <Caldric/Render/Render.h>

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

// Reads all of standard input into an anonymous in-memory file and returns
// its descriptor, at offset 0, so a reader can seek in it as in any file.
// Throws FileError naming <stdin>.
int spoolStandardInput();

// The name messages give an input: <stdin> for "-".
std::string inputName(const std::string& file);

// A job's input for file: "-" is standard input, read to its end first.
Caldric::Render::Input inputFor(const std::string& file);

// Opens an input for reading, "-" as inputFor() does. Throws the host
// library's Error.
std::unique_ptr<Caldric::Image::Read> openInput(const std::string& file,
                                                const Caldric::Image::ReadOptions& options = {});

}  // namespace caldric
