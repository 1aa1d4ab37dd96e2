// The blob search's shortcuts against the plain image-library calls they
// replace: the map's grey conversion and the boundary search in a box.
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fence/blob_counter.h"
#include "foreground/contour_search.h"

namespace fencecount {
namespace {

// Seeded random images and hand-made edge cases go through both a shortcut and its reference, and
// the results must be identical. One test sets mapToGray against cvtColor; the other sets the
// boundary search limited to a box against the search over the whole image. This box of non-zero
// pixels, an empty Rect for a black image, is the expected result in the first and the search area
// in the second.
cv::Rect nonZeroBox(const cv::Mat& gray) {
    std::vector<cv::Point> points;
    cv::findNonZero(gray, points);
    return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

// Coloured rectangles of the map's colours on black, some at the edges.
cv::Mat mapColours(cv::Size size, cv::RNG& rng, int pieces) {
    cv::Mat map(size, CV_8UC3, cv::Scalar::all(0));
    // The black entry paints over earlier pieces, cutting them up or hiding them.
    const cv::Scalar colours[] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
    for (int i = 0; i < pieces; ++i) {
        // Corners may start 3 pixels outside the map, so pieces get clipped at its edges.
        const cv::Point corner(rng.uniform(-3, size.width), rng.uniform(-3, size.height));
        const cv::Size extent(rng.uniform(1, 12), rng.uniform(1, 40));
        cv::rectangle(map, cv::Rect(corner, extent), colours[rng.uniform(0, 3)], cv::FILLED);
    }
    return map;
}

TEST(MapToGray, MatchesTheColourConversion) {
    cv::RNG rng(5);
    struct Case {
        const char* name;
        cv::Mat map;
    };
    std::vector<Case> cases;
    cases.push_back({"black", cv::Mat(600, 180, CV_8UC3, cv::Scalar::all(0))});
    cases.push_back({"map colours", mapColours({180, 600}, rng, 40)});
    cases.push_back({"narrow map", mapColours({7, 30}, rng, 6)});
    cases.push_back({"odd width", mapColours({13, 50}, rng, 8)});
    // With the third channel weighted 0.114, 9 gives 1.026 and rounds to 1, so this pixel still
    // counts as non-zero.
    cases.push_back({"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 9))});
    cv::Mat noise(200, 181, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cases.push_back({"noise", noise});
    // Values near the rounding threshold, sparse.
    cv::Mat faint(120, 85, CV_8UC3, cv::Scalar::all(0));
    // Grey values here fall around 0.5: (1,0,0) gives 0.299 and becomes 0, while (2,0,0) gives
    // 0.598 and becomes 1. A coloured pixel can thus turn black and must not widen the box.
    for (int i = 0; i < 400; ++i)
        faint.at<cv::Vec3b>(rng.uniform(0, 120), rng.uniform(0, 85)) =
            cv::Vec3b(rng.uniform(0, 4), rng.uniform(0, 2), rng.uniform(0, 7));
    cases.push_back({"faint", faint});
    // Every pair of first and second bytes, the third varying with them.
    cv::Mat pairs(256, 256, CV_8UC3);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) pairs.at<cv::Vec3b>(a, b) = cv::Vec3b(a, b, (a * 7 + b * 13) % 256);
    cases.push_back({"all pairs", pairs});
    cv::Mat corner(40, 33, CV_8UC3, cv::Scalar::all(0));
    // The grey value is 0.587, rounded to 1, so the expected box is the single pixel at x 32, y
    // 39.
    corner.at<cv::Vec3b>(39, 32) = cv::Vec3b(0, 1, 0);
    cases.push_back({"last pixel", corner});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat expected, gray;
        cv::cvtColor(c.map, expected, cv::COLOR_RGB2GRAY);
        const cv::Rect box = mapToGray(c.map, gray);
        // Stops here on a size mismatch, because the pixel comparison below needs equal sizes.
        ASSERT_EQ(gray.size(), expected.size());
        EXPECT_EQ(cv::countNonZero(gray != expected), 0);
        EXPECT_EQ(box, nonZeroBox(expected));
    }
}

// Filled and hollow shapes, shapes inside holes, specks and regions running
// into the image's frame.
cv::Mat binaryScene(cv::Size size, cv::RNG& rng, int shapes) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < shapes; ++i) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Size axes(rng.uniform(1, 25), rng.uniform(1, 25));
        const int kind = rng.uniform(0, 4);
        if (kind == 0) cv::ellipse(image, centre, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
        if (kind == 1) cv::ellipse(image, centre, axes, 0, 0, 360, cv::Scalar(255), rng.uniform(1, 4));
        // Fill values run from 1 to 255, so the search also meets set pixels that are not 255.
        if (kind == 2) cv::rectangle(image, cv::Rect(centre, axes), cv::Scalar(rng.uniform(1, 256)), cv::FILLED);
        // Drawn in black, this bites holes and notches into what is already there.
        if (kind == 3) cv::circle(image, centre, rng.uniform(0, 3), cv::Scalar(0), cv::FILLED);
    }
    for (int i = 0; i < shapes; ++i) image.at<uchar>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = 255;
    return image;
}

TEST(RegionBoundariesInABox, MatchTheWholeImageSearch) {
    cv::RNG rng(9);
    const cv::Size sizes[] = {{180, 600}, {60, 40}, {5, 5}, {3, 9}, {2, 2}};
    for (const cv::Size& size : sizes) {
        for (int scene = 0; scene < 12; ++scene) {
            SCOPED_TRACE(::testing::Message() << size << " scene " << scene);
            // Scene 0 has no shapes and is blank, which covers the empty box; scene 11 has 33.
            const cv::Mat image = binaryScene(size, rng, scene * 3);
            cv::Mat whole = image.clone();
            std::vector<std::vector<cv::Point>> expected, found;
            std::vector<cv::Vec4i> expectedLinks, foundLinks;
            findRegionBoundaries(whole, expected, expectedLinks);
            // The tightest box, and one with room around it.
            const cv::Rect tight = nonZeroBox(image);
            // A tight box (10,20,5,5) becomes (8,19,12,8): 2 columns more on the left, 5 on the
            // right, 1 row above and 2 below. Near an edge it reaches outside the image.
            const cv::Rect loose = (tight + cv::Size(7, 3)) - cv::Point(2, 1);
            for (const cv::Rect& box : {tight, loose}) {
                cv::Mat copy = image.clone();
                // The output vectors still hold the first box's result on the second pass, so the
                // search must replace it.
                findRegionBoundaries(copy, box, found, foundLinks);
                // Equality covers the order of the boundaries and their points, which must be in
                // whole-image coordinates, not relative to the box.
                EXPECT_EQ(found, expected);
                EXPECT_EQ(foundLinks, expectedLinks);
                // The image is passed as non-const, so the pixels left behind by both searches
                // must agree too.
                EXPECT_EQ(cv::countNonZero(copy != whole), 0);
            }
        }
    }
}

}  // namespace
}  // namespace fencecount
