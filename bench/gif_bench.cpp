// Side-by-side GIF decoding benchmarks: our gifReader through the host
// library against giflib, stb_image and Wuffs on the same files, plus the bare
// palette-and-conversion loop. See bench/README.md.
//
//   gif_bench --inputs=DIR [benchmark flags]   time every pipeline on DIR/*.gif
//   gif_bench --check --inputs=DIR             compare the pipelines' rows
//   gif_bench --once=PIPELINE FILE [TIMES]     one pipeline once (or TIMES), for a profiler
//
// PIPELINE: ours, ours_decode, giflib, giflib_decode, stb or wuffs (when built with it). Peak
// memory is measured by gif_bench_memory, a separate program. CALDRIC_BENCH_COMPOSITING=indexed or
// standard opens our reader with that compositing hint; unset, its default model.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Caldric/Image/Read.h"
#include "Pipelines.h"

using namespace Caldric::Image;

namespace {

// The inputs bench/make-inputs writes, in the order the table shows them.
const char* const kInputs[] = {"still-4k", "still-1080i", "pan-800x600", "screencast",
                               "two-colour"};

struct Input {
  std::string name;
  std::string file;
  bench::Shape shape;
};

void setCounters(benchmark::State& state, const bench::Shape& shape) {
  const double megapixels = double(shape.framePixels()) * 1e-6;
  state.counters["Mpx"] = megapixels;
  state.counters["Mpx/s"] =
      benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames"] = shape.frames;
}

void registerBenchmarks(const Input& in) {
  auto add = [&](const std::string& path, auto body) {
    benchmark::RegisterBenchmark((path + "/" + in.name).c_str(),
                                 [in, body](benchmark::State& state) {
                                   try {
                                     body(state, in);
                                   } catch (const std::exception& e) {
                                     state.SkipWithError(e.what());
                                     return;
                                   }
                                   setCounters(state, in.shape);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        // Besides mean, median and spread: the fastest repetition, the least
        // disturbed one on a shared machine.
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  };

  add("ours", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runOurs(in.file, true);
  });
  add("ours_mt4", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runOurs(in.file, true, 4);
  });
  add("giflib", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runGiflib(in.file, true);
  });
  add("stb", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runStb(in.file);
  });
  if (bench::haveWuffs())
    add("wuffs", [](benchmark::State& state, const Input& in) {
      for (auto _ : state) bench::runWuffs(in.file);
    });
  // fillRow alone on a canvas already prepared, as many times as there are
  // frames, against the same amount of bare lookup and conversion.
  add("ours_fillrow", [](benchmark::State& state, const Input& in) {
    Read read(in.file, bench::oursOptions());
    read.prepareFrame(read.lastFrame());
    Row row(read.width(), ChannelSet::rgba());
    for (auto _ : state)
      for (int frame = 0; frame < in.shape.frames; ++frame)
        for (int y = 0; y < read.height(); ++y) read.fillRow(y, ChannelSet::rgba(), row);
  });
  add("limit", [](benchmark::State& state, const Input& in) {
    const bench::DecodedCanvas canvas = bench::decodeCanvas(in.file);
    Row row(canvas.width, ChannelSet::rgba());
    for (auto _ : state) bench::runLimit(canvas, in.shape.frames, row);
  });
  add("ours_decode", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runOurs(in.file, false);
  });
  add("giflib_decode", [](benchmark::State& state, const Input& in) {
    for (auto _ : state) bench::runGiflib(in.file, false);
  });
}

std::vector<Input> findInputs(const std::string& dir) {
  std::vector<Input> inputs;
  for (const char* name : kInputs) {
    const std::string file = dir + "/" + name + ".gif";
    if (!std::ifstream(file)) {
      std::cerr << "gif_bench: " << file << " is missing (run bench/make-inputs)\n";
      continue;
    }
    inputs.push_back({name, file, bench::shapeOf(file)});
  }
  return inputs;
}

// ---------------------------------------------------------------------------
// --check: every pipeline must deliver the same floats, or the comparison
// would not be like for like.

using Frames = std::vector<std::vector<float>>;  // per frame, all rows, 4 channels

bench::FrameSink collect(Frames& frames) {
  return [&frames](int frame, const Row& row, int) {
    if (size_t(frame) >= frames.size()) frames.resize(size_t(frame) + 1);
    for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
      frames[size_t(frame)].insert(frames[size_t(frame)].end(), row[z], row[z] + row.width());
  };
}

int64_t differences(const Frames& a, const Frames& b) {
  if (a.size() != b.size()) return -1;
  int64_t count = 0;
  for (size_t f = 0; f < a.size(); ++f) {
    if (a[f].size() != b[f].size()) return -1;
    for (size_t i = 0; i < a[f].size(); ++i) count += a[f][i] != b[f][i];
  }
  return count;
}

int check(const std::vector<Input>& inputs) {
  int failures = 0;
  for (const Input& in : inputs) {
    Frames ours, giflib, stb;
    bench::runOurs(in.file, true, 1, collect(ours));
    bench::runGiflib(in.file, true, collect(giflib));
    bench::runStb(in.file, collect(stb));
    const int64_t oursOff = differences(ours, giflib), stbOff = differences(stb, giflib);
    std::printf("%-12s %4zu frames  ours vs giflib: %lld samples differ  stb vs giflib: %lld",
                in.name.c_str(), giflib.size(), (long long)oursOff, (long long)stbOff);
    failures += oursOff != 0 || stbOff != 0;
    if (bench::haveWuffs()) {
      Frames wuffs;
      bench::runWuffs(in.file, collect(wuffs));
      const int64_t wuffsOff = differences(wuffs, giflib);
      std::printf("  wuffs vs giflib: %lld", (long long)wuffsOff);
      failures += wuffsOff != 0;
    }
    std::printf("\n");
  }
  return failures ? 1 : 0;
}

bool takeFlag(int& argc, char** argv, const char* name, std::string& value) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) != 0) continue;
    const char next = argv[i][length];
    if (next != '=' && next != '\0') continue;  // another flag with this prefix
    value = next == '=' ? argv[i] + length + 1 : "1";
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "bench-inputs", value, pipeline;
  takeFlag(argc, argv, "--inputs", dir);
  try {
    if (takeFlag(argc, argv, "--once", pipeline)) {
      const int times = argc == 3 ? std::atoi(argv[2]) : 1;
      for (int i = 0; i < times; ++i) {
        if (argc < 2 || argc > 3 || !bench::runByName(pipeline, argv[1])) {
          std::cerr << "usage: gif_bench --once=PIPELINE FILE [TIMES]\n";
          return 2;
        }
      }
      return 0;
    }
    const bool checking = takeFlag(argc, argv, "--check", value);
    benchmark::Initialize(&argc, argv);  // answers --help itself
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    const std::vector<Input> inputs = findInputs(dir);
    if (inputs.empty()) return 1;
    if (checking) return check(inputs);

    for (const Input& in : inputs) registerBenchmarks(in);
    benchmark::AddCustomContext("inputs", dir);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& e) {
    std::cerr << "gif_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
