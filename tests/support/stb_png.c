/* The code of the single-header library that reads the portrait of the face tests. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
