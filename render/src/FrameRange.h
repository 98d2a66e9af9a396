#pragma once

#include <Caldric/Render/FrameList.h>
#include <Caldric/Render/Render.h>

#include <optional>

#include "Picture.h"

namespace Caldric::Render {

// The frames a job asks for: the ones it names, or every frame of the file.
FrameList framesOf(const Picture& picture, const std::optional<FrameList>& asked);

// Warns of asked-for frames outside the file (the reader clamps them, so they
// repeat its first or last frame), and refuses with UsageError a request of
// more than 100 times the file's frames unless force is set.
void checkFrameRange(const Picture& picture, const FrameList& frames, bool force,
                     const WarningSink& warnings);

}  // namespace Caldric::Render
