/* Runs the README's two examples on the generated scene, and checks that each blurs it. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../common.h"

/* Draws one stereo pair, gives it to both examples and exits with success only if each result
   differs from the sharp left picture. NextFrames and Show work together through previewBlurred:
   once Show has seen a changed frame, NextFrames returns 0. */
int32_t RefocusShot(const CaliBlob* calibration, const ImageRecord* left, const ImageRecord* right,
                    const FocusParam* focus, const ImageRecord* out);
int32_t RunPreview(const CaliBlob* calibration, const CameraImageInfo* sizes);

enum { kWidth = 640, kHeight = 480, kMostFrames = 3000 };

static ImageRecord sharp, second, shown;
static int previewBlurred;

/* Compares brightness only, as one run of 640 * 480 = 307200 bytes, which takes the rows to lie
   kWidth bytes apart. */
static int IsBlurred(const ImageRecord* picture) {
  return memcmp(picture->plane[0], sharp.plane[0], kWidth * kHeight) != 0;
}

int NextFrames(ImageRecord* left, ImageRecord* right) {
  static int frames;
  nanosleep(&(struct timespec){.tv_nsec = 10000000}, NULL);
  /* The copy below shares the planes of `shown`, so a frame blurred in place must be drawn afresh
     here. */
  DrawScene(&shown, kLeftCamera, 0);
  *left = shown;
  *right = second;
  return !previewBlurred && ++frames < kMostFrames;
}

void Show(const ImageRecord* frame, int32_t status) {
  Check("Rendering a frame", status);
  previewBlurred = IsBlurred(frame);
}

int main(void) {
  sharp = NewPicture(kWidth, kHeight);
  second = NewPicture(kWidth, kHeight);
  shown = NewPicture(kWidth, kHeight);
  DrawScene(&sharp, kLeftCamera, 0);
  DrawScene(&second, kRightCamera, 0);
  const CaliBlob calibration = IdealCalibration(kWidth, kHeight);
  const CameraImageInfo sizes = {kWidth, kHeight, kWidth, kHeight};
  const FocusParam focus = {kWidth / 2, kHeight / 2, 50};

  Check("The still example", RefocusShot(&calibration, &sharp, &second, &focus, &shown));
  /* Must be read before the preview runs, because NextFrames draws over `shown`. */
  const int stillBlurred = IsBlurred(&shown);
  Check("The preview example", RunPreview(&calibration, &sizes));
  return stillBlurred && previewBlurred ? EXIT_SUCCESS : EXIT_FAILURE;
}
