/* The generated scene. Positions are in picture widths from the centre, with y running down. */
#include <math.h>
#include <stdlib.h>

#include "common.h"

/* Renders a synthetic stereo view pixel by pixel, asking the layers from front to back: ball,
   hedge, wall. Ball and Hedge return 0 where they do not cover the point, and Wall covers whatever
   is left. Each layer is sampled at its own sideways shift for the right camera, which gives the
   pair its depth. The colours come from a hash of the position, so both views show the same
   texture. */
typedef struct {
  double r, g, b;
} Colour;

/* How far each layer moves between the two cameras. */
static const double kBallShift = 0.034, kHedgeShift = 0.018, kWallShift = 0.004;

/* A value in 0..1 for every cell of the unit grid. */
static double Cell(double x, double y) {
  /* floor keeps -0.5 and 0.5 in different cells, where a plain cast would put both in cell 0.
     Going through int lets negative cells wrap into unsigned values. */
  uint32_t hash = (uint32_t)(int)floor(x) * 0x9E3779B1u + (uint32_t)(int)floor(y) * 0x85EBCA77u;
  hash = (hash ^ hash >> 15) * 0x2C1B3C6Du;
  /* The shift leaves 24 bits, so the result stays below 1. Wall relies on that when it picks one
     of three bulbs by 3 * Cell. */
  return ((hash ^ hash >> 13) * 0x297A2D39u >> 8) / 16777216.0;
}

static double Fraction(double value) { return value - floor(value); }

/* Depth can only be measured on a surface that has some texture. */
static Colour Shaded(Colour colour, double light, double x, double y) {
  light *= 0.8 + 0.2 * Cell(x * 130, y * 130) + 0.2 * Cell(x * 370, y * 370);
  return (Colour){colour.r * light, colour.g * light, colour.b * light};
}

static int Ball(double x, double y, Colour* colour) {
  static const Colour kStripes[] = {{225, 70, 50}, {225, 210, 185}, {30, 130, 200}, {230, 175, 40}};
  const double radius = 0.21, depth = radius * radius - x * x - y * y;
  if (depth < 0) return 0;
  const double z = sqrt(depth);
  /* The + 20 keeps `around` positive, between about 12 and 28, so the stripe index cannot be
     negative. Within the ball |y - 0.3 * x| reaches 0.2193 at most, so dividing by 0.22 keeps asin
     in its domain. */
  const double around = 5 * atan2(x + 0.3 * y, z + 0.05) + 20,
               down = 7 * asin((y - 0.3 * x) / 0.22);
  const double light =
      0.55 + (0.3 * z - 0.15 * x - 0.2 * y) / radius + 0.15 * Cell(3 * around, 2 * down);
  *colour = Shaded(kStripes[(int)around % 4], light, x, y);
  return 1;
}

static int Hedge(double x, double y, Colour* colour) {
  if (y < 0.2 + 0.02 * sin(14 * x) + 0.006 * sin(71 * x)) return 0;
  *colour = Shaded((Colour){70, 135, 60}, 0.35 + 0.75 * Cell(50 * (x + y), 50 * (x - y)), x, y);
  return 1;
}

static Colour Wall(double x, double y) {
  static const Colour kBulbs[] = {{255, 255, 245}, {255, 253, 255}, {252, 255, 255}};
  /* Only the nearest bulb column can hold this point: x = 0.1 gives round(1.3) = 1, a bulb at
     1/13. */
  const double bulb = round(x * 13), bulbX = bulb / 13;
  for (int string = 0; string < 2; ++string) {
    const double bulbY = -0.25 + 0.19 * string - 0.35 * pow(bulbX - 0.25 * string + 0.1, 2);
    if (hypot(x - bulbX, y - bulbY) < 0.0055) return kBulbs[(int)(3 * Cell(bulb, string))];
  }
  const double row = y * 36, column = x * 15 + Cell(row, 0);
  if (Fraction(row) < 0.12 || Fraction(column) < 0.05) return Shaded((Colour){30, 30, 45}, 1, x, y);
  return Shaded((Colour){95, 65, 85}, 0.5 + 0.7 * Cell(column, row), x, y);
}

void DrawScene(const ImageRecord* picture, Camera camera, double sway) {
  const int width = picture->width, height = picture->height;
  const double shift = camera == kRightCamera;
  uint8_t* rgb = Allocate((size_t)3 * width * height);
  uint8_t* next = rgb;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      /* Both axes are divided by the width, so the ball stays round in any picture shape. */
      const double x = (column - width / 2.0) / width, y = (row - height / 2.0) / width;
      Colour colour;
      if (!Ball(x - sway + shift * kBallShift, y - 0.06, &colour) &&
          !Hedge(x + shift * kHedgeShift, y, &colour)) {
        colour = Wall(x + shift * kWallShift, y);
      }
      *next++ = fmin(colour.r, 255);
      *next++ = fmin(colour.g, 255);
      *next++ = fmin(colour.b, 255);
    }
  }
  FillFromRgb(picture, rgb, 3 * width);
  free(rgb);
}
