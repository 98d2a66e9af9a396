#pragma once

// Text a file holds (comments, metadata, file names) as caldric and the
// timing files show it. Such text is bytes, not always UTF-8: JSON keeps every
// byte, and a terminal line shows no character that would act on the
// terminal or reorder what it shows.

#include <string>
#include <string_view>

#include "Export.h"

namespace Caldric::Render {

// A JSON string, quotes included, that decodes to the same text: valid UTF-8
// is kept as it is (apart from what JSON escapes), and each byte that is not
// part of valid UTF-8 becomes \udcXX, XX being the byte (0x80..0xFF), as
// Python's "surrogateescape" decodes it. bytes.encode("utf-8",
// "surrogateescape") in Python gives the bytes back.
CALDRIC_RENDER_API std::string jsonString(std::string_view bytes);

// The text on one line for a terminal: newlines as \n, other C0 controls,
// DEL, C1 controls and the bidirectional marks, embeddings and isolates
// (U+061C, U+200E-200F, U+202A-202E, U+2066-2069) as \xXX or \u{XXXX}, and
// each byte that is not valid UTF-8 as \xXX. Everything else is kept.
CALDRIC_RENDER_API std::string terminalText(std::string_view bytes);

}  // namespace Caldric::Render
