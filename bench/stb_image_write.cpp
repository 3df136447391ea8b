// The image encoder of Debian's libstb-dev, built once for the benchmarks that write textures.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
