/* Prints the public records' layout and constants as the C compiler sees
 * them, one "name value" per line, for the Python binding's layout test. */
#include <stddef.h>
#include <stdio.h>

#include "fencecount/fencecount.h"

/* The null pointer is never followed, because sizeof does not evaluate its operand and only needs
   the member's type. Adjacent string literals join, so FIELD(FencePixEntry, x) prints the name
   FencePixEntry.x, then the offset and the size in bytes. */
#define FIELD(type, field) printf(#type "." #field " %zu %zu\n", offsetof(type, field), sizeof(((type*)0)->field))

int main(void) {
    /* The whole size is printed besides the fields because padding after the last member shows in
       no field's offset or size. */
    printf("sizeof.ProcessParams %zu\n", sizeof(ProcessParams));
    FIELD(ProcessParams, fenceX1);
    FIELD(ProcessParams, fenceX2);
    FIELD(ProcessParams, fenceY1);
    FIELD(ProcessParams, fenceY2);
    FIELD(ProcessParams, reserved1);
    FIELD(ProcessParams, reserved2);
    FIELD(ProcessParams, resetCounts);
    FIELD(ProcessParams, personHeightPercent);
    FIELD(ProcessParams, maskMorphIterations);
    FIELD(ProcessParams, drawOverlay);
    printf("sizeof.FencePixEntry %zu\n", sizeof(FencePixEntry));
    FIELD(FencePixEntry, x);
    FIELD(FencePixEntry, y);
    FIELD(FencePixEntry, direction);
    FIELD(FencePixEntry, moving);
    FIELD(FencePixEntry, speed);
    printf("sizeof.FencePixVect %zu\n", sizeof(FencePixVect));
    FIELD(FencePixVect, pixels);
    FIELD(FencePixVect, count);
    printf("WORK_WIDTH %d\n", FENCECOUNT_WORK_WIDTH);
    printf("WORK_HEIGHT %d\n", FENCECOUNT_WORK_HEIGHT);
    printf("MAX_CHANNELS %d\n", FENCECOUNT_MAX_CHANNELS);
    printf("MAX_FENCE_PIXELS %d\n", FENCECOUNT_MAX_FENCE_PIXELS);
    return 0;
}
