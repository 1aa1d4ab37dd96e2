/* fencecount: counts people crossing a virtual line in a fixed camera view.
 *
 * One channel per camera stream (at most 32 open at once). Hand every frame
 * to ZRV_setFrame as packed 24-bit blue-green-red rows, bottom row first,
 * then read the two crossing totals and the sampled fence points. */
#ifndef FENCECOUNT_H
#define FENCECOUNT_H

#include <stdint.h>

#if defined(_WIN32)
#  define FENCECOUNT_CDECL __cdecl
#  if defined(FENCECOUNT_BUILDING_LIBRARY)
#    define FENCECOUNT_API __declspec(dllexport)
#  else
#    define FENCECOUNT_API __declspec(dllimport)
#  endif
#else
#  define FENCECOUNT_CDECL
#  define FENCECOUNT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define FENCECOUNT_BOOL bool
extern "C" {
#else
#  include <stdbool.h>
#  define FENCECOUNT_BOOL bool
#endif

/* Library version. The build takes its version from these three lines. */
#define FENCECOUNT_VERSION_MAJOR 1
#define FENCECOUNT_VERSION_MINOR 0
#define FENCECOUNT_VERSION_PATCH 0
#define FENCECOUNT_VERSION_TEXT_(x) #x
#define FENCECOUNT_VERSION_TEXT(x) FENCECOUNT_VERSION_TEXT_(x)
#define FENCECOUNT_VERSION_STRING                    \
    FENCECOUNT_VERSION_TEXT(FENCECOUNT_VERSION_MAJOR) "." \
    FENCECOUNT_VERSION_TEXT(FENCECOUNT_VERSION_MINOR) "." \
    FENCECOUNT_VERSION_TEXT(FENCECOUNT_VERSION_PATCH)
/* One number for #if tests: 10000 * major + 100 * minor + patch. */
#define FENCECOUNT_VERSION \
    (FENCECOUNT_VERSION_MAJOR * 10000 + FENCECOUNT_VERSION_MINOR * 100 + FENCECOUNT_VERSION_PATCH)

/* What a host needs to know of the library's fixed sizes. */
#define FENCECOUNT_WORK_WIDTH 352        /* every frame is analysed at this size */
#define FENCECOUNT_WORK_HEIGHT 288
#define FENCECOUNT_MAX_CHANNELS 32       /* channels open at once */
#define FENCECOUNT_MAX_FENCE_PIXELS 400  /* sampled fence points at most */
#define FENCECOUNT_MAX_CLOSING_PASSES 256 /* more closing passes close no further */
#define FENCECOUNT_MAX_OVERLAY_SIDE 65536 /* widest and tallest frame with drawOverlay */

/* The per-frame record: ten consecutive little-endian int32 values. The fence
 * is given as x1, x2, y1, y2 in the caller's frame pixels (row 0 at the top of
 * the picture). When the library sets the fence up it overwrites the four
 * coordinates with the same points scaled to its 352x288 working image, so a
 * host writes its own coordinates before every call. A fence may reach
 * beyond the frame: only its part inside the frame is sampled, and a fence
 * wholly outside is not set up (no points, nothing counted). */
typedef struct ProcessParams {
    int32_t fenceX1;
    int32_t fenceX2;
    int32_t fenceY1;
    int32_t fenceY2;
    int32_t reserved1;
    int32_t reserved2;
    int32_t resetCounts;          /* nonzero: zero both totals, set the fence up again */
    int32_t personHeightPercent;  /* one person's extent along the fence, % of the map height; 0: 25 */
    int32_t maskMorphIterations;  /* closing iterations on the foreground mask; negative: none;
                                     above FENCECOUNT_MAX_CLOSING_PASSES: that many (the same mask) */
    int32_t drawOverlay;          /* exactly 1: paint the foreground red and write the frame back */
} ProcessParams;

/* One sampled fence point as seen by the host. */
typedef struct FencePixEntry {
    int32_t x;
    int32_t y;
    int32_t direction;  /* 0 or 1: the side of the fence the point last moved towards */
    int32_t moving;     /* 1 when the point moved on the last frame */
    int32_t speed;      /* length of the last motion, whole pixels per frame */
} FencePixEntry;


typedef struct FencePixVect {
    FencePixEntry pixels[FENCECOUNT_MAX_FENCE_PIXELS];
    int32_t count;      /* entries written, 0 to 400; the rest keep what they held */
} FencePixVect;

#ifdef __cplusplus
static_assert(sizeof(ProcessParams) == 40, "ProcessParams is ten int32 values");
static_assert(sizeof(FencePixVect) == 8004, "FencePixVect is 2001 int32 values");
#else
_Static_assert(sizeof(ProcessParams) == 40, "ProcessParams is ten int32 values");
_Static_assert(sizeof(FencePixVect) == 8004, "FencePixVect is 2001 int32 values");
#endif

/* Opens a channel. Returns its handle, 0 to 31, or -1 when all are in use. */
FENCECOUNT_API int FENCECOUNT_CDECL ZRV_Init(void);

/* Closes a channel and frees everything it owns. False for a handle that is
 * not open. */
FENCECOUNT_API FENCECOUNT_BOOL FENCECOUNT_CDECL ZRV_Close(int handle);

/* Processes one frame: width*height*3 bytes, blue-green-red, bottom row
 * first. A null bgr does nothing and returns true. False for a bad handle, a
 * null params, a width or height below 1, a frame of more than INT_MAX
 * bytes, or with drawOverlay 1 a side above FENCECOUNT_MAX_OVERLAY_SIDE;
 * such a call changes nothing. With drawOverlay 1 the frame is written back
 * with the foreground painted red, top row first. */
FENCECOUNT_API FENCECOUNT_BOOL FENCECOUNT_CDECL ZRV_setFrame(int handle, ProcessParams* params,
                                                             unsigned char* bgr, int width, int height);

/* Running total of crossing direction type 1 or 2; -1 on any error.
 * Type 2: persons that moved towards the side of the fence lower in the
 * picture (larger y); type 1: all others. The second argument is not read. */
FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getProcessResults(int handle, int unused, int type);

/* Copies the fence points into *out. Returns 1, or -1 on a bad handle or a
 * null out. */
FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getFencePixVect(int handle, FencePixVect* out);

#ifdef __cplusplus
}
#endif

#endif /* FENCECOUNT_H */
