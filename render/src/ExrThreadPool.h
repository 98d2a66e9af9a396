#pragma once

// ExrThreadPool: the workers OpenEXR compresses with. OpenEXR's own pool
// cannot survive a thread the system refuses while it starts them (a process
// limit, a full container): the process is ended from inside OpenEXR. This
// pool starts the threads it can, runs tasks on them, or on the calling thread
// when none started, and never throws for a thread.

namespace Caldric::Render {

// Makes the pool OpenEXR's for the whole process, once; later calls do
// nothing. OpenEXR's thread count (Imf::setGlobalThreadCount) then sets this
// pool's.
void useExrThreadPool();

}  // namespace Caldric::Render
