/* Refocuses a generated moving scene frame by frame, and writes the result as refocused.y4m into
 * the current folder. Halfway through, the focus moves from the ball to the wall. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "common.h"
#include "korvane_nimbrel_front.h"

enum { kWidth = 960, kHeight = 720, kFramesPerSecond = 30, kFrames = 90 };

/* A Y4M frame is planar: all Y, all U, all V. */
static void WriteFrame(FILE* file, const ImageRecord* frame) {
  fputs("FRAME\n", file);
  for (int y = 0; y < kHeight; ++y) fwrite(frame->plane[0] + y * frame->pitch[0], 1, kWidth, file);
  for (int channel = 1; channel >= 0; --channel) {
    for (int y = 0; y < kHeight / 2; ++y) {
      const uint8_t* pairs = frame->plane[1] + y * frame->pitch[1];
      for (int x = 0; x < kWidth; x += 2) fputc(pairs[x + channel], file);
    }
  }
}

int main(void) {
  const char* path = "refocused.y4m";
  FILE* file = fopen(path, "wb");
  if (!file) {
    perror(path);
    return EXIT_FAILURE;
  }
  fprintf(file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n", kWidth, kHeight,
          kFramesPerSecond);

  PxbkHandle* handle = NULL;
  const CameraImageInfo sizes = {kWidth, kHeight, kWidth, kHeight};
  const CaliBlob blob = IdealCalibration(kWidth, kHeight);
  Check("Starting the library", ZEB_PXBK_Init_Front(&handle));
  Check("Naming the camera sizes", ZEB_PXBK_SetCameraImageInfo_Front(handle, &sizes));
  Check("Installing the calibration", ZEB_PXBK_SetCaliData_Front(handle, &blob));

  BokehRequest request = {0};
  ZEB_PXBK_GetDefaultParam_Front(&request);
  ImageRecord left = NewPicture(kWidth, kHeight), right = NewPicture(kWidth, kHeight);
  for (int frame = 0; frame < kFrames; ++frame) {
    const double sway = 0.05 * sin(frame * 0.07);
    DrawScene(&left, kLeftCamera, sway);
    DrawScene(&right, kRightCamera, sway);
    request.focusX = frame < kFrames / 2 ? kWidth / 2 : kWidth / 6;
    request.focusY = frame < kFrames / 2 ? kHeight / 2 : kHeight / 4;

    /* In place. A frame without usable depth is still a frame: it only stays sharp. */
    const int32_t status = ZEB_PXBK_Process_Front(handle, &left, &right, &left, &request);
    if (status != NIMBREL_OK) fprintf(stderr, "Frame %d: %s\n", frame, StatusText(status));
    WriteFrame(file, &left);
  }

  ZEB_PXBK_Uninit_Front(&handle);
  FreePicture(&left);
  FreePicture(&right);
  if (ferror(file) || fclose(file) != 0) {
    perror(path);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
