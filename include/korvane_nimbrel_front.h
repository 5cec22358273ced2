/* Korvane Nimbrel: shallow depth of field from a phone's two front cameras.
 *
 * There are two families of functions, each with its own handle:
 *
 *   ZEB_PXDM_...  still pictures: measure the depth of a shot once, store it, and render the
 *                 picture as often as wanted with any focus point and blur level;
 *   ZEB_PXBK_...  preview and video: render each frame while depth follows on a worker thread.
 *
 * Unless said otherwise a function returns one of the NIMBREL_ statuses below. Every function
 * returns NIMBREL_INVALID_ARGUMENT for a null handle or a null pointer that it needs, and may
 * return NIMBREL_NO_MEMORY, also for a picture too large for the memory that it needs; the handle
 * stays usable after any failure.
 *
 * The application owns every picture, blob and block that it passes, and the library keeps no
 * pointer to them after the call. One handle serves one thread at a time; different handles are
 * independent. Loading the library starts no thread.
 *
 * docs/formats.md gives the stored formats byte by byte: the calibration blob with the unit and
 * sign of each of its numbers, and the block of depth that the still family writes.
 */
#ifndef KORVANE_NIMBREL_FRONT_H_
#define KORVANE_NIMBREL_FRONT_H_

#include <stdint.h>

#if defined(__GNUC__)
#define NIMBREL_API __attribute__((visibility("default")))
#else
#define NIMBREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ----------------------------------------------------------------------------- */

enum {
  NIMBREL_OK = 0,
  NIMBREL_FAILED = 1,           /* A failure without a more precise code. */
  NIMBREL_INVALID_ARGUMENT = 2, /* A null pointer, a malformed picture or a value out of range. */
  NIMBREL_UNSUPPORTED = 3,      /* A format, size or value that the call does not serve. */
  NIMBREL_NO_MEMORY = 4,
  NIMBREL_BAD_STATE = 5, /* Set-up is missing, or there is no usable disparity. */

  /* Video only: why a frame was passed through unblurred. */
  NIMBREL_NO_RESOURCES = -1, /* The depth worker has run out of memory or threads. */
  /* The two frames cannot be brought into line. So it is too when they are alike but show nothing
   * to match: both cameras covered, a scene too dark for both, or one blank wall; and when they
   * show a scene deeper than video depth can measure, such as a face a few centimetres from the
   * phone in front of a distant background. */
  NIMBREL_NOT_RECTIFIED = 0x10002,
  /* One camera is covered, or in the dark, while the other sees the scene: its frame has far less
   * contrast than the other's, beyond what its lower brightness accounts for, and one of the two is
   * dark. A camera that only has a lower gain than the other is not covered. */
  NIMBREL_COVERED = 0x10005,
  NIMBREL_FLAT_SCENE = 0x10007 /* Everything is at about the same distance. */
};

/* ---- Pictures ----------------------------------------------------------------------------- */

/* Format codes. YUV data is full range with the BT.601 matrix, as in JPEG (JFIF): Y = 0.299 R +
 * 0.587 G + 0.114 B from 0 to 255, U = 128 + 0.564 (B - Y) and V = 128 + 0.713 (R - Y). Each
 * function names the formats it takes; TD_COLOR_FMT_NV21 and TD_COLOR_FMT_NV12 work everywhere. */
enum {
  TD_COLOR_FMT_BGR565 = 0x101,        /* Little-endian words, B in the top five bits. */
  TD_COLOR_FMT_RGB565 = 0x105,        /* Little-endian words, R in the top five bits. */
  TD_COLOR_FMT_BGR24 = 0x201,         /* Bytes B, G, R. */
  TD_COLOR_FMT_RGB24 = 0x204,         /* Bytes R, G, B. */
  TD_COLOR_FMT_BGRA32 = 0x302,        /* Bytes B, G, R, A. */
  TD_COLOR_FMT_ARGB32 = 0x304,        /* Bytes A, R, G, B. */
  TD_COLOR_FMT_RGBA32 = 0x305,        /* Bytes R, G, B, A. */
  TD_COLOR_FMT_YUV444_PACKED = 0x401, /* Bytes Y, U, V. */
  TD_COLOR_FMT_YUYV = 0x501,          /* Bytes Y0, U, Y1, V for two pixels. */
  TD_COLOR_FMT_YVYU = 0x502,          /* Bytes Y0, V, Y1, U. */
  TD_COLOR_FMT_UYVY = 0x503,          /* Bytes U, Y0, V, Y1. */
  TD_COLOR_FMT_VYUY = 0x504,          /* Bytes V, Y0, U, Y1. */
  TD_COLOR_FMT_YUYV_SIGNED = 0x505,   /* As YUYV with signed chroma around 0. */
  TD_COLOR_FMT_YVYU_SIGNED = 0x506,   /* As YVYU with signed chroma around 0. */
  TD_COLOR_FMT_I420 = 0x601,          /* Planes Y, U, V; chroma at half width and height. */
  TD_COLOR_FMT_YUV440_PLANAR = 0x602, /* Planes Y, U, V; chroma at half height. */
  TD_COLOR_FMT_YUV422_PLANAR = 0x603, /* Planes Y, U, V; chroma at half width. */
  TD_COLOR_FMT_YUV444_PLANAR = 0x604, /* Planes Y, U, V of one size. */
  TD_COLOR_FMT_YV12 = 0x605,          /* Planes Y, V, U; chroma at half width and height. */
  TD_COLOR_FMT_YVU444_PLANAR = 0x608, /* Planes Y, V, U of one size. */
  TD_COLOR_FMT_GRAY = 0x701,          /* One byte per pixel. */
  TD_COLOR_FMT_GRAY32 = 0x710,        /* One 4-byte element per pixel. */
  TD_COLOR_FMT_NV12 = 0x801,          /* Plane Y; plane of U, V pairs, one per 2 x 2 pixels. */
  TD_COLOR_FMT_NV21 = 0x802,          /* Plane Y; plane of V, U pairs, one per 2 x 2 pixels. */
  TD_COLOR_FMT_NV16 = 0x803,          /* Plane Y; plane of U, V pairs, one per 2 x 1 pixels. */
  TD_COLOR_FMT_NV16_ALT = 0x804,      /* The layout of NV16 under a second code. */
  TD_COLOR_FMT_NV21_QUARTER = 0x805   /* Plane Y; plane of V, U pairs, one per 4 x 4 pixels. */
};

/* Describes a picture without owning it. Row r of plane p starts at plane[p] + r * pitch[p].
 * Bytes between rows are never read or written, and the last row needs none after it. Halved
 * sizes round down: NV21 has height / 2 chroma rows of width bytes. Rows are found with 32-bit
 * offsets: a picture with a plane that spans 2 GiB or more, from its first byte to its last, is
 * refused by every call with NIMBREL_INVALID_ARGUMENT before any of it is read. */
typedef struct ImageRecord {
  uint32_t format;   /* A TD_COLOR_FMT_ code. */
  int32_t width;     /* Pixels. */
  int32_t height;    /* Pixels. */
  uint8_t* plane[4]; /* Those that the format lacks are ignored. */
  int32_t pitch[4];  /* Bytes, at least the length of a row; 0 only where a call says so. */
} ImageRecord;

/* A face's box in pixels. */
typedef struct FaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} FaceRect;

/* ---- Records of both families ------------------------------------------------------------- */

/* The factory calibration of the camera pair, as the phone stores it: 32 numbers, as float in a
 * blob of 512 bytes or as double in a container of 2048. docs/formats.md gives each number's unit
 * and sign. In short, for each camera (main 0 to 9, auxiliary 10 to 19): fx, fy, cx, cy in pixels
 * of the size at calibration; one number not read; radial k1, k2, k3; that size as 100 times the
 * width and 100 times the height, each plus a remainder below 50 (p1, p2) that is not read; with
 * number 8 below 50 no size is recorded, and the pixels are those of CameraImageInfo. Then
 * the auxiliary camera's rotation against the main one as axis times angle in radians (20 to 22;
 * its matrix takes the main camera's directions to the auxiliary's), the same in degrees (not
 * read), the translation (not read, so of no unit or sign), one number not read, and the version
 * selectors 0 and 1.
 *
 * The still family does not undistort the pictures with the blob's k1 to k3: it takes both
 * cameras' distortion from curves, which SetCaliData sets to the camera module's defaults and
 * SetDistortionCoef replaces (the main k1 to k3 only lead the depth back into the main picture).
 * So two ideal cameras, such as those of a rectified pair, need zeros in the blob and a call of
 * ZEB_PXDM_SetDistortionCoef_Front with zero curves after SetCaliData; without it the pictures
 * are undistorted by curves that they never had, and the depth is worse. docs/formats.md shows
 * such a blob. The video family has no curves: it undistorts with the blob's k1 to k3. */
typedef struct CaliBlob {
  const void* data;
  int32_t size; /* Bytes: 512 or 2048. */
} CaliBlob;

/* The picture sizes, in pixels, that the calibration refers to. Pictures may be scaled versions
 * of them. */
typedef struct CameraImageInfo {
  int32_t mainWidth;
  int32_t mainHeight;
  int32_t auxWidth;
  int32_t auxHeight;
} CameraImageInfo;

/* A compiled OpenCL program. This library runs none. */
typedef struct OclKernel {
  const void* data;
  int32_t size; /* Bytes. */
} OclKernel;

/* The library's version. The package (pkg-config's and CMake's version) has the number in the
 * text: for "Korvane_Nimbrel_1.2.125231002.200_#20790-B28552" that is 1.2.125231002.200. The
 * four numbers are reported as the record has always held them: 1, 2, 12523, 200, whose code base
 * is the short form of the text's 125231002. */
typedef struct VersionRecord {
  int64_t major;
  int64_t minor;
  int64_t codeBase;
  int64_t build;
  const char* version;
  const char* date; /* MM/DD/YYYY */
  const char* notice;
} VersionRecord;

/* ---- Still pictures ------------------------------------------------------------------------
 *
 * To measure and render a shot:
 *
 *   Init(NIMBREL_MODE_MEASURE), SetCameraImageInfo, SetCaliData, SetDistortionCoef for lenses
 *   other than the module's (zeros for ideal ones, see CaliBlob);
 *   for each shot: CalcDisparityData, GetDisparityDataSize, GetDisparityData, Process...;
 *   Uninit.
 *
 * To render stored pictures later:
 *
 *   Init(NIMBREL_MODE_RENDER); for each picture: Process..., Reset; Uninit.
 */

typedef struct PxdmHandle PxdmHandle;

enum {
  NIMBREL_MODE_MEASURE = 1, /* Measures depth, and renders from its own last measurement. */
  NIMBREL_MODE_RENDER = 2   /* Only renders, from the disparity data handed to Process. */
};

enum { NIMBREL_FLIP_UPSIDE_DOWN = 0, NIMBREL_FLIP_LEFT_RIGHT = 1 };

typedef struct DisparityRequest {
  int32_t degree; /* Clockwise rotation of the sensor pictures: 0, 90, 180 or 270. */
  /* Horizontal, in degrees; must be above 0. It would be read only by a handle without a
   * calibration, which CalcDisparityData refuses, so it does not change the depth: the focal
   * length comes from the blob. */
  float fieldOfView;
  FaceRect* faceBoxes; /* Reserved; ignored. */
  int32_t* faceCodes;  /* Reserved; ignored. */
  /* 1 or more: look for faces in the main picture, upright, lying on either side or upside down.
   * At most five are kept, each at least 20 pixels and a sixteenth of the picture's longer side
   * across; the depth is repaired around them, Process keeps them sharp, and they are stored in
   * the block. 0 or less: none. */
  int32_t faceCount;
} DisparityRequest;

typedef struct FocusParam {
  int32_t x;     /* The point to keep sharp, in pixels of the source picture. */
  int32_t y;     /* A point outside the picture counts as the nearest one inside. */
  int32_t level; /* 0 (no blur) to 100; other values are clamped. */
} FocusParam;

/* The library's version. Needs no handle; the record is static. */
NIMBREL_API const VersionRecord* ZEB_PXDM_GetVersion_Front(void);

/* Makes a handle and its worker threads. On failure *handle is null.
 * NIMBREL_INVALID_ARGUMENT: mode is no NIMBREL_MODE_ value. */
NIMBREL_API int32_t ZEB_PXDM_Init_Front(PxdmHandle** handle, int32_t mode);

/* Releases the handle and sets *handle to null. Accepts null; always succeeds. */
NIMBREL_API int32_t ZEB_PXDM_Uninit_Front(PxdmHandle** handle);

/* Zeroes the request: no turn, no faces. The application must still set fieldOfView above 0. */
NIMBREL_API int32_t ZEB_PXDM_GetDefaultParam_Front(DisparityRequest* request);

/* Names the picture sizes of the calibration. Call it before the first CalcDisparityData. */
NIMBREL_API int32_t ZEB_PXDM_SetCameraImageInfo_Front(PxdmHandle* handle,
                                                      const CameraImageInfo* info);

/* Installs the calibration, and with it the camera module's default distortion curves, replacing
 * any that SetDistortionCoef set. The pictures are undistorted with these curves, not with the
 * blob's k1 to k3: for lenses without distortion call SetDistortionCoef with zeros afterwards
 * (see CaliBlob). Call both before the first CalcDisparityData: the geometry is worked out then,
 * and again only when the size of the pictures changes.
 *
 * A blob of 2048 bytes is read through the directory of its entries. One whose directory is sound
 * but names no calibration, also one with no entries at all, holds no calibration; only one
 * without a sound directory is read as a bare record of 256 bytes (see docs/formats.md).
 * A blob refused for its size or its contents also takes away the calibration set before:
 * CalcDisparityData then returns NIMBREL_BAD_STATE until a blob is accepted.
 * NIMBREL_UNSUPPORTED: the blob is neither 512 nor 2048 bytes long.
 * NIMBREL_INVALID_ARGUMENT: it holds no calibration, a value that is not finite, or a focal
 * length of 10 pixels or less. */
NIMBREL_API int32_t ZEB_PXDM_SetCaliData_Front(PxdmHandle* handle, const CaliBlob* blob);

/* Replaces the distortion curves, so call it after SetCaliData and before the first
 * CalcDisparityData. A curve is the radial distortion in percent at 0, 0.1, ..., 1 times half the
 * diagonal, the distance from the corner to the principal point: how much farther from that point
 * a lens shows what an ideal one shows at that distance, positive outwards (pincushion). The first
 * value is not read. Zeros describe an ideal lens. */
NIMBREL_API int32_t ZEB_PXDM_SetDistortionCoef_Front(PxdmHandle* handle, const float mainCurve[11],
                                                     const float auxCurve[11]);

/* Measures the depth of a shot and keeps it in the handle. The pictures are both NV21 or both
 * NV12 and may differ in size. Turned by request->degree, the main picture is the left one of the
 * pair. A pitch of 0 means packed rows. A measuring handle forgets its last shot even when this one
 * fails: it then holds no faces, and either no map (after a malformed picture or without a valid
 * calibration) or one of zeros.
 * NIMBREL_INVALID_ARGUMENT: a malformed picture, other formats, or fieldOfView is not above 0.
 * NIMBREL_UNSUPPORTED: another degree.
 * NIMBREL_BAD_STATE: no valid calibration, a render-only handle, or pictures that yield no depth:
 * flat, unrelated, or identical, as when one buffer is handed as both; a pair on which nothing
 * moves from one picture to the other by half a pixel, across or along the rows, is taken for
 * identical. */
NIMBREL_API int32_t ZEB_PXDM_CalcDisparityData_Front(PxdmHandle* handle,
                                                     const ImageRecord* mainImage,
                                                     const ImageRecord* auxImage,
                                                     const DisparityRequest* request);

/* The size in bytes of the block that GetDisparityData writes for the last shot. */
NIMBREL_API int32_t ZEB_PXDM_GetDisparityDataSize_Front(PxdmHandle* handle, int32_t* size);

/* Writes the depth map and faces of the last shot as a self-contained block, to be stored beside
 * the picture. Call GetDisparityDataSize for the same shot first. A shot that failed leaves no map
 * or a map of zeros, and of that this returns NIMBREL_OK with a block of zeros: it is the status
 * of CalcDisparityData that says whether there is depth.
 * NIMBREL_BAD_STATE: it was not called, there is no map, or the map is too small for a block
 * (under about 256 x 200 pixels). */
NIMBREL_API int32_t ZEB_PXDM_GetDisparityData_Front(PxdmHandle* handle, void* block);

/* Mirrors a stored block in place, to go with a mirrored picture. direction is a NIMBREL_FLIP_
 * value. NIMBREL_BAD_STATE: the block is damaged; it is left as it was.
 * NIMBREL_FAILED: no memory for a working copy of the block. */
NIMBREL_API int32_t ZEB_PXDM_FlipDisparityData_Front(PxdmHandle* handle, void* block, int32_t size,
                                                     int32_t direction);

/* Renders src into dst with everything away from the focused depth blurred. Each is NV21, NV12,
 * BGR24 or RGB24; a pitch of 0 stands for rows without padding. dst may be src, and should have
 * its size: with another size, or an odd side, even the focused part has only half the resolution.
 * The block must not be null, but only a render-only handle reads it.
 *
 * The first call for a picture analyses it and reads the block; later calls only refocus, which
 * is faster, and need the same unblurred src. So call Reset (or CalcDisparityData) before
 * rendering another picture. When there is nothing to blur (a level below 3, or a map without
 * depth), and when a stage of the rendering fails, dst receives the picture unblurred.
 * NIMBREL_INVALID_ARGUMENT: a malformed picture, or nothing to blur and the sizes differ.
 * NIMBREL_UNSUPPORTED: another format.
 * NIMBREL_BAD_STATE: the block is damaged, or a measuring handle has not measured yet.
 * NIMBREL_FAILED: no memory for a working copy of the block. */
NIMBREL_API int32_t ZEB_PXDM_Process_Front(PxdmHandle* handle, const void* block, int32_t size,
                                           const ImageRecord* src, const FocusParam* focus,
                                           const ImageRecord* dst);

/* Forgets the current picture and its depth. The calibration stays. */
NIMBREL_API int32_t ZEB_PXDM_Reset_Front(PxdmHandle* handle);

/* Not supported: NIMBREL_FAILED for a record with data and a size other than 0.
 * NIMBREL_INVALID_ARGUMENT: an empty record, with null data or a size of 0. */
NIMBREL_API int32_t ZEB_PXDM_SetOCLKernel_Front(PxdmHandle* handle, const OclKernel* kernel);

/* ---- Preview and video ---------------------------------------------------------------------
 *
 *   Init; SetCaliData, SetCameraImageInfo, SetImageDegree; Process for each frame; Uninit.
 *
 * Calibration, camera sizes and degree take effect on the first frame that comes with an
 * auxiliary frame; set later, they change nothing for the life of the handle (but a refused
 * calibration stops the frames, see SetCaliData). The focus rectangle and the blur-ratio flag may
 * change between any two frames.
 */

typedef struct PxbkHandle PxbkHandle;

typedef struct BokehRequest {
  /* The point to keep sharp, in pixels of the main frame. One outside the frame, such as the
   * default (-1, -1), counts as (0, 0), the top-left corner. The far edges count as inside: x equal
   * to the width, or y equal to the height, is kept, but no pixel lies there, so the frame is left
   * unblurred, or focused on the last focus rectangle that was in use. A focus rectangle takes
   * precedence. */
  int32_t focusX;
  int32_t focusY;
  /* 0 (no blur) to 100; other values are clamped to that. A level blurs a video frame much less
   * than ZEB_PXDM_Process_Front blurs a still: four fifths of it reach the video renderer, whose
   * blur is smaller. On photographed scenes, a background at level 80 kept 1.6 to 2.3 times the
   * fine detail in video that it kept in a still, and at 100 more than a still keeps at 50. */
  int32_t level;
  int32_t reserved; /* Ignored. */
  /* Reads backwards: not 0 (the default) lets depth follow the scene; 0 holds the last map, and no
   * new depth is measured until it is not 0 again. */
  uint64_t depthHold;
  FaceRect* faceBoxes; /* The application's faces, in pixels of the main frame; may be null. */
  /* The turn of each face's crown from upright, in degrees clockwise, in the frame as delivered:
   * 90 where the crown points to the frame's right. The first face's serves for all; outside 0 to
   * 360 the faces are not used. */
  int32_t* faceCodes;
  int32_t faceCount; /* Only the first 16 are read; below 1 there are none. */
} BokehRequest;

/* The library's version. Needs no handle; the record is static. */
NIMBREL_API const VersionRecord* ZEB_PXBK_GetVersion_Front(void);

/* Makes a handle and its worker threads. On failure *handle is null. */
NIMBREL_API int32_t ZEB_PXBK_Init_Front(PxbkHandle** handle);

/* Waits for the depth still being computed, releases the handle and sets *handle to null.
 * Accepts null. */
NIMBREL_API int32_t ZEB_PXBK_Uninit_Front(PxbkHandle** handle);

/* Installs the calibration. Statuses, and the reading of the blob, as for
 * ZEB_PXDM_SetCaliData_Front. A blob refused for its size or its contents also takes away the
 * calibration set before: Process then returns NIMBREL_BAD_STATE, and leaves dst alone, until a
 * blob is accepted. */
NIMBREL_API int32_t ZEB_PXBK_SetCaliData_Front(PxbkHandle* handle, const CaliBlob* blob);

/* Names the picture sizes of the calibration. */
NIMBREL_API int32_t ZEB_PXBK_SetCameraImageInfo_Front(PxbkHandle* handle,
                                                      const CameraImageInfo* info);

/* The rotation of the sensor frames: 90, 180 or 270; any other value means 0. It is read on the
 * first frame that comes with an auxiliary frame; a call after that returns NIMBREL_OK and is
 * ignored. */
NIMBREL_API int32_t ZEB_PXBK_SetImageDegree_Front(PxbkHandle* handle, int32_t degree);

/* Focuses on {left, top, right, bottom}, in pixels of the main frame, instead of the request's
 * point. An empty rectangle returns to the point. */
NIMBREL_API int32_t ZEB_PXBK_SetFocusRect_Front(PxbkHandle* handle, const int32_t rect[4]);

/* With enable not 0 and suppress 0, frames of 1920 x 1080 get a tenth more blur. */
NIMBREL_API int32_t ZEB_PXBK_SetBlurRatioFlag_Front(PxbkHandle* handle, int32_t enable,
                                                    int32_t suppress);

/* Sets focusX, focusY, level and depthHold to -1, -1, 100 and 1: full blur, depth following the
 * scene, and the focus on (0, 0), the top-left corner, unless the application sets a point or a
 * focus rectangle. The other fields are left as they are, so zero the request first. */
NIMBREL_API int32_t ZEB_PXBK_GetDefaultParam_Front(BokehRequest* request);

/* Renders one frame with the latest finished depth map. The main frame is NV21, NV12 or YV12 and
 * keeps its size and format for the life of the handle; dst is like it and may be the same
 * picture. The auxiliary frame may also be GRAY.
 *
 * Depth is measured on a worker thread from earlier frames, and a frame never waits for it. Until
 * the first map is finished, dst is an unblurred copy and the status is NIMBREL_OK. On a still
 * scene, at 30 frames a second, the first blurred frame is the second or the third after Init;
 * with frames handed in as fast as possible it is the first after about 40 to 90 ms, which is
 * some hundreds of frames (measured on x86-64 from 640 x 480 to 1920 x 1080).
 *
 * Depth follows the scene for as long as the handle lives, and the application needs to do
 * nothing for it: no toggling of depthHold. Every third depth measurement also looks afresh at
 * which depths the scene spans; when two looks in a row find part of it beyond the depths that
 * are searched (a person who comes nearer than the search reaches, the phone turned to another
 * room, a scene after the lenses were covered), depth starts afresh on the worker thread. At 30
 * frames a second the frames are right again within about half a second of the change, and
 * within a second on every clip measured; until then they are rendered with the depth from
 * before. A still scene keeps its search, so its picture does not step.
 *
 * The status is smoothed, so that the blur does not flicker: a change from NIMBREL_OK to a
 * failure, or back, is reported only on the 13th frame in a row of the other kind; until then the
 * earlier status stands. What an application can learn from it:
 * - NIMBREL_OK does not mean that the frame is blurred. dst is a copy before the first map, at
 *   level 0 and when everything is at the focused depth; during the first 12 frames of a failure
 *   it is a copy or blurred with what little depth there is. Only a comparison of dst with the
 *   main frame tells whether a frame was blurred.
 * - NIMBREL_NOT_RECTIFIED, NIMBREL_COVERED, NIMBREL_FLAT_SCENE, NIMBREL_NO_RESOURCES: dst is a
 *   copy of the main frame and the cause has lasted 13 frames or more. When it ends, the frames
 *   stay copies, and the status stays, until the 13th frame in a row with usable depth.
 * - A scene is flat when less than a 25th of the frame (4 %) lies nearer or farther than the rest:
 *   a smaller subject is taken for part of what lies behind it, on every frame, and nothing is
 *   blurred. Such a scene is mostly reported as NIMBREL_FLAT_SCENE; where the noise of its depth
 *   happens to straddle two steps of disparity, NIMBREL_OK may stand for a while.
 * With every status but NIMBREL_INVALID_ARGUMENT and a missing calibration, dst is written.
 * NIMBREL_FAILED: no auxiliary frame has been given yet.
 * NIMBREL_INVALID_ARGUMENT: a malformed frame, one with a pitch of 0 (only the still family reads
 * that as packed rows) or a side below 9 or above 16,000 pixels, one too thin to measure depth in
 * (the shorter side needs 4 pixels for every 500, or part of 500, of the longer side: 9 for up to
 * 1,000, 128 for 16,000), or one unlike the first.
 * NIMBREL_BAD_STATE: the calibration or the camera sizes are missing. */
NIMBREL_API int32_t ZEB_PXBK_Process_Front(PxbkHandle* handle, const ImageRecord* mainImage,
                                           const ImageRecord* auxImage, const ImageRecord* dst,
                                           const BokehRequest* request);

/* As ZEB_PXDM_SetOCLKernel_Front: NIMBREL_FAILED, or NIMBREL_INVALID_ARGUMENT for an empty
 * record. */
NIMBREL_API int32_t ZEB_PXBK_SetOCLKernel_Front(PxbkHandle* handle, const OclKernel* kernel);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_NIMBREL_FRONT_H_ */
