// The ST map sizes the settings may ask for. The library bounds the values
// with this and the host program describes the same bounds, so both take
// them from here; it needs nothing but the standard library.
#ifndef FENCECOUNT_FENCE_MAP_SIZE_LIMITS_H
#define FENCECOUNT_FENCE_MAP_SIZE_LIMITS_H

#include <cstdint>

namespace fencecount {

// A value outside [lowest, highest] is replaced by fallback, the default.
struct MapSizeLimit {
    int32_t lowest;
    int32_t highest;
    int32_t fallback;
};

// The map needs two columns to shift and one row to hold a fence point, and
// must stay small enough to allocate.
constexpr MapSizeLimit kStMapWidthLimit{2, 1800, 180};   // STMAP_WIDTH: frames of history
constexpr MapSizeLimit kStMapHeightLimit{1, 4800, 600};  // STMAP_HEIGHT: positions along the fence

constexpr bool withinLimit(int32_t value, const MapSizeLimit& limit) {
    return value >= limit.lowest && value <= limit.highest;
}

constexpr int32_t mapSizeInUse(int32_t value, const MapSizeLimit& limit) {
    return withinLimit(value, limit) ? value : limit.fallback;
}

}  // namespace fencecount

#endif
