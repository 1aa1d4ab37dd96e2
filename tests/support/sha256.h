// SHA-256 (FIPS 180-4), incremental.
#ifndef FENCECOUNT_TESTS_SHA256_H
#define FENCECOUNT_TESTS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fencecount::testing {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // Lower-case hex digest; the object must not be updated afterwards.
    std::string hexDigest();

private:
    void compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

}  // namespace fencecount::testing

#endif
