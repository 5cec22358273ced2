/* What the examples need besides the library: picture files, and stand-ins for a phone's cameras.
 * Every routine ends the program with a message when it fails. */
#ifndef NIMBREL_EXAMPLES_COMMON_H_
#define NIMBREL_EXAMPLES_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#include "korvane_nimbrel_front.h"

/* A status in words. */
const char* StatusText(int32_t status);

/* Ends the program, saying what went wrong, unless the status is NIMBREL_OK. */
void Check(const char* what, int32_t status);

void* Allocate(size_t size);

/* Pictures are NV21 with even sides, as a camera delivers them. Release them with FreePicture. */
ImageRecord NewPicture(int width, int height);
ImageRecord ReadPicture(const char* path);
void FreePicture(ImageRecord* picture);

/* Fills a picture from rows of R, G, B bytes that lie `pitch` bytes apart. */
void FillFromRgb(const ImageRecord* picture, const uint8_t* rgb, int pitch);

/* Writes an NV21 or GRAY picture as PNG. */
void WritePicture(const char* path, const ImageRecord* picture);

/* The blobs below live in static memory, until the next of these two calls. */
CaliBlob ReadCalibration(const char* path);
/* Two equal, parallel cameras without distortion: right for any pair that is already rectified. */
CaliBlob IdealCalibration(int width, int height);

typedef enum { kLeftCamera, kRightCamera } Camera;

/* A ball before a hedge, a wall and strings of small lights. The ball's centre lies `sway` picture
 * widths to the right of the middle. */
void DrawScene(const ImageRecord* picture, Camera camera, double sway);

#endif /* NIMBREL_EXAMPLES_COMMON_H_ */
