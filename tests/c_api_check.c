/* Compiled as C: the public header must be usable from C. */
#include <string.h>

#include "fencecount/fencecount.h"

/* Opens a channel, feeds one grey 352x288 frame with a fence and reads the
 * results back. Returns the number of fence points, or -1 on any failure. */
int fencecount_c_roundtrip(void) {
    static unsigned char frame[352 * 288 * 3];
    ProcessParams params;
    FencePixVect pixels;
    int handle;
    int count;

    memset(frame, 128, sizeof frame);
    memset(&params, 0, sizeof params);
    params.fenceX1 = 20;
    params.fenceY1 = 100;
    params.fenceX2 = 320;
    params.fenceY2 = 100;

    handle = ZRV_Init();
    if (handle < 0) return -1;
    if (!ZRV_setFrame(handle, &params, frame, 352, 288) || ZRV_getProcessResults(handle, 0, 1) != 0 ||
        ZRV_getFencePixVect(handle, &pixels) != 1) {
        ZRV_Close(handle);
        return -1;
    }
    count = pixels.count;
    return ZRV_Close(handle) ? count : -1;
}
