#pragma once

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

}  // namespace caldric
