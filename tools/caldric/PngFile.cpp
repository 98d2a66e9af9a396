#include "PngFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "Failure.h"

namespace caldric {

// libpng reports errors by longjmp. Every function below that calls setjmp
// keeps no object with a destructor alive across it, and turns the jump into
// an exception only after setjmp has returned.
struct PngFile::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "libpng failed";
};

namespace {

void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<char*>(png_get_error_ptr(png));
  std::strncpy(state, message, 255);
  state[255] = '\0';
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng says only "Write Error" when the stream refuses bytes; the stream
// knows why (a full disk, a file-size limit).
FileError failureOf(AtomicFile& file, const char* message) {
  if (std::ferror(file.stream()))
    return FileError(file.path(), std::string("cannot write: ") + std::strerror(errno));
  return FileError(file.path(), message);
}

}  // namespace

PngFile::PngFile(AtomicFile& file, int width, int height, bool alpha)
    : file_(file), state_(new State) {
  state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_->message, onError, onWarning);
  if (state_->png) state_->info = png_create_info_struct(state_->png);
  if (!state_->png || !state_->info) {
    png_destroy_write_struct(&state_->png, &state_->info);
    delete state_;
    throw FileError(file.path(), "libpng could not start");
  }
  bool failed = false;
  if (setjmp(png_jmpbuf(state_->png))) {
    failed = true;
  } else {
    // Pictures wider or higher than libpng's default limit of a million are
    // still valid PNG files.
    png_set_user_limits(state_->png, 0x7fffffff, 0x7fffffff);
    png_init_io(state_->png, file.stream());
    png_set_IHDR(state_->png, state_->info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state_->png, state_->info);
  }
  if (failed) {
    const std::string message = state_->message;
    png_destroy_write_struct(&state_->png, &state_->info);
    delete state_;
    throw FileError(file.path(), message);
  }
}

PngFile::~PngFile() {
  png_destroy_write_struct(&state_->png, &state_->info);
  delete state_;
}

void PngFile::writeRow(const uint8_t* row) {
  if (setjmp(png_jmpbuf(state_->png))) throw failureOf(file_, state_->message);
  png_write_row(state_->png, row);
}

void PngFile::finish() {
  if (setjmp(png_jmpbuf(state_->png))) throw failureOf(file_, state_->message);
  png_write_end(state_->png, state_->info);
}

}  // namespace caldric
