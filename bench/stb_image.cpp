// stb_image's implementation, compiled here with the benchmark's flags as its
// users compile it into their own programs (GIF only).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
