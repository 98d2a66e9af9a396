// A program of someone else's, built against an installed SDK: renders
// frames of a file through the render library, as the README shows.
//   render-consumer FILE PATTERN FRAMES

#include <Caldric/Render/Render.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) return std::fprintf(stderr, "usage: %s FILE PATTERN FRAMES\n", argv[0]), 2;
  Caldric::Render::RenderJob job;
  job.input.name = argv[1];
  job.pattern = argv[2];  // e.g. "out/{stem}.####.png"
  job.frames = Caldric::Render::FrameList::parse(argv[3]);
  job.threads = Caldric::Render::defaultThreads();
  job.warnings = [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); };
  try {
    const Caldric::Render::RenderResult result = Caldric::Render::render(job);
    std::printf("%lld frames, %zu files\n", static_cast<long long>(result.frames),
                result.files.size());
    return 0;
  } catch (const std::exception& e) {  // Caldric::Render::Failure, Caldric::Image::Error
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
