/*
 * Splits counting into one slow pass over the video and quick passes over stored point states.
 * recordVideo decodes the frames, runs the foreground model, tracks each fence and keeps one state
 * byte per point, frame and closing-pass value. saveRecording and loadRecording carry this to disk
 * and back in a binary layout that both must agree on. replayFence picks the states of one
 * closing-pass value, feeds them column by column into a new map and blob counter, and reports
 * where the totals change. Columns are found by frame number, so frames without data still take a
 * place.
 */
#include "accuracy/fence_replay.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fence/blob_counter.h"
#include "fence/crossing_type.h"
#include "fence/fence.h"
#include "fence/point_tracker.h"
#include "fence/st_map.h"
#include "foreground/foreground.h"

namespace fencecount::replay {
namespace {

// Closing as the foreground extractor does it.
void closeMask(const cv::Mat& raw, cv::Mat& out, int iterations, const cv::Mat& kernel) {
    // Works on a copy, because recordVideo closes the same raw mask once for each closing-pass
    // value.
    raw.copyTo(out);
    if (iterations <= 0) return;
    // All dilations come before all erosions: two passes of the 5x5 kernel reach 4 pixels out and
    // then back, bridging wider gaps than one closing done twice. The anchor (2, 2) is the
    // kernel's centre, so shapes do not shift.
    cv::dilate(out, out, kernel, cv::Point(2, 2), iterations);
    cv::erode(out, out, kernel, cv::Point(2, 2), iterations);
}

// Must stay the inverse of markOf, and the numbers must not change meaning, since saveRecording
// writes them to disk.
uint8_t stateOf(PointMark mark) {
    switch (mark) {
        case PointMark::type1: return kMovingType1;
        case PointMark::type2: return kMovingType2;
        case PointMark::unwritten: return kOutside;
        case PointMark::still: break;
    }
    return kNone;
}

PointMark markOf(uint8_t state) {
    switch (state) {
        case kMovingType1: return PointMark::type1;
        case kMovingType2: return PointMark::type2;
        case kOutside: return PointMark::unwritten;
        // Takes kNone, and any byte that is no known state, as still.
        default: return PointMark::still;
    }
}

FenceEnds endsOf(const FenceRecording& fence) { return {fence.x1, fence.y1, fence.x2, fence.y2}; }

// Writes the bytes as they lie in memory, so callers cast to a fixed-width type first; a plain
// long would change the layout between platforms.
template <typename T>
void put(std::ostream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool get(std::istream& in, T& value) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

// Also stops a recording from a machine of the other byte order, where the four bytes read back
// reversed and do not match.
constexpr uint32_t kRecordingMagic = 0x46435231;  // "FCR1"

}  // namespace

bool recordVideo(const std::string& input, const std::vector<scoring::MarkedFence>& fences,
                 const std::vector<int>& morphs, long maxFrames, Recording& out, std::string& error,
                 const std::function<void(long, long)>& progress) {
    cv::VideoCapture capture(input, cv::CAP_FFMPEG);
    if (!capture.isOpened()) capture.open(input, cv::CAP_IMAGES);
    if (!capture.isOpened()) {
        error = "cannot open input '" + input + "'";
        return false;
    }
    long total = long(capture.get(cv::CAP_PROP_FRAME_COUNT));
    if (total <= 0) total = -1;
    // The total only feeds progress. A video of 500 frames with maxFrames 200 gives 200, and so
    // does one of unknown length; without a limit, unknown stays -1.
    if (maxFrames > 0) total = total < 0 ? maxFrames : std::min(total, maxFrames);

    Recording recording;
    recording.input = input;
    recording.morphs = morphs;
    ChannelSettings defaults;
    CForeGround foreground;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2));

    std::vector<Fence> fenceLines(fences.size());
    // One per fence, so that each follows its frames as a chain.
    std::vector<PointTracker> trackers(fences.size());
    // fenceLines, trackers and recording.fences share one index, so all three keep the order of
    // fences.
    for (const scoring::MarkedFence& f : fences) {
        FenceRecording fence;
        fence.fence = f.fence;
        fence.x1 = f.x1;
        fence.y1 = f.y1;
        fence.x2 = f.x2;
        fence.y2 = f.y2;
        fence.states.assign(morphs.size(), {});
        recording.fences.push_back(fence);
    }

    cv::Mat frame, work(kWorkHeight, kWorkWidth, CV_8UC3);
    std::vector<cv::Mat> masks(morphs.size());
    PointMark marks[kMaxFencePixels];
    long index = 0;
    while ((maxFrames <= 0 || index < maxFrames) && capture.read(frame) && !frame.empty()) {
        if (index == 0) {
            recording.frameWidth = frame.cols;
            recording.frameHeight = frame.rows;
        }
        // The fence ends are scaled by the first frame's size, so a later change of size would put
        // them in the wrong place. out is still untouched when this fails.
        if (frame.type() != CV_8UC3 || frame.cols != recording.frameWidth || frame.rows != recording.frameHeight) {
            error = "frame " + std::to_string(index) + " differs in size or type from the first";
            return false;
        }
        cv::resize(frame, work, work.size(), 0, 0, cv::INTER_LINEAR);
        foreground.processFrame(work, 0);
        for (size_t m = 0; m < morphs.size(); ++m) closeMask(foreground.fgMask(), masks[m], morphs[m], kernel);

        for (size_t c = 0; c < fenceLines.size(); ++c) {
            Fence& line = fenceLines[c];
            FenceRecording& fence = recording.fences[c];
            if (index == 0) {
                const FenceEnds scaled = scaleToWork(endsOf(fence), recording.frameWidth, recording.frameHeight);
                // A fence that cannot be set up keeps 0 points, which replayFence takes as nothing
                // to count.
                fence.points = line.setUp(scaled, defaults.minBarrierPointNumber) ? line.pointCount() : 0;
                trackers[c].startFrom(work);
            }
            if (index == 0 || !line.ready()) {
                // The empty column keeps states[m][f] in step with the frame number, for frame 0
                // as well as for a fence that is not ready.
                for (auto& perMorph : fence.states) perMorph.emplace_back();  // no column on this frame
                continue;
            }
            // Tracking runs once per frame, outside the loop over closing passes: only the mask
            // differs between them, so they can share its result.
            trackers[c].trackNext(work, line);
            for (size_t m = 0; m < morphs.size(); ++m) {
                markFencePoints(line.points(), line.pointCount(), masks[m], marks);
                std::vector<uint8_t> column(size_t(fence.points));
                for (int j = 0; j < fence.points; ++j) column[size_t(j)] = stateOf(marks[j]);
                fence.states[m].push_back(std::move(column));
            }
        }
        ++index;
        if (progress) progress(index, total);
    }
    if (index == 0) {
        error = "cannot read a frame from input '" + input + "'";
        return false;
    }
    recording.frames = index;
    out = std::move(recording);
    return true;
}

// The order of fields is the format, and loadRecording must read them in the same order. The
// number of columns is not stored: the loader expects one per frame for each closing-pass value,
// as recordVideo leaves them.
bool saveRecording(const Recording& r, const std::string& path, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    put(out, kRecordingMagic);
    put(out, uint32_t(r.input.size()));
    out.write(r.input.data(), std::streamsize(r.input.size()));
    put(out, int32_t(r.frameWidth));
    put(out, int32_t(r.frameHeight));
    put(out, int64_t(r.frames));
    put(out, uint32_t(r.morphs.size()));
    for (int m : r.morphs) put(out, int32_t(m));
    put(out, uint32_t(r.fences.size()));
    for (const FenceRecording& f : r.fences) {
        for (int v : {f.fence, f.x1, f.y1, f.x2, f.y2, f.points}) put(out, int32_t(v));
        for (const auto& perMorph : f.states)
            for (const auto& column : perMorph) {
                // Each column carries its own length, because some are empty, such as frame 0.
                put(out, uint32_t(column.size()));
                out.write(reinterpret_cast<const char*>(column.data()), std::streamsize(column.size()));
            }
    }
    // A failed write leaves the stream in a failed state, so this one check covers all the writes
    // above as well as the data still buffered.
    if (!out.flush()) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

bool loadRecording(const std::string& path, Recording& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    // Set in advance so that every early return below carries it; it is cleared once the whole
    // file has been read.
    error = "cannot read recording '" + path + "'";
    if (!in) return false;
    uint32_t magic = 0, length = 0, count = 0;
    // The bounds on lengths and counts keep a damaged file from asking for huge buffers before its
    // contents run out.
    if (!get(in, magic) || magic != kRecordingMagic || !get(in, length) || length > 4096) return false;
    Recording r;
    r.input.resize(length);
    // A short read needs no check of its own: it fails the stream, and the next get returns false.
    in.read(r.input.data(), length);
    int32_t w = 0, h = 0;
    int64_t frames = 0;
    if (!get(in, w) || !get(in, h) || !get(in, frames) || !get(in, count) || count > 64 || frames < 0) return false;
    r.frameWidth = w;
    r.frameHeight = h;
    r.frames = long(frames);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t m = 0;
        if (!get(in, m)) return false;
        r.morphs.push_back(m);
    }
    if (!get(in, count) || count > 1024) return false;
    for (uint32_t i = 0; i < count; ++i) {
        FenceRecording f;
        int32_t v[6];
        for (int32_t& value : v)
            if (!get(in, value)) return false;
        f.fence = v[0];
        f.x1 = v[1];
        f.y1 = v[2];
        f.x2 = v[3];
        f.y2 = v[4];
        f.points = v[5];
        f.states.assign(r.morphs.size(), {});
        for (auto& perMorph : f.states)
            for (long k = 0; k < r.frames; ++k) {
                uint32_t size = 0;
                if (!get(in, size) || size > uint32_t(kMaxFencePixels)) return false;
                std::vector<uint8_t> column(size);
                if (!in.read(reinterpret_cast<char*>(column.data()), size)) return false;
                perMorph.push_back(std::move(column));
            }
        r.fences.push_back(std::move(f));
    }
    error.clear();
    out = std::move(r);
    return true;
}

std::string describe(const CounterSettings& s) {
    const ChannelSettings& l = s.library;
    char text[256];
    std::snprintf(text, sizeof text, "morph %d person %d%% minW %d minH %d margin %d", s.morph,
                  s.personHeightPercent, l.minBlobWidth, l.minBlobHeight, l.minXMargin);
    std::string out = text;
    // Optional settings appear only when they are on, so a line without "merge" means mergeGapRows
    // is below 0.
    if (l.mergeGapRows >= 0) {
        std::snprintf(text, sizeof text, " merge %d/%d", l.mergeGapRows, l.mergeGapColumns);
        out += text;
    }
    if (l.personHeightStart > 0 && l.personHeightEnd > 0) {
        std::snprintf(text, sizeof text, " persp %d..%d%%", l.personHeightStart, l.personHeightEnd);
        out += text;
    }
    if (l.personExtentByColumn == 1) out += " column-extent";
    if (l.separateColours == 1) out += " colours-apart";
    return out;
}

std::vector<scoring::CountEvent> replayFence(const FenceRecording& fence, const Recording& recording,
                                             const CounterSettings& settings, int flushFrames) {
    std::vector<scoring::CountEvent> events;
    size_t m = 0;
    while (m < recording.morphs.size() && recording.morphs[m] != settings.morph) ++m;
    // An unrecorded closing-pass value gives the same empty result as a fence without points, so
    // candidates must keep to the recorded values.
    if (m == recording.morphs.size() || fence.points == 0) return events;

    // As the channel sets a fence up and counts on each tracking frame.
    const ChannelSettings& library = settings.library;
    StMap map;
    map.clear(library.stMapWidth, library.stMapHeight);
    // Has to come before blobRulesFor, which takes the number of map rows that follows from the
    // fence's points.
    map.mapRows(fence.points);
    BlobCounter counter;
    const BlobRules rules = blobRulesFor(library, settings.personHeightPercent, map.rows());
    PointMark marks[kMaxFencePixels];
    const auto& states = fence.states[m];
    int total1 = 0, total2 = 0;
    // Starts at 1 because frame 0 has no column. With 100 frames and 20 to flush it runs to 119: 1
    // to 99 replay the recording, 100 to 119 are still frames that let late blobs be counted.
    for (long frame = 1; frame < recording.frames + flushFrames; ++frame) {
        // Past the end: still frames, which only move the map on.
        const std::vector<uint8_t>* column = frame < recording.frames ? &states[size_t(frame)] : nullptr;
        // A column shorter than the fence, such as an empty one, is filled up with still points.
        for (int j = 0; j < fence.points; ++j)
            marks[j] = column != nullptr && size_t(j) < column->size() ? markOf((*column)[size_t(j)]) : PointMark::still;
        map.push(marks, fence.points);
        counter.count(map.image(), rules);
        // The counter keeps running totals, so an event carries the change since the last frame:
        // from 3 to 5 gives one event of 2.
        if (counter.total(1) != total1) events.push_back({fence.fence, frame, 1, counter.total(1) - total1});
        if (counter.total(2) != total2) events.push_back({fence.fence, frame, 2, counter.total(2) - total2});
        total1 = counter.total(1);
        total2 = counter.total(2);
    }
    return events;
}

}  // namespace fencecount::replay
