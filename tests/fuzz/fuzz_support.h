// What both fuzz targets need: a failed invariant aborts (libFuzzer keeps
// the input), and a scratch file of their own.
#ifndef FENCECOUNT_TESTS_FUZZ_SUPPORT_H
#define FENCECOUNT_TESTS_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fencecount::fuzzing {

inline void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// A new empty file in /tmp, made once per process.
inline std::string makeScratchFile() {
    char name[] = "/tmp/fencecount_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    check(fd >= 0, "no scratch file");
    close(fd);
    return name;
}

}  // namespace fencecount::fuzzing

#endif
