// A synthetic camera picture that stands in for real hardware in tests and demos.
//
// Frame `index` of a width x height picture is always the same bytes, so a receiver can
// check both content and order.  The picture holds
//  - eight vertical colour bars at 75% level, left to right: white, yellow, cyan, green,
//    magenta, red, blue, black; bar i covers columns [i*width/8, (i+1)*width/8);
//  - at the top-left a block of 10 x 4 black/white cells (square, at least 8 pixels) that
//    carries the frame counter (32 bits, most significant first) and an 8-bit check,
//    inside a black border one cell wide, with the counter as text below it;
//  - a small orange square near the bottom that moves right with the index, wrapping
//    around, so a viewer sees motion.
// The cell size depends only on the picture size (see codeCellSize), so a reader needs no
// search.  Pictures from 96 x 48 up carry the code; smaller ones (down to 64 x 48) show
// only the text, and decodeCounter reports them unreadable.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace wendrik::testpattern {

// Renders frame `index`; (re)allocates bgr as CV_8UC3 of height x width.  A bgr that
// already has that size and type is drawn in place, keeping its row stride.  Each
// thread keeps the bars of the last size it drew, so a frame costs one copy of them
// and the drawing of the code, the text and the marker.
void render(cv::Mat& bgr, int width, int height, uint32_t index);

// Reads the counter back from a BGR image laid out as `height` rows of `stride` bytes.
// Tolerates lossy compression (cells are sampled in their centre and thresholded); returns
// false when the picture is too small for the code, a cell is neither dark nor bright,
// or the check does not match.
bool decodeCounter(const uint8_t* bgr, int width, int height, size_t stride, uint32_t& index);

// Side of one code cell in pixels for a picture of this size: max(8, min(w/64, h/48)).
int codeCellSize(int width, int height);

}  // namespace wendrik::testpattern
