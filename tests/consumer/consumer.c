/* A program of someone else's: built against an installed fencecount (by
 * pkg-config or by find_package) and run. It checks that the header's
 * version is the package's, counts on a few frames and names the library
 * file it was given by the dynamic loader. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <fencecount/fencecount.h>

#if !defined(PACKAGE_VERSION)
#error "build with -DPACKAGE_VERSION=\"<the version the package reports>\""
#endif

#define WIDTH 320
#define HEIGHT 240

static unsigned char frame[WIDTH * HEIGHT * 3];

int main(void) {
    ProcessParams params;
    FencePixVect points;
    Dl_info info;
    int handle, i, ok = 1;

    if (strcmp(FENCECOUNT_VERSION_STRING, PACKAGE_VERSION) != 0) {
        fprintf(stderr, "consumer: header version %s, package version %s\n", FENCECOUNT_VERSION_STRING,
                PACKAGE_VERSION);
        return 1;
    }
    handle = ZRV_Init();
    if (handle < 0) {
        fprintf(stderr, "consumer: ZRV_Init failed\n");
        return 1;
    }
    memset(frame, 100, sizeof frame);
    for (i = 0; i < 3 && ok; ++i) {
        memset(&params, 0, sizeof params);  /* the library overwrites the fence */
        params.fenceX1 = 20;
        params.fenceY1 = 120;
        params.fenceX2 = 300;
        params.fenceY2 = 120;
        ok = ZRV_setFrame(handle, &params, frame, WIDTH, HEIGHT) && ZRV_getProcessResults(handle, 0, 1) == 0 &&
             ZRV_getProcessResults(handle, 0, 2) == 0;
    }
    ok = ok && ZRV_getFencePixVect(handle, &points) == 1 && points.count > 0;
    ok = ZRV_Close(handle) && ok;
    if (!ok) {
        fprintf(stderr, "consumer: the library refused a call\n");
        return 1;
    }
    if (dladdr((void*)&ZRV_Init, &info) == 0 || info.dli_fname == NULL) {
        fprintf(stderr, "consumer: dladdr found no library\n");
        return 1;
    }
    printf("fencecount %s, %d fence points, library %s\n", FENCECOUNT_VERSION_STRING, points.count,
           info.dli_fname);
    return 0;
}
