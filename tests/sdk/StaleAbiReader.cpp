// A plug-in module as one built against headers of another reader interface
// version would be: its Description carries that version. The host must
// refuse it when it registers and never call it; if it were called, its test
// function would claim every file and its build function would abort.

#include <cstdlib>

#include "Caldric/Image/Reader.h"

namespace {

using namespace Caldric::Image;

bool claimsEverything(int, const unsigned char*, int) { return true; }

Reader* abortsIfCalled(Read*, int, const unsigned char*, int) { std::abort(); }

const Reader::Description stale("stale", abortsIfCalled, claimsEverything, kReaderAbiVersion + 1);

}  // namespace
