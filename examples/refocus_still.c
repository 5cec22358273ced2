/* Measures the depth of a stereo pair and renders the left picture with a shallow depth of field.
 * Writes original.png, depth.png and refocused.png into the current folder. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"
#include "korvane_nimbrel_front.h"

/* Takes a stereo pair from files or from the scene generator through calibration, depth
   measurement and rendering, all on one library handle. Calibrate must come before Measure, and
   Measure before the rendering, which works from the depth block that Measure returns. The block
   belongs to this program, so it outlives the handle and can still be turned into a greyscale map
   at the end. */
static const char kUsage[] =
    "usage: refocus_still [LEFT RIGHT [X Y [LEVEL [CALIBRATION]]]]\n"
    "  LEFT RIGHT   picture files; without them a scene is generated\n"
    "  X Y          the pixel to keep sharp; the centre by default\n"
    "  LEVEL        the blur, from 0 to 100 (the default)\n"
    "  CALIBRATION  the phone's calibration blob; without it the pair must be rectified\n";

static void Calibrate(PxdmHandle* handle, const ImageRecord* left, const ImageRecord* right,
                      const char* path) {
  const CameraImageInfo sizes = {left->width, left->height, right->width, right->height};
  const CaliBlob blob = path ? ReadCalibration(path) : IdealCalibration(left->width, left->height);
  Check("Naming the camera sizes", ZEB_PXDM_SetCameraImageInfo_Front(handle, &sizes));
  Check("Installing the calibration", ZEB_PXDM_SetCaliData_Front(handle, &blob));
  /* The ideal pair has no distortion, so both cameras get the same eleven zeros. A calibration
     read from a file keeps its own. */
  if (!path) {
    const float none[11] = {0};
    Check("Removing the distortion", ZEB_PXDM_SetDistortionCoef_Front(handle, none, none));
  }
}

/* Returns the block that an application would store beside the picture. */
static uint8_t* Measure(PxdmHandle* handle, const ImageRecord* left, const ImageRecord* right,
                        int32_t* size) {
  DisparityRequest request;
  ZEB_PXDM_GetDefaultParam_Front(&request);
  request.fieldOfView = 60;
  request.faceCount = 1; /* Look for faces. */
  Check("Measuring the depth", ZEB_PXDM_CalcDisparityData_Front(handle, left, right, &request));
  /* The size is known only after measuring, and the buffer is allocated from it. The caller frees
     the block and needs the size again for rendering. */
  Check("Sizing the depth block", ZEB_PXDM_GetDisparityDataSize_Front(handle, size));
  uint8_t* block = Allocate(*size);
  Check("Fetching the depth block", ZEB_PXDM_GetDisparityData_Front(handle, block));
  return block;
}

/* An application need not look into the block. This one does, to show the map with the nearest
 * things brightest; docs/formats.md has the layout. */
static void WriteDepth(const char* path, const uint8_t* block) {
  enum { kStart = 1056, kPieces = 50, kPiece = 1024, kGap = 128 };
  struct {
    int32_t width, height, pitch, faceCount;
  } header;
  memcpy(&header, block + kStart, sizeof header);

  uint8_t* map = Allocate((size_t)header.width * header.height);
  for (int y = 0; y < header.height; ++y) {
    /* Offset of the row within the record, as if it had no gaps: 16 header bytes, 20 for each
       face, then the map, whose bottom row comes first. */
    const int row = sizeof header + 20 * header.faceCount + (header.height - 1 - y) * header.pitch;
    for (int x = 0; x < header.width; ++x) {
      /* The first 50 pieces of 1024 bytes are each followed by a 128-byte gap. Offset 2050 lies in
         piece 2, so two gaps precede it and it is read at 1056 + 2050 + 256 = 3362. Past the 50th
         piece the number of gaps stays at 50. */
      const int gaps = (row + x) / kPiece < kPieces ? (row + x) / kPiece : kPieces;
      map[y * header.width + x] = 255 - block[kStart + row + x + gaps * kGap];
    }
  }
  WritePicture(
      path, &(ImageRecord){TD_COLOR_FMT_GRAY, header.width, header.height, {map}, {header.width}});
  free(map);
}

int main(int argc, char** argv) {
  /* argc counts the program's name too: 2 means LEFT without RIGHT, and 4 means X without Y. */
  if (argc == 2 || argc == 4 || argc > 7) {
    fputs(kUsage, stderr);
    return EXIT_FAILURE;
  }
  ImageRecord left = argc > 2 ? ReadPicture(argv[1]) : NewPicture(1920, 1440);
  ImageRecord right = argc > 2 ? ReadPicture(argv[2]) : NewPicture(1920, 1440);
  if (argc == 1) {
    DrawScene(&left, kLeftCamera, 0);
    DrawScene(&right, kRightCamera, 0);
  }
  const FocusParam focus = {.x = argc > 4 ? atoi(argv[3]) : left.width / 2,
                            .y = argc > 4 ? atoi(argv[4]) : left.height / 2,
                            .level = argc > 5 ? atoi(argv[5]) : 100};

  PxdmHandle* handle = NULL;
  Check("Starting the library", ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_MEASURE));
  Calibrate(handle, &left, &right, argc > 6 ? argv[6] : NULL);
  int32_t size = 0;
  uint8_t* block = Measure(handle, &left, &right, &size);
  ImageRecord refocused = NewPicture(left.width, left.height);
  Check("Rendering", ZEB_PXDM_Process_Front(handle, block, size, &left, &focus, &refocused));
  ZEB_PXDM_Uninit_Front(&handle);

  WritePicture("original.png", &left);
  WriteDepth("depth.png", block);
  WritePicture("refocused.png", &refocused);
  free(block);
  FreePicture(&left);
  FreePicture(&right);
  FreePicture(&refocused);
  return EXIT_SUCCESS;
}
