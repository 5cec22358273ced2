// The PNG writer with which the trainer's tests make small data folders.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
