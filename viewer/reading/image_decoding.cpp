// stb_image's decoder, compiled here for TGA and BMP only (PNG and JPEG go to libpng and
// libjpeg: see library_decoding.h), with its own size limit. Its code is not the viewer's, so it is built
// without the viewer's warnings.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>
