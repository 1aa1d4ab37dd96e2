// Statistical background model: per pixel a table of the colours seen and a
// table of colour co-occurrences (previous colour, current colour), each
// sorted by how often it was seen, with how often it was background.
//
// All probability arithmetic is single precision in a fixed order, so the
// masks do not depend on the compiler (built with -ffp-contract=off).
//
// Layout: the tables of eight consecutive pixels (in row-major order) form a
// block, stored entry after entry, each entry as structure of arrays (eight
// Pv, eight Pvb, then each colour byte for the eight pixels). The learning
// loop streams through a block once and handles its eight pixels in the
// lanes of one vector; a block holds only as many entries as its fullest
// pixel uses, and grows when one needs more.
#include "foreground/fgd_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#include <immintrin.h>
#define FENCECOUNT_HAVE_AVX2_KERNEL 1
#endif

#include "foreground/contour_search.h"

namespace fencecount {

namespace {

constexpr int kLanes = 8;

// One table of one block: `capacity` entries of 64 + 8 * Bytes bytes.
struct TableBlock {
    uint8_t* data = nullptr;
    int capacity = 0;
    int bound = 0;  // most entries any lane uses; all entries behind are empty
    uint8_t used[kLanes] = {};
};

template <int Bytes>
struct TableLayout {
    static constexpr int kRecordBytes = 2 * kLanes * 4 + Bytes * kLanes;
    static float* Pv(uint8_t* record) { return reinterpret_cast<float*>(record); }
    static float* Pvb(uint8_t* record) { return reinterpret_cast<float*>(record + kLanes * 4); }
    static uint8_t* v(uint8_t* record, int l) { return record + 2 * kLanes * 4 + l * kLanes; }
    static uint8_t* record(const TableBlock& table, int k) { return table.data + static_cast<size_t>(k) * kRecordBytes; }
};

// The eight pixels of a block as one table's learning step sees them.
struct LaneFlags {
    int32_t learn[kLanes];       // -1 where the pixel learns this table, else 0
    int32_t background[kLanes];  // -1 where the pixel is background, else 0
    float alpha[kLanes];
    float keep[kLanes];          // 1 - alpha
};
template <int Bytes>
struct LaneInput : LaneFlags {
    int32_t key[Bytes][kLanes];
};

// The per-pixel state a block's learning step reads, from its first pixel.
struct BlockPixels {
    const uint8_t* current;   // frame, 3 bytes per pixel
    const uint8_t* previous;  // previous frame
    const uint8_t* ftd;       // change against the previous frame
    const uint8_t* fg;        // foreground mask
    const uint8_t* trainedDyn;
    const uint8_t* trainedSt;
    float alpha2;
    float alpha3;
};

// Result of the scan: the best match (-1: none) and how many entries stay.
struct ScanResult {
    int32_t best[kLanes];
    int32_t used[kLanes];
};

// Decay, emptying and search over the block's entries, and the sums after
// the re-sort: the two loops that touch every entry, in portable and AVX2
// form with the same arithmetic per lane.
// The matched entries' update: Pv += alpha, and Pvb += alpha where the
// pixel is background; the learning lanes' used counts from the scan and
// the table's bound. Returns a mask with bit j set where lane j found no
// match or its entry must move forwards.
struct TableKernels {
    void (*scanColour)(const TableBlock&, const LaneInput<3>&, int tolerance, float emptyBelow, ScanResult&);
    void (*scanCooc)(const TableBlock&, const LaneInput<6>&, int tolerance, float emptyBelow, ScanResult&);
    int (*matchedColour)(TableBlock&, const LaneInput<3>&, const ScanResult&);
    int (*matchedCooc)(TableBlock&, const LaneInput<6>&, const ScanResult&);
    // out = round(b * (1 - alpha1) + alpha1 * c) per byte, ties to even.
    void (*blend)(const uint8_t* b, const uint8_t* c, uint8_t* out, int count, float alpha1);
    // out[x] = 255 where some channel l of |a - b| at pixel x is at least
    // limit[l], else 0.
    void (*changeMaskRow)(const uint8_t* a, const uint8_t* b, const uint8_t* limit, uint8_t* out, int pixels);
    // The reference row: where fg is 0, each pixel's bytes become the
    // blended ones when neither change mask is set, else the frame's.
    void (*referenceRow)(uint8_t* b, const uint8_t* c, const uint8_t* blended, const uint8_t* fg, const uint8_t* ftd,
                         const uint8_t* fbd, int pixels);
    // The inputs of a whole block of eight pixels for both tables.
    void (*prepare)(const BlockPixels&, LaneInput<6>&, LaneInput<3>&);
    // Pb decays where the pixel learns, and gains alpha where it is background.
    void (*decayPb)(const LaneFlags&, float* Pb);
    // After the re-sort: the sums over the first `count` entries; trained
    // is set where sum1 > T, and the result has bit j set where lane j
    // needs the once-off update.
    int (*finishColour)(const TableBlock&, const LaneInput<3>&, int count, float T, const float* Pb, uint8_t* trained);
    int (*finishCooc)(const TableBlock&, const LaneInput<6>&, int count, float T, const float* Pb, uint8_t* trained);
};

template <int Bytes>
void scanPortable(const TableBlock& table, const LaneInput<Bytes>& in, int tolerance, float emptyBelow,
                  ScanResult& out) {
    using L = TableLayout<Bytes>;
    int bestDist[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        out.best[j] = -1;
        out.used[j] = 0;
        bestDist[j] = INT_MAX;
    }
    for (int k = 0; k < table.bound; ++k) {
        uint8_t* record = L::record(table, k);
        float* Pv = L::Pv(record);
        float* Pvb = L::Pvb(record);
        for (int j = 0; j < kLanes; ++j) {
            if (in.learn[j] == 0) continue;
            Pv[j] = Pv[j] * in.keep[j];
            Pvb[j] = Pvb[j] * in.keep[j];
            if (Pv[j] < emptyBelow) {  // also the empty entries
                Pv[j] = 0;
                Pvb[j] = 0;
                continue;
            }
            ++out.used[j];
            int dist = 0;
            bool match = true;
            for (int l = 0; l < Bytes; ++l) {
                const int d = std::abs(L::v(record, l)[j] - in.key[l][j]);
                match = match && d <= tolerance;
                dist += d;
            }
            if (match && dist < bestDist[j]) {
                bestDist[j] = dist;
                out.best[j] = k;
            }
        }
    }
}

template <int Bytes>
int matchedPortable(TableBlock& table, const LaneInput<Bytes>& in, const ScanResult& scan) {
    using L = TableLayout<Bytes>;
    int slow = 0;
    for (int j = 0; j < kLanes; ++j) {
        const int best = scan.best[j];
        if (in.learn[j] == 0) continue;
        table.used[j] = static_cast<uint8_t>(scan.used[j]);
        if (best < 0) {
            slow |= 1 << j;
            continue;
        }
        uint8_t* record = L::record(table, best);
        L::Pv(record)[j] += in.alpha[j];
        if (in.background[j] != 0) L::Pvb(record)[j] += in.alpha[j];
        if (best > 0 && L::Pv(L::record(table, best - 1))[j] <= L::Pv(record)[j]) slow |= 1 << j;
    }
    table.bound = *std::max_element(table.used, table.used + kLanes);
    return slow;
}

void blendPortable(const uint8_t* b, const uint8_t* c, uint8_t* out, int count, float alpha1) {
    for (int i = 0; i < count; ++i) out[i] = cv::saturate_cast<uint8_t>(b[i] * (1 - alpha1) + alpha1 * c[i]);
}

template <int Bytes>
void sumPortable(const TableBlock& table, int count, float* sum1, float* sum2) {
    using L = TableLayout<Bytes>;
    for (int j = 0; j < kLanes; ++j) sum1[j] = sum2[j] = 0.0f;
    for (int k = 0; k < count; ++k) {
        uint8_t* record = L::record(table, k);
        const float* Pv = L::Pv(record);
        const float* Pvb = L::Pvb(record);
        for (int j = 0; j < kLanes; ++j) {
            if (Pv[j] == 0) continue;  // the lane's used entries end here
            sum1[j] += Pv[j];
            sum2[j] += Pvb[j];
        }
    }
}

// Every lane of the two inputs from its pixel; lanes >= `lanes` are left
// as they are.
void prepareLanes(const BlockPixels& px, int lanes, LaneInput<6>& cooc, LaneInput<3>& colour) {
    for (int j = 0; j < lanes; ++j) {
        const uint8_t* c = px.current + 3 * j;
        const uint8_t* p = px.previous + 3 * j;
        const bool dyn = px.trainedDyn[j] != 0;
        const bool moving = px.ftd[j] != 0;
        const int32_t background = px.fg[j] == 0 ? -1 : 0;
        cooc.learn[j] = moving || !dyn ? -1 : 0;
        cooc.background[j] = background;
        cooc.alpha[j] = dyn ? px.alpha2 : px.alpha3;
        cooc.keep[j] = 1 - cooc.alpha[j];
        colour.learn[j] = moving ? 0 : -1;
        colour.background[j] = background;
        colour.alpha[j] = px.trainedSt[j] != 0 ? px.alpha2 : px.alpha3;
        colour.keep[j] = 1 - colour.alpha[j];
        for (int l = 0; l < 3; ++l) {
            cooc.key[l][j] = p[l];
            cooc.key[l + 3][j] = c[l];
            colour.key[l][j] = c[l];
        }
    }
}

void changeMaskRowPortable(const uint8_t* a, const uint8_t* b, const uint8_t* limit, uint8_t* out, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        bool changed = false;
        for (int l = 0; l < 3; ++l) changed = changed || std::abs(a[3 * x + l] - b[3 * x + l]) >= limit[l];
        out[x] = changed ? 255 : 0;
    }
}

void referenceRowPortable(uint8_t* b, const uint8_t* c, const uint8_t* blended, const uint8_t* fg, const uint8_t* ftd,
                          const uint8_t* fbd, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        if (fg[x] != 0) continue;
        const uint8_t* source = ftd[x] == 0 && fbd[x] == 0 ? blended : c;
        for (int l = 0; l < 3; ++l) b[3 * x + l] = source[3 * x + l];
    }
}

void preparePortable(const BlockPixels& px, LaneInput<6>& cooc, LaneInput<3>& colour) {
    prepareLanes(px, kLanes, cooc, colour);
}

void decayPbPortable(const LaneFlags& in, float* Pb) {
    for (int j = 0; j < kLanes; ++j) {
        if (in.learn[j] == 0) continue;
        Pb[j] = Pb[j] * in.keep[j];
        if (in.background[j] != 0) Pb[j] += in.alpha[j];
    }
}

template <int Bytes>
int finishPortable(const TableBlock& table, const LaneInput<Bytes>& in, int count, float T, const float* Pb,
                   uint8_t* trained) {
    float sum1[kLanes];
    float sum2[kLanes];
    sumPortable<Bytes>(table, count, sum1, sum2);
    int onceOff = 0;
    for (int j = 0; j < kLanes; ++j) {
        if (in.learn[j] == 0) continue;
        if (sum1[j] > T) trained[j] = 1;
        if (sum1[j] - Pb[j] * sum2[j] > T) onceOff |= 1 << j;
    }
    return onceOff;
}

#ifdef FENCECOUNT_HAVE_AVX2_KERNEL
template <int Bytes>
__attribute__((target("avx2"))) void scanAvx2(const TableBlock& table, const LaneInput<Bytes>& in, int tolerance,
                                              float emptyBelow, ScanResult& out) {
    using L = TableLayout<Bytes>;
    const __m256i learn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.learn));
    const __m256 learnPs = _mm256_castsi256_ps(learn);
    const __m256 keep = _mm256_loadu_ps(in.keep);
    const __m256 threshold = _mm256_set1_ps(emptyBelow);
    const __m256i limit = _mm256_set1_epi32(tolerance + 1);
    __m256i key[Bytes];
    for (int l = 0; l < Bytes; ++l) key[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.key[l]));
    __m256i bestDist = _mm256_set1_epi32(INT_MAX);
    __m256i best = _mm256_set1_epi32(-1);
    __m256i used = _mm256_setzero_si256();
    for (int k = 0; k < table.bound; ++k) {
        uint8_t* record = L::record(table, k);
        if (k + 2 < table.bound) _mm_prefetch(reinterpret_cast<const char*>(record + 2 * L::kRecordBytes), _MM_HINT_T0);
        const __m256 oldPv = _mm256_loadu_ps(L::Pv(record));
        const __m256 oldPvb = _mm256_loadu_ps(L::Pvb(record));
        __m256 Pv = _mm256_mul_ps(oldPv, keep);
        __m256 Pvb = _mm256_mul_ps(oldPvb, keep);
        const __m256 empty = _mm256_cmp_ps(Pv, threshold, _CMP_LT_OQ);
        Pv = _mm256_andnot_ps(empty, Pv);
        Pvb = _mm256_andnot_ps(empty, Pvb);
        // Lanes that do not learn keep their entries.
        _mm256_storeu_ps(L::Pv(record), _mm256_blendv_ps(oldPv, Pv, learnPs));
        _mm256_storeu_ps(L::Pvb(record), _mm256_blendv_ps(oldPvb, Pvb, learnPs));
        const __m256i live = _mm256_andnot_si256(_mm256_castps_si256(empty), learn);
        used = _mm256_sub_epi32(used, live);
        __m256i dist = _mm256_setzero_si256();
        __m256i match = live;
        for (int l = 0; l < Bytes; ++l) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L::v(record, l)));
            const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), key[l]));
            match = _mm256_and_si256(match, _mm256_cmpgt_epi32(limit, d));
            dist = _mm256_add_epi32(dist, d);
        }
        const __m256i better = _mm256_and_si256(match, _mm256_cmpgt_epi32(bestDist, dist));
        bestDist = _mm256_blendv_epi8(bestDist, dist, better);
        best = _mm256_blendv_epi8(best, _mm256_set1_epi32(k), better);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.best), best);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.used), used);
}

template <int Bytes>
__attribute__((target("avx2"))) int matchedAvx2(TableBlock& table, const LaneInput<Bytes>& in, const ScanResult& scan) {
    using L = TableLayout<Bytes>;
    const __m256i learn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.learn));
    const __m256i best = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan.best));
    const __m256 background = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.background)));
    const __m256 alpha = _mm256_loadu_ps(in.alpha);
    // Highest matched entry among the learning lanes.
    const __m256i bestLearning = _mm256_blendv_epi8(_mm256_set1_epi32(-1), best, learn);
    __m128i top = _mm_max_epi32(_mm256_castsi256_si128(bestLearning), _mm256_extracti128_si256(bestLearning, 1));
    top = _mm_max_epi32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_epi32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
    const int last = _mm_cvtsi128_si32(top);
    __m256 previous = _mm256_setzero_ps();
    __m256 moves = _mm256_setzero_ps();
    for (int k = 0; k <= last; ++k) {
        uint8_t* record = L::record(table, k);
        const __m256 hit = _mm256_castsi256_ps(_mm256_and_si256(learn, _mm256_cmpeq_epi32(best, _mm256_set1_epi32(k))));
        const __m256 Pv = _mm256_loadu_ps(L::Pv(record));
        const __m256 Pvb = _mm256_loadu_ps(L::Pvb(record));
        const __m256 newPv = _mm256_blendv_ps(Pv, _mm256_add_ps(Pv, alpha), hit);
        const __m256 newPvb = _mm256_blendv_ps(Pvb, _mm256_add_ps(Pvb, alpha), _mm256_and_ps(hit, background));
        _mm256_storeu_ps(L::Pv(record), newPv);
        _mm256_storeu_ps(L::Pvb(record), newPvb);
        if (k > 0) moves = _mm256_or_ps(moves, _mm256_and_ps(hit, _mm256_cmp_ps(previous, newPv, _CMP_LE_OQ)));
        previous = newPv;
    }
    const __m256i unmatched = _mm256_and_si256(learn, _mm256_cmpgt_epi32(_mm256_setzero_si256(), best));
    // The used counts (at most 255) of the learning lanes, as bytes.
    const __m256i used = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan.used));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(used), _mm256_extracti128_si256(used, 1));
    const __m128i bytes = _mm_packus_epi16(words, words);
    const __m128i learnWords = _mm_packs_epi32(_mm256_castsi256_si128(learn), _mm256_extracti128_si256(learn, 1));
    const __m128i learnBytes = _mm_packs_epi16(learnWords, learnWords);
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.used));
    const __m128i merged = _mm_blendv_epi8(old, bytes, learnBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(table.used), merged);
    __m128i most = _mm_max_epu8(merged, _mm_srli_epi64(merged, 32));
    most = _mm_max_epu8(most, _mm_srli_epi64(most, 16));
    most = _mm_max_epu8(most, _mm_srli_epi64(most, 8));
    table.bound = _mm_cvtsi128_si32(most) & 0xFF;
    return _mm256_movemask_ps(_mm256_or_ps(moves, _mm256_castsi256_ps(unmatched)));
}

// The conversion rounds as the current mode says: to nearest, ties to
// even, as cvRound does.
__attribute__((target("avx2"))) void blendAvx2(const uint8_t* b, const uint8_t* c, uint8_t* out, int count,
                                               float alpha1) {
    const __m256 keep = _mm256_set1_ps(1 - alpha1);
    const __m256 take = _mm256_set1_ps(alpha1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 vb = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i))));
        const __m256 vc = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i))));
        const __m256i rounded = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(vb, keep), _mm256_mul_ps(take, vc)));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    blendPortable(b + i, c + i, out + i, count - i, alpha1);
}

template <int Bytes>
__attribute__((target("avx2"))) void sumAvx2(const TableBlock& table, int count, float* sum1, float* sum2) {
    using L = TableLayout<Bytes>;
    __m256 s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps();
    const __m256 zero = _mm256_setzero_ps();
    for (int k = 0; k < count; ++k) {
        uint8_t* record = L::record(table, k);
        const __m256 Pv = _mm256_loadu_ps(L::Pv(record));
        const __m256 Pvb = _mm256_loadu_ps(L::Pvb(record));
        const __m256 used = _mm256_cmp_ps(Pv, zero, _CMP_NEQ_OQ);
        s1 = _mm256_blendv_ps(s1, _mm256_add_ps(s1, Pv), used);
        s2 = _mm256_blendv_ps(s2, _mm256_add_ps(s2, Pvb), used);
    }
    _mm256_storeu_ps(sum1, s1);
    _mm256_storeu_ps(sum2, s2);
}
// Byte p of channel l of 16 3-byte pixels comes from byte 3p + l of the
// 48: shuffle masks for each 16-byte third.
struct DeinterleaveMasks {
    alignas(16) int8_t mask[3][3][16];  // [channel][third][p]
    DeinterleaveMasks() {
        for (int l = 0; l < 3; ++l)
            for (int t = 0; t < 3; ++t)
                for (int q = 0; q < 16; ++q) {
                    const int byte = 3 * q + l;
                    mask[l][t][q] = static_cast<int8_t>(byte / 16 == t ? byte % 16 : -128);
                }
    }
};
const DeinterleaveMasks kDeinterleave;

// Channel l of eight 3-byte pixels (24 bytes), widened to 32 bits: the
// first two thirds of the sixteen-pixel masks.
__attribute__((target("avx2"))) inline void deinterleave3(const uint8_t* pixels, __m256i out[3]) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 16));
    for (int l = 0; l < 3; ++l) {
        const __m128i fromLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[l][0]));
        const __m128i fromHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[l][1]));
        out[l] = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi)));
    }
}

__attribute__((target("avx2"))) void changeMaskRowAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* limit,
                                                       uint8_t* out, int pixels) {
    __m128i limits[3];
    for (int l = 0; l < 3; ++l) limits[l] = _mm_set1_epi8(static_cast<char>(limit[l]));
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        __m128i d[3];
        for (int t = 0; t < 3; ++t) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3 * x + 16 * t));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * x + 16 * t));
            d[t] = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        }
        __m128i changed = _mm_setzero_si128();
        for (int l = 0; l < 3; ++l) {
            __m128i channel = _mm_setzero_si128();
            for (int t = 0; t < 3; ++t) {
                const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[l][t]));
                channel = _mm_or_si128(channel, _mm_shuffle_epi8(d[t], m));
            }
            changed = _mm_or_si128(changed, _mm_cmpeq_epi8(_mm_max_epu8(channel, limits[l]), channel));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), changed);
    }
    changeMaskRowPortable(a + 3 * x, b + 3 * x, limit, out + x, pixels - x);
}

// Byte q of the t-th 16-byte third of 16 3-byte pixels belongs to pixel
// (16t + q) / 3: shuffle masks that widen a byte per pixel to three.
struct WidenMasks {
    alignas(16) int8_t mask[3][16];
    WidenMasks() {
        for (int t = 0; t < 3; ++t)
            for (int q = 0; q < 16; ++q) mask[t][q] = static_cast<int8_t>((16 * t + q) / 3);
    }
};
const WidenMasks kWiden;

__attribute__((target("avx2"))) void referenceRowAvx2(uint8_t* b, const uint8_t* c, const uint8_t* blended,
                                                      const uint8_t* fg, const uint8_t* ftd, const uint8_t* fbd,
                                                      int pixels) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i background = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fg + x)), zero);
        const __m128i changes = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ftd + x)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(fbd + x)));
        const __m128i still = _mm_cmpeq_epi8(changes, zero);
        const __m128i takeFrame = _mm_andnot_si128(still, background);
        const __m128i takeBlend = _mm_and_si128(still, background);
        for (int t = 0; t < 3; ++t) {
            const __m128i widen = _mm_load_si128(reinterpret_cast<const __m128i*>(kWiden.mask[t]));
            const int offset = 3 * x + 16 * t;
            __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + offset));
            out = _mm_blendv_epi8(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + offset)),
                                  _mm_shuffle_epi8(takeFrame, widen));
            out = _mm_blendv_epi8(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blended + offset)),
                                  _mm_shuffle_epi8(takeBlend, widen));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + offset), out);
        }
    }
    referenceRowPortable(b + 3 * x, c + 3 * x, blended + 3 * x, fg + x, ftd + x, fbd + x, pixels - x);
}

__attribute__((target("avx2"))) inline __m256i isZero8(const uint8_t* bytes) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
    return _mm256_cmpeq_epi32(v, _mm256_setzero_si256());
}

__attribute__((target("avx2"))) void prepareAvx2(const BlockPixels& px, LaneInput<6>& cooc, LaneInput<3>& colour) {
    const __m256i still = isZero8(px.ftd);
    const __m256i untrainedDyn = isZero8(px.trainedDyn);
    const __m256i background = isZero8(px.fg);
    const __m256i untrainedSt = isZero8(px.trainedSt);
    const __m256 alpha2 = _mm256_set1_ps(px.alpha2);
    const __m256 alpha3 = _mm256_set1_ps(px.alpha3);
    const __m256 keep2 = _mm256_set1_ps(1 - px.alpha2);
    const __m256 keep3 = _mm256_set1_ps(1 - px.alpha3);
    const __m256i all = _mm256_set1_epi32(-1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cooc.learn), _mm256_or_si256(_mm256_xor_si256(still, all), untrainedDyn));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cooc.background), background);
    _mm256_storeu_ps(cooc.alpha, _mm256_blendv_ps(alpha2, alpha3, _mm256_castsi256_ps(untrainedDyn)));
    _mm256_storeu_ps(cooc.keep, _mm256_blendv_ps(keep2, keep3, _mm256_castsi256_ps(untrainedDyn)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour.learn), still);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour.background), background);
    _mm256_storeu_ps(colour.alpha, _mm256_blendv_ps(alpha2, alpha3, _mm256_castsi256_ps(untrainedSt)));
    _mm256_storeu_ps(colour.keep, _mm256_blendv_ps(keep2, keep3, _mm256_castsi256_ps(untrainedSt)));
    __m256i c[3];
    __m256i p[3];
    deinterleave3(px.current, c);
    deinterleave3(px.previous, p);
    for (int l = 0; l < 3; ++l) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cooc.key[l]), p[l]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cooc.key[l + 3]), c[l]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour.key[l]), c[l]);
    }
}

__attribute__((target("avx2"))) void decayPbAvx2(const LaneFlags& in, float* Pb) {
    const __m256 old = _mm256_loadu_ps(Pb);
    const __m256 decayed = _mm256_mul_ps(old, _mm256_loadu_ps(in.keep));
    const __m256 background = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.background)));
    const __m256 updated = _mm256_blendv_ps(decayed, _mm256_add_ps(decayed, _mm256_loadu_ps(in.alpha)), background);
    const __m256 learn = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.learn)));
    _mm256_storeu_ps(Pb, _mm256_blendv_ps(old, updated, learn));
}

// Bytes with bit j of `bits` set, as eight bytes of 0 or 1.
inline uint64_t laneBytes(int bits) {
    uint64_t out = 0;
    for (int j = 0; j < kLanes; ++j) out |= static_cast<uint64_t>((bits >> j) & 1) << (8 * j);
    return out;
}

template <int Bytes>
__attribute__((target("avx2"))) int finishAvx2(const TableBlock& table, const LaneInput<Bytes>& in, int count, float T,
                                               const float* Pb, uint8_t* trained) {
    float sums[2][kLanes];
    sumAvx2<Bytes>(table, count, sums[0], sums[1]);
    const __m256 sum1 = _mm256_loadu_ps(sums[0]);
    const __m256 sum2 = _mm256_loadu_ps(sums[1]);
    const __m256 threshold = _mm256_set1_ps(T);
    const int learn = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.learn))));
    const int nowTrained = learn & _mm256_movemask_ps(_mm256_cmp_ps(sum1, threshold, _CMP_GT_OQ));
    if (nowTrained != 0) {
        uint64_t flags;
        std::memcpy(&flags, trained, sizeof flags);
        flags |= laneBytes(nowTrained);
        std::memcpy(trained, &flags, sizeof flags);
    }
    const __m256 rest = _mm256_sub_ps(sum1, _mm256_mul_ps(_mm256_loadu_ps(Pb), sum2));
    return learn & _mm256_movemask_ps(_mm256_cmp_ps(rest, threshold, _CMP_GT_OQ));
}
#endif

bool cpuHasAvx2() {
#ifdef FENCECOUNT_HAVE_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

TableKernels kernelsFor(FgdKernel kernel) {
#ifdef FENCECOUNT_HAVE_AVX2_KERNEL
    if (kernel == FgdKernel::Avx2)
        return {scanAvx2<3>,       scanAvx2<6>, matchedAvx2<3>, matchedAvx2<6>, blendAvx2,
                changeMaskRowAvx2, referenceRowAvx2, prepareAvx2,    decayPbAvx2, finishAvx2<3>,    finishAvx2<6>};
#endif
    (void)kernel;
    return {scanPortable<3>,       scanPortable<6>, matchedPortable<3>, matchedPortable<6>, blendPortable,
            changeMaskRowPortable, referenceRowPortable, preparePortable, decayPbPortable, finishPortable<3>,  finishPortable<6>};
}

// Smallest float that is not below 1e-10 in double precision: for a float
// x, x < emptyBelow exactly when x < 1e-10 as the model compares it.
float emptyThreshold() {
    float t = static_cast<float>(1e-10);
    while (static_cast<double>(t) < 1e-10) t = std::nextafter(t, 1.0f);
    while (static_cast<double>(std::nextafter(t, 0.0f)) >= 1e-10) t = std::nextafter(t, 0.0f);
    return t;
}

// Adds the calling thread's CPU time since the previous lap to a stage's
// total (not the wall time: a loaded machine preempts the thread).
class StageClock {
public:
    StageClock() : last_(now()) {}
    void lap(double& total) {
        const double t = now();
        total += t - last_;
        last_ = t;
    }

private:
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double last_;
};

struct SmoothScratch {
    cv::Mat other;
    std::vector<uint8_t> column;
};

struct RegionScratch {
    cv::Mat search;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    std::vector<std::vector<cv::Point>> kept;
};

}  // namespace

struct FgdModel {
    FgdParams params{};
    int deltaC = 0;   // colour tolerance per channel
    int deltaCC = 0;  // co-occurrence tolerance per channel
    int width = 0;
    int height = 0;
    float emptyBelow = 0;
    TableKernels kernels{};

    cv::Mat background;  // reference image, CV_8UC3
    cv::Mat prevFrame;   // CV_8UC3
    cv::Mat foreground;  // CV_8UC1, 0 or 255
    cv::Mat Ftd;         // change against the previous frame
    cv::Mat Fbd;         // change against the reference image
    cv::Mat current;     // the frame, when it is not continuous
    RegionScratch regions;
    std::vector<uint8_t> changeScratch;
    std::vector<uint8_t> blendRow;
    SmoothScratch smoothing;
    FgdStageTimes stageTimes;

    // Per pixel, padded to whole blocks.
    std::vector<float> Pbc;
    std::vector<float> Pbcc;
    std::vector<uint8_t> trainedSt;
    std::vector<uint8_t> trainedDyn;

    std::vector<TableBlock> colour;
    std::vector<TableBlock> cooc;

    FgdModel() = default;
    FgdModel(const FgdModel&) = delete;
    FgdModel& operator=(const FgdModel&) = delete;
    ~FgdModel() {
        for (TableBlock& block : colour) std::free(block.data);
        for (TableBlock& block : cooc) std::free(block.data);
    }
};

void FgdModelDeleter::operator()(FgdModel* model) const { delete model; }

namespace {

// Largest standard deviation of the upper tails of a difference histogram,
// truncated, at least 10.
int changeThreshold(const int* histogram) {
    double sum = 255.0 * histogram[255];
    double squares = 255.0 * 255.0 * histogram[255];
    double count = histogram[255];
    double largest = 0.0;  // the tail of bin 255 alone
    for (int t = 254; t >= 0; --t) {
        sum += static_cast<double>(t) * histogram[t];
        squares += static_cast<double>(t) * t * histogram[t];
        count += histogram[t];
        const double n = count == 0.0 ? 1.0 : count;
        const double mean = sum / n;
        double variance = squares / n - mean * mean;
        if (variance < 0.0) variance = 0.0;
        const double sigma = std::sqrt(variance);
        if (sigma > largest) largest = sigma;
    }
    const int threshold = static_cast<int>(largest);
    return threshold < 10 ? 10 : threshold;
}

// d = |a - b| per byte.
void absoluteDifference(const uint8_t* a, const uint8_t* b, uint8_t* d, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va)));
    }
#endif
    for (; i < count; ++i) d[i] = static_cast<uint8_t>(std::abs(a[i] - b[i]));
}

// Adds a row of differences (3 bytes per pixel) to six histograms, two per
// channel, so that runs of equal differences do not wait on one counter.
void addToHistograms(const uint8_t* d, int count, int (*histogram)[256]) {
    int i = 0;
    for (; i + 6 <= count; i += 6) {
        ++histogram[0][d[i]];
        ++histogram[1][d[i + 1]];
        ++histogram[2][d[i + 2]];
        ++histogram[3][d[i + 3]];
        ++histogram[4][d[i + 4]];
        ++histogram[5][d[i + 5]];
    }
    for (int k = 0; i < count; ++i, ++k) ++histogram[k][d[i]];
}

// Ftd and Fbd: 255 where some channel of |previous - frame| (|reference -
// frame|) exceeds that channel's threshold. One pass over the three images
// for the histograms, one for the masks.
void detectChanges(const cv::Mat& previous, const cv::Mat& reference, const cv::Mat& frame, cv::Mat& Ftd,
                   cv::Mat& Fbd, std::vector<uint8_t>& scratch, void (*maskRow)(const uint8_t*, const uint8_t*,
                                                                                const uint8_t*, uint8_t*, int)) {
    const int rowBytes = 3 * frame.cols;
    scratch.resize(static_cast<size_t>(rowBytes));
    uint8_t* row = scratch.data();
    int histogram[2][6][256] = {};
    for (int y = 0; y < frame.rows; ++y) {
        const uint8_t* pf = frame.ptr<uint8_t>(y);
        absoluteDifference(previous.ptr<uint8_t>(y), pf, row, rowBytes);
        addToHistograms(row, rowBytes, histogram[0]);
        absoluteDifference(reference.ptr<uint8_t>(y), pf, row, rowBytes);
        addToHistograms(row, rowBytes, histogram[1]);
    }
    for (int image = 0; image < 2; ++image) {
        uint8_t limits[3];
        for (int l = 0; l < 3; ++l) {
            int merged[256];
            for (int j = 0; j < 256; ++j) merged[j] = histogram[image][l][j] + histogram[image][l + 3][j];
            // A threshold is a standard deviation of bytes, at most 127.
            limits[l] = static_cast<uint8_t>(std::min(255, changeThreshold(merged) + 1));
        }
        const cv::Mat& other = image == 0 ? previous : reference;
        cv::Mat& mask = image == 0 ? Ftd : Fbd;
        for (int y = 0; y < frame.rows; ++y)
            maskRow(other.ptr<uint8_t>(y), frame.ptr<uint8_t>(y), limits, mask.ptr<uint8_t>(y), frame.cols);
    }
}

// Makes room for `entries` entries (new ones empty).
template <int Bytes>
void reserveEntries(TableBlock& table, int entries) {
    using L = TableLayout<Bytes>;
    if (entries <= table.capacity) return;
    void* grown = std::realloc(table.data, static_cast<size_t>(entries) * L::kRecordBytes);
    if (grown == nullptr) throw std::bad_alloc();
    table.data = static_cast<uint8_t*>(grown);
    std::memset(table.data + static_cast<size_t>(table.capacity) * L::kRecordBytes, 0,
                static_cast<size_t>(entries - table.capacity) * L::kRecordBytes);
    table.capacity = entries;
}

// Moves lane j's entry `from` to position `to` (< from), shifting the
// entries in between one place towards the end.
template <int Bytes>
void moveEntry(TableBlock& table, int j, int from, int to) {
    using L = TableLayout<Bytes>;
    uint8_t* source = L::record(table, from);
    const float Pv = L::Pv(source)[j];
    const float Pvb = L::Pvb(source)[j];
    uint8_t v[Bytes];
    for (int l = 0; l < Bytes; ++l) v[l] = L::v(source, l)[j];
    for (int k = from; k > to; --k) {
        uint8_t* dst = L::record(table, k);
        uint8_t* src = L::record(table, k - 1);
        L::Pv(dst)[j] = L::Pv(src)[j];
        L::Pvb(dst)[j] = L::Pvb(src)[j];
        for (int l = 0; l < Bytes; ++l) L::v(dst, l)[j] = L::v(src, l)[j];
    }
    uint8_t* target = L::record(table, to);
    L::Pv(target)[j] = Pv;
    L::Pvb(target)[j] = Pvb;
    for (int l = 0; l < Bytes; ++l) L::v(target, l)[j] = v[l];
}

// The rest of one block's learning step for one table after the scan: the
// background probability, the matched or new entry, the re-sort, the sums
// and the once-off update. Pb, trained: the block's eight values.
template <int Bytes>
void learnBlock(TableBlock& table, const LaneInput<Bytes>& in, int N1, int N2, float T, bool flipPb, float* Pb,
                uint8_t* trained, const ScanResult& scan, const TableKernels& kernels,
                int (*matched)(TableBlock&, const LaneInput<Bytes>&, const ScanResult&),
                int (*finish)(const TableBlock&, const LaneInput<Bytes>&, int, float, const float*, uint8_t*)) {
    using L = TableLayout<Bytes>;
    kernels.decayPb(in, Pb);
    // Most lanes matched an entry that stays where it is; the others take
    // the scalar path.
    int slow = matched(table, in, scan);
    for (; slow != 0; slow &= slow - 1) {
        const int j = __builtin_ctz(static_cast<unsigned>(slow));
        int used = scan.used[j];
        int best = scan.best[j];
        if (best < 0) {
            // Into the last slot of the table: behind the used entries, or
            // over the last one when all are used.
            best = std::min(used, N2 - 1);
            if (best == used) {
                reserveEntries<Bytes>(table, used + 1);
                ++used;
                table.bound = std::max(table.bound, used);
            }
            uint8_t* record = L::record(table, best);
            L::Pv(record)[j] = in.alpha[j];
            L::Pvb(record)[j] = in.alpha[j];
            for (int l = 0; l < Bytes; ++l) L::v(record, l)[j] = static_cast<uint8_t>(in.key[l][j]);
        }
        const float moved = L::Pv(L::record(table, best))[j];
        for (int k = 0; k < best; ++k) {
            if (L::Pv(L::record(table, k))[j] <= moved) {
                moveEntry<Bytes>(table, j, best, k);
                break;
            }
        }
        table.used[j] = static_cast<uint8_t>(used);
    }

    int onceOff = finish(table, in, std::min<int>(N1, table.bound), T, Pb, trained);
    for (; onceOff != 0; onceOff &= onceOff - 1) {
        const int j = __builtin_ctz(static_cast<unsigned>(onceOff));
        const int count = std::min<int>(N1, table.used[j]);
        for (int k = 0; k < count; ++k) {
            uint8_t* record = L::record(table, k);
            float& Pvb = L::Pvb(record)[j];
            Pvb = (L::Pv(record)[j] - Pb[j] * Pvb) / (1 - Pb[j]);
        }
        if (flipPb) Pb[j] = 1 - Pb[j];
    }
}

// Pixel j's entry k of a table, for reading.
template <int Bytes>
struct EntryView {
    const TableBlock& table;
    int j;
    float Pv(int k) const { return k < table.capacity ? TableLayout<Bytes>::Pv(TableLayout<Bytes>::record(table, k))[j] : 0.0f; }
    float Pvb(int k) const { return TableLayout<Bytes>::Pvb(TableLayout<Bytes>::record(table, k))[j]; }
    int v(int k, int l) const { return TableLayout<Bytes>::v(TableLayout<Bytes>::record(table, k), l)[j]; }
};

// True when the matching entries among the first `used` say background.
template <int Bytes>
bool isBackgroundByTable(const EntryView<Bytes>& table, int used, const uint8_t* key, int tolerance, float minPv,
                         float Pb) {
    float sumPv = 0.0f;
    float sumPvb = 0.0f;
    for (int k = 0; k < used && table.Pv(k) > minPv; ++k) {
        bool match = true;
        for (int l = 0; l < Bytes && match; ++l) match = std::abs(table.v(k, l) - key[l]) <= tolerance;
        if (match) {
            sumPv += table.Pv(k);
            sumPvb += table.Pvb(k);
        }
    }
    return !(2 * sumPvb * Pb <= sumPv);
}

// dst = the minimum (Max: maximum) of each pixel's 3x3 neighbourhood in
// src, pixels outside the image not taking part (the same as repeating the
// edge pixels outward). Serial on purpose: small images, and no waking of
// the image library's worker threads from the caller's thread.
template <bool Max>
void squareFilter(const cv::Mat& src, cv::Mat& dst, std::vector<uint8_t>& column) {
    const int width = src.cols;
    const int height = src.rows;
    dst.create(src.size(), CV_8UC1);
    column.resize(static_cast<size_t>(width));
    uint8_t* v = column.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* r0 = src.ptr<uint8_t>(std::max(y - 1, 0));
        const uint8_t* r1 = src.ptr<uint8_t>(y);
        const uint8_t* r2 = src.ptr<uint8_t>(std::min(y + 1, height - 1));
        int x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + x));
            const __m128i m = Max ? _mm_max_epu8(_mm_max_epu8(a, b), c) : _mm_min_epu8(_mm_min_epu8(a, b), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), m);
        }
#endif
        for (; x < width; ++x) v[x] = Max ? std::max({r0[x], r1[x], r2[x]}) : std::min({r0[x], r1[x], r2[x]});
        uint8_t* out = dst.ptr<uint8_t>(y);
        if (width == 1) {
            out[0] = v[0];
            continue;
        }
        out[0] = Max ? std::max(v[0], v[1]) : std::min(v[0], v[1]);
        x = 1;
#if defined(__SSE2__)
        for (; x + 17 <= width; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x - 1));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x + 1));
            const __m128i m = Max ? _mm_max_epu8(_mm_max_epu8(a, b), c) : _mm_min_epu8(_mm_min_epu8(a, b), c);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), m);
        }
#endif
        for (; x < width - 1; ++x)
            out[x] = Max ? std::max({v[x - 1], v[x], v[x + 1]}) : std::min({v[x - 1], v[x], v[x + 1]});
        out[width - 1] = Max ? std::max(v[width - 2], v[width - 1]) : std::min(v[width - 2], v[width - 1]);
    }
}

// Opening then closing with the 3x3 square, `iterations` times each.
void smoothMask(cv::Mat& mask, int iterations, SmoothScratch& scratch) {
    const auto apply = [&](bool max) {
        for (int i = 0; i < iterations; ++i) {
            if (max) {
                squareFilter<true>(mask, scratch.other, scratch.column);
            } else {
                squareFilter<false>(mask, scratch.other, scratch.column);
            }
            cv::swap(mask, scratch.other);
        }
    };
    apply(false);
    apply(true);
    apply(true);
    apply(false);
}

// Keeps the boundaries with a large enough bounding box (and, when asked,
// no holes) and redraws the mask from them, filled together. Returns the
// number of boundaries kept.
int filterRegions(cv::Mat& mask, float minArea, bool dropHoles, RegionScratch& scratch) {
    mask.copyTo(scratch.search);
    std::vector<std::vector<cv::Point>>& contours = scratch.contours;
    // People cover a small part of the view: search only around them.
    findRegionBoundaries(scratch.search, cv::boundingRect(mask), contours, scratch.hierarchy);
    const std::vector<cv::Vec4i>& hierarchy = scratch.hierarchy;

    std::vector<std::vector<cv::Point>>& kept = scratch.kept;
    kept.clear();
    for (size_t i = 0; i < contours.size(); ++i) {
        const bool isHole = hierarchy[i][3] >= 0;
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (static_cast<double>(box.width) * box.height < minArea) continue;
        if (dropHoles && isHole) continue;
        kept.push_back(std::move(contours[i]));  // keeps its storage for the next frame
    }

    mask.setTo(0);
    if (!kept.empty()) cv::drawContours(mask, kept, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return static_cast<int>(kept.size());
}


}  // namespace

bool fgdKernelAvailable(FgdKernel kernel) {
    switch (kernel) {
        case FgdKernel::Automatic:
        case FgdKernel::Portable:
            return true;
        case FgdKernel::Avx2:
            return cpuHasAvx2();
    }
    return false;
}

FgdModelPtr createFgdModel(const cv::Mat& firstFrame, const FgdParams& params, FgdKernel kernel) {
    CV_Assert(!firstFrame.empty() && firstFrame.type() == CV_8UC3);
    CV_Assert(params.N1c >= 1 && params.N1c <= params.N2c);
    CV_Assert(params.N1cc >= 1 && params.N1cc <= params.N2cc);
    CV_Assert(params.N2c <= UINT8_MAX && params.N2cc <= UINT8_MAX);
    CV_Assert(params.Lc > 0 && params.Lcc > 0);
    CV_Assert(fgdKernelAvailable(kernel));
    if (kernel == FgdKernel::Automatic) kernel = cpuHasAvx2() ? FgdKernel::Avx2 : FgdKernel::Portable;

    FgdModelPtr model(new FgdModel);
    model->params = params;
    model->deltaC = cvRound(params.delta * 256 / params.Lc);
    model->deltaCC = cvRound(params.delta * 256 / params.Lcc);
    model->width = firstFrame.cols;
    model->height = firstFrame.rows;
    model->emptyBelow = emptyThreshold();
    model->kernels = kernelsFor(kernel);

    firstFrame.copyTo(model->background);
    firstFrame.copyTo(model->prevFrame);
    model->foreground = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    model->Ftd = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    model->Fbd = cv::Mat::zeros(firstFrame.size(), CV_8UC1);

    const size_t pixels = static_cast<size_t>(model->width) * model->height;
    const size_t blocks = (pixels + kLanes - 1) / kLanes;
    model->Pbc.assign(blocks * kLanes, 0.0f);
    model->Pbcc.assign(blocks * kLanes, 0.0f);
    model->trainedSt.assign(blocks * kLanes, 0);
    model->trainedDyn.assign(blocks * kLanes, 0);
    model->colour.resize(blocks);
    model->cooc.resize(blocks);
    return model;
}

int updateFgdModel(FgdModel& model, const cv::Mat& input) {
    CV_Assert(input.type() == CV_8UC3 && input.cols == model.width && input.rows == model.height);
    const cv::Mat* framePtr = &input;
    if (!input.isContinuous()) {
        input.copyTo(model.current);
        framePtr = &model.current;
    }
    const cv::Mat& frame = *framePtr;
    const FgdParams& params = model.params;
    const int width = model.width;
    const int height = model.height;
    const size_t pixels = static_cast<size_t>(width) * height;

    StageClock clock;
    model.foreground.setTo(0);
    detectChanges(model.prevFrame, model.background, frame, model.Ftd, model.Fbd, model.changeScratch,
                  model.kernels.changeMaskRow);
    clock.lap(model.stageTimes.changeDetection);

    const uint8_t* current = frame.ptr<uint8_t>();
    const uint8_t* previous = model.prevFrame.ptr<uint8_t>();
    const uint8_t* ftd = model.Ftd.ptr<uint8_t>();
    const uint8_t* fbd = model.Fbd.ptr<uint8_t>();
    uint8_t* fg = model.foreground.ptr<uint8_t>();

    // Classification of the changed pixels.
    int foregroundCount = 0;
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        if (pixel % 8 == 0 && pixel + 8 <= pixels) {
            // Most pixels changed in neither mask: skip eight at a time.
            uint64_t changed[2];
            std::memcpy(&changed[0], ftd + pixel, 8);
            std::memcpy(&changed[1], fbd + pixel, 8);
            if ((changed[0] | changed[1]) == 0) {
                pixel += 7;
                continue;
            }
        }
        if (ftd[pixel] == 0 && fbd[pixel] == 0) continue;
        const int lane = static_cast<int>(pixel % kLanes);
        const size_t block = pixel / kLanes;
        bool isForeground;
        if (ftd[pixel] != 0) {
            if (!model.trainedDyn[pixel]) {
                isForeground = true;
            } else {
                uint8_t key[6];
                std::memcpy(key, previous + 3 * pixel, 3);
                std::memcpy(key + 3, current + 3 * pixel, 3);
                isForeground = !isBackgroundByTable(EntryView<6>{model.cooc[block], lane}, params.N1cc, key,
                                                    model.deltaCC, params.alpha2, model.Pbcc[pixel]);
            }
        } else if (!model.trainedSt[pixel]) {
            isForeground = false;
        } else {
            isForeground = !isBackgroundByTable(EntryView<3>{model.colour[block], lane}, params.N1c,
                                                current + 3 * pixel, model.deltaC, params.alpha2, model.Pbc[pixel]);
        }
        if (isForeground) {
            fg[pixel] = 255;
            ++foregroundCount;
        }
    }

    clock.lap(model.stageTimes.classification);
    if (params.perform_morphing != 0) smoothMask(model.foreground, params.perform_morphing, model.smoothing);
    clock.lap(model.stageTimes.smoothing);

    int regions = 0;
    if (params.minArea != 0 || params.is_obj_without_holes != 0) {
        regions = filterRegions(model.foreground, params.minArea, params.is_obj_without_holes != 0, model.regions);
    }

    if (static_cast<double>(foregroundCount) / (static_cast<double>(width) * height) > 0.5) {
        std::fill(model.trainedSt.begin(), model.trainedSt.begin() + pixels, 1);
        std::fill(model.trainedDyn.begin(), model.trainedDyn.begin() + pixels, 1);
    }

    clock.lap(model.stageTimes.regionFilter);

    // Learning, a block of eight pixels at a time.
    const TableKernels& kernels = model.kernels;
    const size_t blocks = model.colour.size();
    LaneInput<6> coocIn{};
    LaneInput<3> colourIn{};
    for (size_t block = 0; block < blocks; ++block) {
        // The blocks are separate allocations: fetch the tables of the
        // blocks ahead that will learn.
        if (block + 2 < blocks) {
            const TableBlock& next = model.colour[block + 2];
            const int bytes = next.bound * TableLayout<3>::kRecordBytes;
            for (int i = 0; i < bytes; i += 64) __builtin_prefetch(next.data + i, 1);
        }
        if ((block + 2) * kLanes <= pixels) {  // the next block is whole
            const TableBlock& next = model.cooc[block + 1];
            uint64_t changed;
            std::memcpy(&changed, ftd + (block + 1) * kLanes, sizeof changed);
            if (changed != 0) {
                const int bytes = next.bound * TableLayout<6>::kRecordBytes;
                for (int i = 0; i < bytes; i += 64) __builtin_prefetch(next.data + i, 1);
            }
        }
        const size_t first = block * kLanes;
        const int lanes = static_cast<int>(std::min<size_t>(kLanes, pixels - first));
        const BlockPixels px{current + 3 * first, previous + 3 * first, ftd + first, fg + first,
                             &model.trainedDyn[first], &model.trainedSt[first], params.alpha2, params.alpha3};
        // Lanes behind the last pixel never learn.
        if (lanes == kLanes) {
            kernels.prepare(px, coocIn, colourIn);
        } else {
            prepareLanes(px, lanes, coocIn, colourIn);
            for (int j = lanes; j < kLanes; ++j) coocIn.learn[j] = colourIn.learn[j] = 0;
        }
        int32_t anyCooc = 0;
        int32_t anyColour = 0;
        for (int j = 0; j < kLanes; ++j) {
            anyCooc |= coocIn.learn[j];
            anyColour |= colourIn.learn[j];
        }
        ScanResult scan;
        if (anyCooc != 0) {
            TableBlock& table = model.cooc[block];
            kernels.scanCooc(table, coocIn, model.deltaCC, model.emptyBelow, scan);
            learnBlock<6>(table, coocIn, params.N1cc, params.N2cc, params.T, false, &model.Pbcc[first],
                          &model.trainedDyn[first], scan, kernels, kernels.matchedCooc, kernels.finishCooc);
        }
        if (anyColour != 0) {
            TableBlock& table = model.colour[block];
            kernels.scanColour(table, colourIn, model.deltaC, model.emptyBelow, scan);
            learnBlock<3>(table, colourIn, params.N1c, params.N2c, params.T, true, &model.Pbc[first],
                          &model.trainedSt[first], scan, kernels, kernels.matchedColour, kernels.finishColour);
        }
    }

    clock.lap(model.stageTimes.learning);

    // Reference image: the blend of every byte of a row at once, then per
    // pixel the blend, the frame's colour or the old one.
    const float alpha1 = params.alpha1;
    const int rowBytes = 3 * width;
    model.blendRow.resize(static_cast<size_t>(rowBytes));
    uint8_t* blended = model.blendRow.data();
    for (int y = 0; y < height; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * width;
        uint8_t* b = model.background.ptr<uint8_t>(y);
        const uint8_t* c = current + 3 * rowStart;
        kernels.blend(b, c, blended, rowBytes, alpha1);
        kernels.referenceRow(b, c, blended, fg + rowStart, ftd + rowStart, fbd + rowStart, width);
    }

    frame.copyTo(model.prevFrame);
    clock.lap(model.stageTimes.reference);
    ++model.stageTimes.updates;
    return regions;
}

const cv::Mat& fgdForeground(const FgdModel& model) { return model.foreground; }

const cv::Mat& fgdBackground(const FgdModel& model) { return model.background; }

namespace {

// Lane j's entries of a block's table, all `size` of them (empty ones
// behind the block's capacity).
template <int Bytes, typename Entry>
void copyEntries(const TableBlock& table, int j, int size, std::vector<Entry>& out) {
    out.assign(size, Entry{});
    const EntryView<Bytes> view{table, j};
    for (int k = 0; k < table.capacity; ++k) {
        out[k].Pv = view.Pv(k);
        out[k].Pvb = view.Pvb(k);
        for (int l = 0; l < Bytes; ++l) out[k].v[l] = static_cast<uint8_t>(view.v(k, l));
    }
}

}  // namespace

FgdPixelStats fgdPixelStats(const FgdModel& model, int x, int y) {
    CV_Assert(x >= 0 && x < model.width && y >= 0 && y < model.height);
    const size_t pixel = static_cast<size_t>(y) * model.width + x;
    const size_t block = pixel / kLanes;
    const int lane = static_cast<int>(pixel % kLanes);
    FgdPixelStats stats{};
    stats.Pbc = model.Pbc[pixel];
    stats.Pbcc = model.Pbcc[pixel];
    stats.trainedSt = model.trainedSt[pixel] != 0;
    stats.trainedDyn = model.trainedDyn[pixel] != 0;
    copyEntries<3>(model.colour[block], lane, model.params.N2c, stats.colour);
    copyEntries<6>(model.cooc[block], lane, model.params.N2cc, stats.cooccurrence);
    return stats;
}

const FgdStageTimes& fgdStageTimes(const FgdModel& model) { return model.stageTimes; }

size_t fgdModelBytes(const FgdModel& model) {
    size_t bytes = sizeof(FgdModel);
    for (const cv::Mat* image : {&model.background, &model.prevFrame, &model.foreground, &model.Ftd, &model.Fbd,
                                 &model.current, &model.regions.search})
        bytes += image->total() * image->elemSize();
    bytes += (model.Pbc.capacity() + model.Pbcc.capacity()) * sizeof(float);
    bytes += model.trainedSt.capacity() + model.trainedDyn.capacity();
    bytes += (model.colour.capacity() + model.cooc.capacity()) * sizeof(TableBlock);
    for (const TableBlock& block : model.colour) bytes += static_cast<size_t>(block.capacity) * TableLayout<3>::kRecordBytes;
    for (const TableBlock& block : model.cooc) bytes += static_cast<size_t>(block.capacity) * TableLayout<6>::kRecordBytes;
    return bytes;
}

}  // namespace fencecount
