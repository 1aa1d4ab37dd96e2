// Fuzzes call sequences through the five exported functions: channels
// opened and closed in any order, frames of small sizes (and sizes the
// library must refuse) with any parameters, settings files with extreme
// values. Every call must return one of its documented results; a frame
// the library must refuse is handed in as three bytes, so reading it is a
// crash here. No call may raise an error inside the image library, which a
// host's own error handler would see.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "fuzz_support.h"

namespace {

using fencecount::fuzzing::check;

// Never set back to zero, so the check at the end of LLVMFuzzerTestOneInput covers every input
// this process has run so far.
int openCvErrors = 0;

// OpenCV still throws after a custom handler returns, whatever it returns. Counting here therefore
// also catches an error whose exception is caught before it reaches the caller.
int countOpenCvError(int, const char*, const char*, const char*, int, void*) {
    ++openCvErrors;
    return 0;
}

// Turns the fuzzer's bytes into call arguments, read strictly in order. Once the bytes run out
// every read gives 0, so a call begun near the end still gets a full set of arguments.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return used_ >= size_; }
    uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    // High byte first: 0, 0, 1, 2 gives 258. If the data ends midway, the low bytes become 0.
    int32_t int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
        return static_cast<int32_t>(value);
    }
    // Mostly small values, sometimes any 32-bit value.
    int32_t smallOrAny(int32_t low, int32_t high) {
        // One byte both chooses the kind of value and supplies the small one. For the range -20 to
        // 60 (81 values), byte 100 gives -20 + 100 % 81 = -1. A range of more than 224 values
        // would not be reached in full.
        const uint8_t kind = byte();
        if (kind < 224) return low + static_cast<int32_t>(kind % static_cast<uint32_t>(high - low + 1));
        return int32();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

// The null entry makes writeSettings remove the file, so a missing settings file is tried as well.
const char* const kSettings[] = {
    nullptr,
    "",
    "[channel1]\nSTMAP_WIDTH=2\nSTMAP_HEIGHT=1\nMIN_X_MARGIN=0\n",
    "[channel1]\nSTMAP_WIDTH=1800\nSTMAP_HEIGHT=4800\nMIN_BLOB_HEIGHT=0\nMIN_BLOB_WIDTH=0\n",
    "[channel1]\nMIN_BARRIER_POINT_NUMBER=-2147483648\nMIN_X_MARGIN=2147483647\n",
    "[channel1]\nMIN_BARRIER_POINT_NUMBER=2147483647\nMIN_BLOB_HEIGHT=-5\n",
    "\xEF\xBB\xBF[channel2]\rSTMAP_WIDTH=3\rSTMAP_HEIGHT=2\r[channel1]\rMIN_X_MARGIN=-1\r",
    "[channel1]\nSTMAP_WIDTH=99999999999\nSTMAP_HEIGHT=-99999999999\nMIN_BLOB_WIDTH=100000\n",
};
constexpr int kSettingsCount = sizeof kSettings / sizeof kSettings[0];

const std::string& settingsPath() {
    // Runs once per process: the scratch file's name and the environment variable stay the same,
    // and only the file's content changes between inputs.
    static const std::string path = [] {
        const std::string name = fencecount::fuzzing::makeScratchFile();
        setenv("FENCECOUNT_SETTINGS", name.c_str(), 1);
        return name;
    }();
    return path;
}

void writeSettings(const char* content) {
    const std::string& path = settingsPath();
    if (content == nullptr) {
        // The result is ignored because the file may already be gone, as when two inputs in a row
        // pick the null entry.
        unlink(path.c_str());
        return;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "cannot write settings");
    std::fputs(content, file);
    // The text is buffered, so a failed write may only show when the file is closed.
    check(std::fclose(file) == 0, "cannot write settings");
}

// Sides around the limits of 32-bit arithmetic. INT_MAX / 3 is 715827882, so that width with
// height 1 is the largest product allowed and 715827883 is just over. 26755 squared is 715830025,
// slightly too many pixels, and 65536 squared would wrap to 0 in 32 bits.
const int32_t kHugeSides[] = {INT_MAX, 65536, 65537, 26755, 715827882, 715827883, INT_MIN, -1, 0};

int32_t side(Input& in) {
    const uint8_t kind = in.byte();
    if (kind < 240) return 1 + kind % 40;
    return kHugeSides[kind % (sizeof kHugeSides / sizeof kHugeSides[0])];
}

int pickHandle(Input& in, const std::vector<int>& open) {
    const uint8_t kind = in.byte();
    // Prefers a handle that is open, so that most calls get past the handle check. Otherwise the
    // small range reaches just outside 0 to 31 on both sides.
    if (!open.empty() && kind < 200) return open[kind % open.size()];
    return in.smallOrAny(-2, 33);
}

bool isOpen(const std::vector<int>& open, int handle) {
    for (int h : open)
        if (h == handle) return true;
    return false;
}

// The library's documented contract for a frame's size.
bool sizeAcceptable(int32_t width, int32_t height, bool overlay) {
    if (width < 1 || height < 1) return false;
    // Three bytes per pixel must fit in an int. The product is taken in 64 bits, since in 32 bits
    // it could overflow before the comparison.
    if (static_cast<long long>(width) * height > INT_MAX / 3) return false;
    return !overlay || (width <= FENCECOUNT_MAX_OVERLAY_SIDE && height <= FENCECOUNT_MAX_OVERLAY_SIDE);
}

void setFrame(Input& in, const std::vector<int>& open) {
    const int handle = pickHandle(in, open);
    int32_t width = side(in);
    int32_t height = side(in);
    ProcessParams params{};
    params.fenceX1 = in.smallOrAny(-20, 60);
    params.fenceY1 = in.smallOrAny(-20, 60);
    params.fenceX2 = in.smallOrAny(-20, 60);
    params.fenceY2 = in.smallOrAny(-20, 60);
    params.resetCounts = in.byte() % 8 == 0;
    params.personHeightPercent = in.smallOrAny(-1, 100);
    params.maskMorphIterations = in.smallOrAny(-1, 3);
    params.drawOverlay = in.byte() % 3;
    const uint8_t flags = in.byte();
    const bool nullParams = flags % 16 == 0;
    const bool nullFrame = flags % 16 == 1;
    const bool overlay = params.drawOverlay == 1;
    // A large acceptable frame would only be slow: keep frames small.
    if (sizeAcceptable(width, height, overlay) && static_cast<long long>(width) * height > 40 * 40) {
        // Only the huge sides get here, as 40 x 40 is the most the ordinary ones give. 715827882 x
        // 1 becomes 3 x 2.
        width = 1 + width % 40;
        height = 1 + height % 40;
    }
    // Worked out again because the sides may just have changed; the buffer size and the expected
    // result both depend on it.
    const bool acceptable = sizeAcceptable(width, height, overlay);
    std::vector<unsigned char> pixels(acceptable ? static_cast<size_t>(width) * height * 3 : 3);
    for (unsigned char& p : pixels) p = in.byte();

    // The record is passed by a writable pointer, so a copy is kept to show whether a refused call
    // changed the fence's end points.
    const ProcessParams before = params;
    const bool ok = ZRV_setFrame(handle, nullParams ? nullptr : &params, nullFrame ? nullptr : pixels.data(),
                                 width, height);
    // The order of the cases matters. A closed handle fails whatever else is passed; on an open
    // one a null frame succeeds even with null parameters or a bad size; only then do parameters
    // and size decide.
    if (!isOpen(open, handle)) {
        check(!ok, "setFrame on a closed handle succeeded");
    } else if (nullFrame) {
        check(ok, "setFrame with a null frame failed");
    } else {
        check(ok == (!nullParams && acceptable), "setFrame result does not match its arguments");
    }
    if (!ok && !nullParams)
        check(params.fenceX1 == before.fenceX1 && params.fenceY1 == before.fenceY1 &&
                  params.fenceX2 == before.fenceX2 && params.fenceY2 == before.fenceY2,
              "refused setFrame wrote the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser, so the handler is installed once, before the first library call.
    static const bool handlerInstalled = (cv::redirectError(countOpenCvError), true);
    (void)handlerInstalled;
    Input in(data, size);
    writeSettings(kSettings[in.byte() % kSettingsCount]);
    // The test's own record of open channels, against which each call's result is judged. It must
    // change with every successful Init and Close.
    std::vector<int> open;
    for (int op = 0; op < 24 && !in.empty(); ++op) {
        switch (in.byte() % 6) {
            case 0: {
                const int handle = ZRV_Init();
                // Running out of channels is the only accepted reason for -1. Any other handle
                // must be in range and not already in use.
                check(handle == -1 ? open.size() == FENCECOUNT_MAX_CHANNELS : handle >= 0 && handle < 32 &&
                                                                                 !isOpen(open, handle),
                      "Init returned a bad handle");
                if (handle >= 0) open.push_back(handle);
                break;
            }
            case 1: {
                const int handle = pickHandle(in, open);
                const bool wasOpen = isOpen(open, handle);
                check(ZRV_Close(handle) == wasOpen, "Close result does not match the handle");
                for (size_t i = 0; i < open.size(); ++i)
                    if (open[i] == handle) open.erase(open.begin() + static_cast<long>(i));
                break;
            }
            case 2:
            case 3:
                setFrame(in, open);
                break;
            case 4: {
                const int handle = pickHandle(in, open);
                const int type = in.smallOrAny(0, 3);
                // The second argument may be any 32-bit value and must not affect whether the call
                // is accepted; only the handle and type do.
                const int total = ZRV_getProcessResults(handle, in.int32(), type);
                if (isOpen(open, handle) && (type == 1 || type == 2))
                    check(total >= 0, "negative total");
                else
                    check(total == -1, "results for a bad handle or type");
                break;
            }
            case 5: {
                const int handle = pickHandle(in, open);
                FencePixVect vect;
                // A value no successful call may return, so a refused call that writes the count
                // is noticed.
                vect.count = -7;
                const bool nullOut = in.byte() % 8 == 0;
                const int result = ZRV_getFencePixVect(handle, nullOut ? nullptr : &vect);
                if (isOpen(open, handle) && !nullOut) {
                    check(result == 1 && vect.count >= 0 && vect.count <= FENCECOUNT_MAX_FENCE_PIXELS,
                          "fence vector count out of range");
                } else {
                    check(result == -1 && vect.count == -7, "fence vector for a bad handle");
                }
                break;
            }
        }
    }
    // Inputs share one process, so channels left open would still be taken when the next input
    // starts.
    for (int handle : open) check(ZRV_Close(handle), "Close of an open handle failed");
    // Comes after the closing loop so that errors raised while closing count too.
    check(openCvErrors == 0, "a call raised an error inside the image library");
    return 0;
}
