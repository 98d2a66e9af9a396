// gif_bench_memory PIPELINE FILE: runs one pipeline once over a file and
// prints, as one JSON line, the most heap it held at once over what the
// process held before it started, with the resident-set high-water mark as a
// second opinion.
//
// The heap is counted exactly: this program puts its own malloc family in
// front of the C library's (every allocation of the host, the plug-in, giflib
// and stb_image goes through it) and keeps a running total of the usable
// bytes of every live block. The resident set is what the kernel reports; it
// also counts stack and first-touched pages, and a kernel that reclaims cold
// pages in the background can make it move by a few hundred KiB either way.
//
// A separate program, so the counting never touches the timed benchmarks.

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "Caldric/Image/LUT.h"
#include "Caldric/Image/Plugins.h"
#include "Pipelines.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void count(int64_t delta) {
  const int64_t now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using AlignFn = int (*)(void**, size_t, size_t);
using AlignedAllocFn = void* (*)(size_t, size_t);

MallocFn realMalloc;
FreeFn realFree;
CallocFn realCalloc;
ReallocFn realRealloc;
AlignFn realPosixMemalign;
AlignedAllocFn realAlignedAlloc;

// dlsym allocates with calloc before calloc is known: those few bytes come
// from here and are never freed to the C library.
alignas(16) char bootstrap[8192];
size_t bootstrapUsed = 0;
bool resolving = false;

bool fromBootstrap(void* p) {
  return p >= static_cast<void*>(bootstrap) && p < static_cast<void*>(bootstrap + sizeof bootstrap);
}

void resolve() {
  if (realMalloc || resolving) return;
  resolving = true;
  realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
  realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
  realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
  realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  realPosixMemalign = reinterpret_cast<AlignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
  realAlignedAlloc = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
  resolving = false;
}

void* counted(void* p) {
  if (p) count(int64_t(malloc_usable_size(p)));
  return p;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  resolve();
  return counted(realMalloc(size));
}

void free(void* p) {
  if (!p || fromBootstrap(p)) return;
  resolve();
  count(-int64_t(malloc_usable_size(p)));
  realFree(p);
}

void* calloc(size_t n, size_t size) {
  if (!realCalloc) {
    if (resolving) {
      const size_t bytes = (n * size + 15) & ~size_t(15);
      if (bootstrapUsed + bytes > sizeof bootstrap) return nullptr;
      void* p = bootstrap + bootstrapUsed;
      bootstrapUsed += bytes;
      return p;  // static storage: already zero
    }
    resolve();
  }
  return counted(realCalloc(n, size));
}

void* realloc(void* p, size_t size) {
  resolve();
  if (fromBootstrap(p)) {
    void* q = malloc(size);
    if (q) std::memcpy(q, p, size);
    return q;
  }
  const int64_t before = p ? int64_t(malloc_usable_size(p)) : 0;
  void* q = realRealloc(p, size);
  if (q || size == 0) count(-before);
  return counted(q);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  resolve();
  const int result = realPosixMemalign(out, alignment, size);
  if (result == 0) counted(*out);
  return result;
}

void* aligned_alloc(size_t alignment, size_t size) {
  resolve();
  return counted(realAlignedAlloc(alignment, size));
}

}  // extern "C"

namespace {

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0) return std::stol(line.substr(length + 1));
  return -1;
}

// Resets the kernel's resident high-water mark to the current resident set.
bool resetHighWaterMark() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return bool(clear);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gif_bench_memory PIPELINE FILE (ours, giflib, stb, ...)\n";
    return 2;
  }
  const std::string path = argv[1], file = argv[2];
  try {
    Caldric::Image::Plugins::load();
    Caldric::Image::LUT::get(Caldric::Image::Lut::srgb);

    const int64_t heapBefore = liveBytes.load();
    peakBytes.store(heapBefore);
    const long rssBefore = statusKiB("VmRSS:");
    const bool reset = resetHighWaterMark();

    if (!bench::runByName(path, file)) {
      std::cerr << "gif_bench_memory: no pipeline " << path << "\n";
      return 2;
    }

    const int64_t heapPeak = peakBytes.load() - heapBefore;
    const long rssPeak = statusKiB("VmHWM:") - rssBefore;
    // Read after the run, so that its allocations do not warm the heap first.
    const bench::Shape shape = bench::shapeOf(file);
    std::printf(
        "{\"path\": \"%s\", \"file\": \"%s\", \"frames\": %d, \"canvas_bytes\": %lld, "
        "\"heap_peak_bytes\": %lld, \"rss_peak_kib\": %ld, \"rss_reset\": %s}\n",
        path.c_str(), file.c_str(), shape.frames, (long long)(int64_t(shape.width) * shape.height),
        (long long)heapPeak, reset ? rssPeak : -1L, reset ? "true" : "false");
  } catch (const std::exception& e) {
    std::cerr << "gif_bench_memory: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
