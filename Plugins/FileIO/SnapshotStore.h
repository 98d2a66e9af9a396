// SnapshotStore: states of the composited canvas, kept so that reaching a
// frame out of order replays a few images rather than the whole file.
//
// It owns the snapshots (taken through the Compositor interface at even
// intervals of images, all within a budget, and only once frames are asked
// for out of order: a frame behind the canvas, or a second jump ahead) and
// the replay: which image to start from to
// reach a frame, and compositing the images up to it.

#pragma once

#include <memory>
#include <vector>

#include "Compositor.h"

namespace gif {

class SnapshotStore {
 public:
  // Once indexing is over: imageCount images, states of stateBytes each.
  void start(int imageCount, int64_t stateBytes);

  // Brings the compositor from frame current (-1: unknown) to target,
  // keeping current at the image composited last.
  void bringTo(Compositor& compositor, const std::vector<ImageRecord>& images, int& current,
               int target);

 private:
  void noteRequest(int current, int target);
  int replayStart(const Compositor& compositor, int current, int target) const;
  void snapshotIfDue(const Compositor& compositor, int image);

  // Per image i, the state the next image is drawn on, or null.
  std::vector<std::unique_ptr<uint8_t[]>> snapshots_;
  int64_t stateBytes_ = 0;
  int interval_ = 0;         // images between snapshots; 0 takes none
  int jumpsAhead_ = 0;       // requests past the frame after the canvas's
  bool outOfOrder_ = false;  // frames are asked for out of order: snapshots pay off
};

}  // namespace gif
