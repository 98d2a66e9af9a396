#include "SnapshotStore.h"

#include <new>

namespace gif {

namespace {

// All snapshots together stay within the budget, and a state larger than the
// share gets none.
constexpr int64_t kSnapshotBudget = 64 * 1024 * 1024;
constexpr int64_t kSnapshotShare = kSnapshotBudget / 16;

}  // namespace

// Snapshots at even intervals, as many as the budget holds; taken only once
// frames are asked for out of order, so reading in order, or one frame cold,
// pays nothing.
void SnapshotStore::start(int imageCount, int64_t stateBytes) {
  snapshots_.resize(size_t(imageCount));
  stateBytes_ = stateBytes;
  if (imageCount < 3 || stateBytes == 0 || stateBytes > kSnapshotShare) return;
  const int64_t count = kSnapshotBudget / stateBytes;
  interval_ = int((imageCount + count - 1) / count);
}

// Frame t is images 0 to t composited in order, however it is reached. The
// images are replayed from the nearest point that does not depend on what was
// composited before it: the frame on the canvas when the target lies ahead,
// a snapshot, an image that replaces the whole canvas, or image 0 on the
// canvas as construction began it. Moving on by one frame composites one
// image.
void SnapshotStore::bringTo(Compositor& compositor, const std::vector<ImageRecord>& images,
                            int& current, int target) {
  noteRequest(current, target);
  for (;;) {
    const int from = replayStart(compositor, current, target);
    const bool onward = from > 0 && from == current + 1;
    const bool fromSnapshot = !onward && from > 0 && snapshots_[size_t(from - 1)];
    if (from == 0) {
      compositor.reset();
    } else if (fromSnapshot) {
      compositor.restoreState(snapshots_[size_t(from - 1)].get());
    } else if (!onward) {
      compositor.forgetPending();  // the image replaces everything it would act on
    }
    compositor.composite(from);
    current = from;
    // A damaged image placed over the whole canvas may not reach every pixel:
    // then what lay under it shows, and the replay starts again further back.
    if (from > 0 && !onward && !fromSnapshot && images[size_t(from)].fallsShort) {
      current = -1;
      continue;
    }
    snapshotIfDue(compositor, from);
    for (int i = from + 1; i <= target; ++i) {
      compositor.composite(i);
      current = i;
      snapshotIfDue(compositor, i);
    }
    return;
  }
}

// Reading in order, or one jump ahead from a fresh reader (a cold read of one
// frame), takes no snapshots: none would be used. A frame behind the canvas,
// or a second jump ahead, says the frames are reached out of order.
void SnapshotStore::noteRequest(int current, int target) {
  if (target < current) outOfOrder_ = true;
  if (target > current + 1 && ++jumpsAhead_ > 1) outOfOrder_ = true;
}

// The first image to composite on the way to target.
int SnapshotStore::replayStart(const Compositor& compositor, int current, int target) const {
  const int onward = current < target ? current + 1 : -1;
  for (int image = target; image > 0 && image > onward; --image)
    if (snapshots_[size_t(image - 1)] || compositor.replacesCanvas(image)) return image;
  return onward > 0 ? onward : 0;
}

// Snapshots are taken of states known to be sound, never of one a replay is
// about to start again from, and only where they save a replay. Without the
// memory there is no snapshot; replays are longer then.
void SnapshotStore::snapshotIfDue(const Compositor& compositor, int image) {
  if (!outOfOrder_ || interval_ == 0 || (image + 1) % interval_ != 0) return;
  if (image + 1 >= int(snapshots_.size()) || snapshots_[size_t(image)]) return;
  // No replay would start from it when the next image replaces the canvas.
  if (compositor.replacesCanvas(image + 1)) return;
  std::unique_ptr<uint8_t[]> snapshot(new (std::nothrow) uint8_t[size_t(stateBytes_)]);
  if (!snapshot) return;
  compositor.saveState(snapshot.get());
  snapshots_[size_t(image)] = std::move(snapshot);
}

}  // namespace gif
