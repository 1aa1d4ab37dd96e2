// The opt-in refinements of the blob counter on hand-made ST maps: each
// case paints one situation, counts it once with the refinement off and
// once with it on.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fence/blob_counter.h"

namespace fencecount {
namespace {

const cv::Scalar kBlue(255, 0, 0);  // type 2
const cv::Scalar kRed(0, 0, 255);   // type 1

constexpr int kMapWidth = 180;
constexpr int kMapHeight = 600;

BlobRules defaultRules() {
    BlobRules rules;
    rules.personHeight = personHeightFor(0, kMapHeight);  // 150 rows
    return rules;
}

struct Totals {
    int type1;
    int type2;
    bool operator==(const Totals& o) const { return type1 == o.type1 && type2 == o.type2; }
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
    return out << "type 1 " << t.type1 << ", type 2 " << t.type2;
}

// Everything painted lies past the margin, so it is counted on the first call.
Totals countOnce(const std::function<void(cv::Mat&)>& paint, const BlobRules& rules) {
    cv::Mat map(kMapHeight, kMapWidth, CV_8UC3, cv::Scalar::all(0));
    paint(map);
    BlobCounter counter;
    counter.count(map, rules);
    return {counter.total(1), counter.total(2)};
}

void box(cv::Mat& map, int x, int y, int w, int h, const cv::Scalar& colour) { map(cv::Rect(x, y, w, h)).setTo(colour); }

struct RefinementCase {
    const char* name;
    std::function<void(cv::Mat&)> paint;
    std::function<void(BlobRules&)> turnOn;
    Totals off;
    Totals on;
};

TEST(BlobRefinements, FaultWithoutAndFixWith) {
    const RefinementCase cases[] = {
        {"two pieces of one passage 15 rows apart, merged within 20",
         [](cv::Mat& m) { box(m, 20, 100, 10, 60, kBlue); box(m, 20, 175, 10, 60, kBlue); },
         [](BlobRules& r) { r.mergeGapRows = 20; }, {0, 2}, {0, 1}},
        {"the same pieces stay apart within 10 rows",
         [](cv::Mat& m) { box(m, 20, 100, 10, 60, kBlue); box(m, 20, 175, 10, 60, kBlue); },
         [](BlobRules& r) { r.mergeGapRows = 10; }, {0, 2}, {0, 2}},
        {"pieces 3 columns apart in time, merged within 5 columns",
         [](cv::Mat& m) { box(m, 20, 100, 6, 60, kBlue); box(m, 29, 100, 6, 60, kBlue); },
         [](BlobRules& r) { r.mergeGapRows = 0; r.mergeGapColumns = 5; }, {0, 2}, {0, 1}},
        {"pieces of opposite colours are not merged",
         [](cv::Mat& m) { box(m, 20, 100, 10, 60, kRed); box(m, 20, 170, 10, 60, kBlue); },
         [](BlobRules& r) { r.mergeGapRows = 50; }, {1, 1}, {1, 1}},
        {"a chain of three pieces joins into one",
         [](cv::Mat& m) { box(m, 20, 100, 10, 40, kRed); box(m, 20, 150, 10, 40, kRed); box(m, 20, 200, 10, 40, kRed); },
         [](BlobRules& r) { r.mergeGapRows = 12; }, {3, 0}, {1, 0}},
        {"passages of both directions touching: one region without, one each with colours apart",
         [](cv::Mat& m) { box(m, 20, 100, 10, 100, kRed); box(m, 20, 200, 10, 100, kBlue); },
         [](BlobRules& r) { r.separateColours = true; }, {1, 0}, {1, 1}},
        {"a drifting streak of one person: its box is two persons, its tallest column one",
         [](cv::Mat& m) {
             for (int col = 20; col <= 80; ++col) box(m, col, 100 + 3 * (col - 20), 1, 60, kBlue);
         },
         [](BlobRules& r) { r.extentByColumn = true; }, {0, 2}, {0, 1}},
        {"a near person of 240 rows at the map's far end: one person with perspective 10..50 %",
         [](cv::Mat& m) { box(m, 20, 350, 10, 240, kRed); },
         [](BlobRules& r) {
             r.personHeightFirstRow = personHeightFor(10, kMapHeight);
             r.personHeightLastRow = personHeightFor(50, kMapHeight);
         },
         {2, 0}, {1, 0}},
    };
    for (const RefinementCase& c : cases) {
        BlobRules on = defaultRules();
        c.turnOn(on);
        EXPECT_EQ(countOnce(c.paint, defaultRules()), c.off) << c.name << " (off)";
        EXPECT_EQ(countOnce(c.paint, on), c.on) << c.name << " (on)";
    }
}

TEST(BlobRefinements, OneColourBlobIsErasedWithoutTheOtherColour) {
    // Two passages cross on the map (an X): with the colours apart the red
    // one is counted and erased first; the blue one keeps its pixels inside
    // the red one's box and is counted on its own.
    cv::Mat map(kMapHeight, kMapWidth, CV_8UC3, cv::Scalar::all(0));
    box(map, 20, 100, 10, 100, kRed);
    box(map, 25, 150, 10, 100, kBlue);
    BlobRules rules = defaultRules();
    rules.separateColours = true;
    BlobCounter counter;
    counter.count(map, rules);
    EXPECT_EQ(counter.total(1), 1);
    EXPECT_EQ(counter.total(2), 1);
    // The next frame: both are records, both erased, nothing counted again.
    counter.count(map, rules);
    EXPECT_EQ(counter.total(1), 1);
    EXPECT_EQ(counter.total(2), 1);
    cv::Mat channels[3];
    cv::split(map, channels);
    EXPECT_EQ(cv::countNonZero(channels[0]) + cv::countNonZero(channels[2]), 0);
}

}  // namespace
}  // namespace fencecount
