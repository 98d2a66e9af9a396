// A program of someone else's, built against an installed CaldricImage
// through pkg-config alone: opens a file through Read and prints its size.

#include <Caldric/Image/Read.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    Caldric::Image::Read read(argv[1]);
    std::printf("%s: %s, %d x %d\n", argv[1], read.format().c_str(), read.width(), read.height());
    return 0;
  } catch (const Caldric::Image::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
