/*
 * Turns image files into NV21 pictures and back, and supplies calibration blobs from a file or
 * from a picture size. Reading allocates a picture and fills it from decoded RGB; writing expands
 * it to RGB again, or passes a grey one straight to the encoder. Detected failures print to stderr
 * and end the process, so callers get no error results to handle. Both calibration functions
 * return a view of one static buffer, so a later call to either overwrites the bytes of an earlier
 * blob.
 */
#include "common.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Fail(const char* what, const char* why) {
  fprintf(stderr, "%s: %s\n", what, why);
  exit(EXIT_FAILURE);
}

const char* StatusText(int32_t status) {
  switch (status) {
    case NIMBREL_OK:
      return "done";
    case NIMBREL_INVALID_ARGUMENT:
      return "a picture, the calibration or another argument is malformed";
    case NIMBREL_UNSUPPORTED:
      return "a format or size is not supported (a calibration has 512 or 2048 bytes)";
    case NIMBREL_NO_MEMORY:
      return "out of memory";
    case NIMBREL_BAD_STATE:
      return "no usable depth (are the pictures too small, flat, identical or unrelated?)";
    case NIMBREL_NOT_RECTIFIED:
      return "the two frames cannot be brought into line";
    case NIMBREL_COVERED:
      return "a camera is covered, or the scene is too dark";
    case NIMBREL_FLAT_SCENE:
      return "everything is at about the same distance";
    default:
      return "failed for an unknown reason";
  }
}

void Check(const char* what, int32_t status) {
  if (status != NIMBREL_OK) Fail(what, StatusText(status));
}

void* Allocate(size_t size) {
  void* memory = malloc(size);
  if (!memory) Check("Allocating", NIMBREL_NO_MEMORY);
  return memory;
}

/* Both planes share one block, chroma straight after luma: 4 x 4 takes 16 + 8 bytes. Width and
   height must be even for the halved chroma to fit. */
ImageRecord NewPicture(int width, int height) {
  const size_t lumaSize = (size_t)width * height;
  uint8_t* memory = Allocate(lumaSize * 3 / 2);
  return (ImageRecord){
      TD_COLOR_FMT_NV21, width, height, {memory, memory + lumaSize}, {width, width}};
}

/* Frees both planes, since plane[1] points into the block that starts at plane[0]. */
void FreePicture(ImageRecord* picture) { free(picture->plane[0]); }

/* Clamps before the conversion, which truncates; adding 0.5 thus rounds to nearest: 84.97 gives
   85. */
static uint8_t ToByte(double value) { return value < 0 ? 0 : value > 255 ? 255 : value + 0.5; }

static uint8_t* LumaAt(const ImageRecord* picture, int x, int y) {
  return picture->plane[0] + (size_t)y * picture->pitch[0] + x;
}

/* One V, U pair serves a 2 x 2 block, so x is rounded down to even: (5, 3) gives byte 4 of chroma
   row 1. */
static uint8_t* ChromaAt(const ImageRecord* picture, int x, int y) {
  return picture->plane[1] + (size_t)(y / 2) * picture->pitch[1] + x / 2 * 2;
}

void FillFromRgb(const ImageRecord* picture, const uint8_t* rgb, int pitch) {
  for (int y = 0; y < picture->height; y += 2) {
    for (int x = 0; x < picture->width; x += 2) {
      double v = 128, u = 128;
      /* Walks the block row by row: i = 2 is the left pixel of the lower row. */
      for (int i = 0; i < 4; ++i) {
        const uint8_t* pixel = rgb + (size_t)(y + i / 2) * pitch + 3 * (x + i % 2);
        const double luma = 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
        *LumaAt(picture, x + i % 2, y + i / 2) = ToByte(luma);
        /* Each pixel adds a quarter of its colour difference, which averages the block. Pure red
           has luma 76.245, so v reaches 255.5 and is clamped to 255. */
        v += (pixel[0] - luma) / 1.402 / 4;
        u += (pixel[2] - luma) / 1.772 / 4;
      }
      ChromaAt(picture, x, y)[0] = ToByte(v);
      ChromaAt(picture, x, y)[1] = ToByte(u);
    }
  }
}

ImageRecord ReadPicture(const char* path) {
  int width, height, channels;
  uint8_t* rgb = stbi_load(path, &width, &height, &channels, 3);
  if (!rgb) Fail(path, stbi_failure_reason());
  const ImageRecord picture = NewPicture(width & ~1, height & ~1);
  /* The pitch keeps the decoded width, even if odd: at 641 pixels, rows are 1923 bytes apart and
     the last column is skipped. */
  FillFromRgb(&picture, rgb, 3 * width);
  stbi_image_free(rgb);
  return picture;
}

static uint8_t* ToRgb(const ImageRecord* picture) {
  uint8_t* rgb = Allocate((size_t)3 * picture->width * picture->height);
  uint8_t* next = rgb;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const int luma = *LumaAt(picture, x, y);
      const int v = ChromaAt(picture, x, y)[0] - 128;
      const int u = ChromaAt(picture, x, y)[1] - 128;
      *next++ = ToByte(luma + 1.402 * v);
      *next++ = ToByte(luma - 0.714 * v - 0.344 * u);
      *next++ = ToByte(luma + 1.772 * u);
    }
  }
  return rgb;
}

void WritePicture(const char* path, const ImageRecord* picture) {
  const int width = picture->width, height = picture->height;
  uint8_t* rgb = picture->format == TD_COLOR_FMT_GRAY ? NULL : ToRgb(picture);
  const int written =
      rgb ? stbi_write_png(path, width, height, 3, rgb, 3 * width)
          : stbi_write_png(path, width, height, 1, picture->plane[0], picture->pitch[0]);
  if (!written) Fail(path, "cannot be written");
  /* For a grey picture this is free(NULL), which does nothing. */
  free(rgb);
}

static uint8_t blobBytes[4096]; /* More than any blob, so that the library sees an overlong file. */

CaliBlob ReadCalibration(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) Fail(path, "cannot be read");
  const CaliBlob blob = {blobBytes, (int32_t)fread(blobBytes, 1, sizeof blobBytes, file)};
  fclose(file);
  return blob;
}

/* The short form of the blob, as docs/formats.md describes ideal lenses. Zero curves must go with
 * it: see refocus_still.c. */
CaliBlob IdealCalibration(int width, int height) {
  const float focalLength = width > height ? width : height;
  const float camera[10] = {focalLength,   focalLength,          width / 2.0f,
                            height / 2.0f, [8] = 100.0f * width, [9] = 100.0f * height};
  /* 128 floats make the 512 bytes of the shorter accepted size; entries not set stay zero. */
  float values[128] = {[31] = 1 /* The version. */};
  memcpy(values, camera, sizeof camera);
  /* The second camera gets the same ten values, directly after the first. */
  memcpy(values + 10, camera, sizeof camera);
  memcpy(blobBytes, values, sizeof values);
  return (CaliBlob){blobBytes, sizeof values};
}
