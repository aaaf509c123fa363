// Conversion to RGB8 from every format a camera delivers, checked against the picture
// the camera saw, and the conversion's handling of strides, targets and bad input.
#include "BusFixture.h"

#include "testpattern/TestPattern.h"

#include <opencv2/imgproc.hpp>

#include <ostream>
#include <string>
#include <vector>

using namespace FlyCapture2;
using flycapture_test::BusFixture;

namespace {

// Matches the size set for the camera below, flycapture.camera.0.size=320x240.
constexpr int kWidth = 320, kHeight = 240;

// The test pattern's frame as RGB, the byte order of Convert's RGB8 output, so the two compare
// byte for byte.
cv::Mat expectedRgb(uint32_t index) {
  cv::Mat bgr, rgb;
  wendrik::testpattern::render(bgr, kWidth, kHeight, index);
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// Wraps the image's pixels without copying and uses its stride as the row step, so padded rows are
// read correctly; 24 bits per pixel give three channels, anything else one. The view is valid only
// while the image lives.
cv::Mat viewOf(const Image& image) {
  const int type = image.GetBitsPerPixel() == 24 ? CV_8UC3 : CV_8UC1;
  return cv::Mat(static_cast<int>(image.GetRows()), static_cast<int>(image.GetCols()), type,
                 image.GetData(), image.GetStride());
}

// Pixels whose 5x5 neighbourhood holds one colour: there, demosaicing has nothing to guess.
cv::Mat uniformNeighbourhoods(const cv::Mat& picture) {
  // dilate takes each channel's maximum over the 5x5 window and erode its minimum; their
  // difference is zero in a channel only where all 25 pixels agree.
  cv::Mat kernel = cv::Mat::ones(5, 5, CV_8U), high, low, spread;
  cv::dilate(picture, high, kernel);
  cv::erode(picture, low, kernel);
  cv::absdiff(high, low, spread);
  std::vector<cv::Mat> channels;
  cv::split(spread, channels);
  // Nonzero wherever any channel varies within the window.
  cv::Mat any = channels[0] | channels[1] | channels[2];
  cv::Mat mask = any == 0;
  // Borders are where the mosaic lacks neighbours.
  mask.rowRange(0, 2).setTo(0);
  mask.rowRange(mask.rows - 2, mask.rows).setTo(0);
  mask.colRange(0, 2).setTo(0);
  mask.colRange(mask.cols - 2, mask.cols).setTo(0);
  return mask;
}

// A value of flycapture.camera.0.format, with the pixel format and Bayer tile the delivered frame
// must report.
struct Delivered {
  const char* format;
  PixelFormat pixelFormat;
  BayerTileFormat tile;
};

void PrintTo(const Delivered& delivered, std::ostream* out) { *out << delivered.format; }

class EachDeliveredFormat : public BusFixture, public ::testing::WithParamInterface<Delivered> {};

TEST_P(EachDeliveredFormat, ConvertsToRgb8WithThePicturesColours) {
  const Delivered& delivered = GetParam();
  configure(1, {{"flycapture.camera.0.size", "320x240"},
                {"flycapture.camera.0.format", delivered.format}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image raw, rgb;
  ASSERT_EQ(camera.RetrieveBuffer(&raw), PGRERROR_OK);  // frame 0
  ASSERT_EQ(camera.RetrieveBuffer(&raw), PGRERROR_OK);  // frame 1: the marker has moved
  EXPECT_EQ(raw.GetPixelFormat(), delivered.pixelFormat);
  EXPECT_EQ(raw.GetBayerTileFormat(), delivered.tile);

  ASSERT_EQ(raw.Convert(PIXEL_FORMAT_RGB8, &rgb), PGRERROR_OK);
  ASSERT_EQ(rgb.GetPixelFormat(), PIXEL_FORMAT_RGB8);
  ASSERT_EQ(rgb.GetCols(), static_cast<unsigned int>(kWidth));
  ASSERT_EQ(rgb.GetRows(), static_cast<unsigned int>(kHeight));
  // A stride of 320 * 3 = 960 means no padding, whatever the source stride.
  ASSERT_EQ(rgb.GetStride(), static_cast<unsigned int>(kWidth * 3)) << "packed rows";
  const cv::Mat got = viewOf(rgb);
  const cv::Mat want = expectedRgb(1);

  // RGB8 passes through exactly; Mono8 may differ by one level from OpenCV's own grey rounding;
  // Bayer output is compared only where demosaicing has nothing to guess, within two levels.
  if (delivered.pixelFormat == PIXEL_FORMAT_RGB8) {
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  } else if (delivered.pixelFormat == PIXEL_FORMAT_MONO8) {
    cv::Mat grey, greyRgb;
    cv::cvtColor(want, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(grey, greyRgb, cv::COLOR_GRAY2RGB);
    EXPECT_LE(cv::norm(got, greyRgb, cv::NORM_INF), 1.0);
  } else {
    const cv::Mat mask = uniformNeighbourhoods(want);
    // More than 320 * 240 / 2 = 38400 pixels must be compared, so a mask that leaves out most of
    // the picture cannot pass.
    ASSERT_GT(cv::countNonZero(mask), kWidth * kHeight / 2) << "most of the picture is compared";
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF, mask), 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Image, EachDeliveredFormat,
                         ::testing::Values(Delivered{"rgb8", PIXEL_FORMAT_RGB8, NONE},
                                           Delivered{"mono8", PIXEL_FORMAT_MONO8, NONE},
                                           Delivered{"raw8:rggb", PIXEL_FORMAT_RAW8, RGGB},
                                           Delivered{"raw8:grbg", PIXEL_FORMAT_RAW8, GRBG},
                                           Delivered{"raw8:gbrg", PIXEL_FORMAT_RAW8, GBRG},
                                           Delivered{"raw8:bggr", PIXEL_FORMAT_RAW8, BGGR}),
                         [](const auto& testInfo) {
                           // raw8:rggb is named raw8_rggb, because a colon is not allowed in a
                           // test name.
                           std::string name = testInfo.param.format;
                           for (char& c : name)
                             if (c == ':') c = '_';
                           return name;
                         });

// A mosaic written by hand: a solid colour seen through the tile, row by row from (0,0).
Image solidMosaic(BayerTileFormat tile, const cv::Vec3b& rgb, int width, int height) {
  // Indexed by the BayerTileFormat value, so the strings follow that enum's order with NONE first;
  // each string lists a 2x2 tile row by row.
  static const char* const tiles[] = {"", "RGGB", "GRBG", "GBRG", "BGGR"};
  std::vector<unsigned char> data(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Row parity picks the tile row and column parity the pixel within it: for RGGB, x 1 and y 1
      // give index 3, which is 'B'.
      const char filter = tiles[tile][(y % 2) * 2 + x % 2];
      data[static_cast<size_t>(y) * width + x] = rgb[filter == 'R' ? 0 : filter == 'G' ? 1 : 2];
    }
  // Stride equals width, so the rows are packed.
  return Image(height, width, width, data.data(), static_cast<unsigned int>(data.size()),
               PIXEL_FORMAT_RAW8, tile);
}

TEST(ImageConversion, SolidColoursComeBackThroughEveryTileOrder) {
  const std::vector<std::pair<const char*, cv::Vec3b>> colours = {{"red", {255, 0, 0}},
                                                                  {"green", {0, 255, 0}},
                                                                  {"blue", {0, 0, 255}},
                                                                  {"orange", {240, 128, 16}}};
  for (BayerTileFormat tile : {RGGB, GRBG, GBRG, BGGR}) {
    for (const auto& [name, colour] : colours) {
      SCOPED_TRACE(std::string(name) + " through tile " + std::to_string(tile));
      Image raw = solidMosaic(tile, colour, 16, 12), rgb;
      ASSERT_EQ(raw.Convert(PIXEL_FORMAT_RGB8, &rgb), PGRERROR_OK);
      // Leaves out two pixels at each edge of the 16x12 mosaic, where demosaicing lacks
      // neighbours; inside, a solid colour must come back exactly. (4, 6) is that region's centre.
      const cv::Mat inner = viewOf(rgb)(cv::Rect(2, 2, 12, 8));
      cv::Mat want(inner.size(), CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
      EXPECT_EQ(cv::norm(inner, want, cv::NORM_INF), 0.0)
          << "centre pixel " << inner.at<cv::Vec3b>(4, 6);
    }
  }
}

TEST(ImageConversion, ConvertsBetweenLayoutsAndKeepsCopiesApart) {
  // A 3x2 grey image whose rows are padded to 8 bytes comes out as packed RGB8 and BGR.
  const unsigned char grey[] = {10, 20, 30, 0, 0, 0, 0, 0, 40, 50, 60, 0, 0, 0, 0, 0};
  // The arguments are rows, columns and stride: 2 rows of 3 pixels, read 8 bytes apart.
  Image mono(2, 3, 8, grey, sizeof grey, PIXEL_FORMAT_MONO8);
  Image rgb;
  ASSERT_EQ(mono.Convert(PIXEL_FORMAT_RGB8, &rgb), PGRERROR_OK);
  // 3 pixels * 3 bytes = 9 bytes per row, and 2 rows = 18 bytes, with the padding gone.
  EXPECT_EQ(rgb.GetStride(), 9u);
  EXPECT_EQ(rgb.GetDataSize(), 18u);
  // Offset 12 = row 1 at 9 plus pixel 1 at 3; a grey level fills all three channels, so red and
  // blue both hold 50.
  EXPECT_EQ(rgb.GetData()[3 * 4 + 0], 50);  // second row, middle pixel
  EXPECT_EQ(rgb.GetData()[3 * 4 + 2], 50);

  const unsigned char pixel[] = {1, 2, 3};
  Image one(1, 1, 0, pixel, 3, PIXEL_FORMAT_RGB8), copy = one;
  copy.GetData()[0] = 99;
  EXPECT_EQ(one.GetData()[0], 1) << "a copy owns its pixels";
  // Source and target are the same object.
  ASSERT_EQ(one.Convert(PIXEL_FORMAT_BGR, &one), PGRERROR_OK) << "in place";
  EXPECT_EQ(one.GetPixelFormat(), PIXEL_FORMAT_BGR);
  // {1, 2, 3} reversed into BGR is {3, 2, 1}.
  EXPECT_EQ(one.GetData()[0], 3);
  EXPECT_EQ(one.GetData()[2], 1);
  // An existing target of another format and size is replaced: copy goes from three bytes of RGB8
  // to one byte of Mono8.
  ASSERT_EQ(one.Convert(PIXEL_FORMAT_MONO8, &copy), PGRERROR_OK);
  EXPECT_EQ(copy.GetPixelFormat(), PIXEL_FORMAT_MONO8);
  EXPECT_EQ(copy.GetDataSize(), 1u);
}

// Two-byte grey levels of 10, 12 or 16 bits come out as their 8 most significant bits in
// all three channels; a level above the format's range (which a camera must not send)
// comes out white rather than wrapping round.
TEST(ImageConversion, WideGreyKeepsItsMostSignificantBits) {
  struct Case {
    PixelFormat format;
    uint16_t level;
    uint8_t grey;
  };
  // Shifts out the low bits: Mono10 1023 >> 2 = 255 and 512 >> 2 = 128, Mono12 0x0ab0 >> 4 = 0xab,
  // Mono16 0x12ff >> 8 = 0x12; 2000 is over Mono10's 1023 and clamps to 255.
  const Case cases[] = {{PIXEL_FORMAT_MONO10, 1023, 255},   {PIXEL_FORMAT_MONO10, 512, 128},
                        {PIXEL_FORMAT_MONO10, 3, 0},        {PIXEL_FORMAT_MONO10, 2000, 255},
                        {PIXEL_FORMAT_MONO12, 4095, 255},   {PIXEL_FORMAT_MONO12, 0x0ab0, 0xab},
                        {PIXEL_FORMAT_MONO16, 0xffff, 255}, {PIXEL_FORMAT_MONO16, 0x12ff, 0x12}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " level " + std::to_string(c.level));
    // Two pixels of a row padded to 6 bytes, little-endian, the second one black.
    const unsigned char data[] = {static_cast<unsigned char>(c.level & 0xff),
                                  static_cast<unsigned char>(c.level >> 8),
                                  0,
                                  0,
                                  0xee,
                                  0xee};
    // One row, two columns, stride 6: the 0xee padding must not reach the output.
    Image wide(1, 2, 6, data, sizeof data, c.format), rgb;
    // Each wide grey format stores two bytes per pixel, whatever its bit depth.
    EXPECT_EQ(wide.GetBitsPerPixel(), 16u);
    ASSERT_EQ(wide.Convert(PIXEL_FORMAT_RGB8, &rgb), PGRERROR_OK);
    const std::vector<unsigned char> got(rgb.GetData(), rgb.GetData() + rgb.GetDataSize());
    // Six bytes: two RGB8 pixels in a packed row, the second one black.
    EXPECT_EQ(got, (std::vector<unsigned char>{c.grey, c.grey, c.grey, 0, 0, 0}));
  }
}

TEST(ImageConversion, RefusesWhatItCannotConvert) {
  Image empty, target;
  Error error = empty.Convert(PIXEL_FORMAT_RGB8, &target);
  EXPECT_EQ(error, PGRERROR_IMAGE_CONVERSION_FAILED);
  EXPECT_STRNE(error.GetDescription(), "");

  const unsigned char pixel[] = {1, 2, 3};
  Image one(1, 1, 0, pixel, 3, PIXEL_FORMAT_RGB8);
  // A missing target pointer is a parameter error, not a conversion failure.
  EXPECT_EQ(one.Convert(PIXEL_FORMAT_RGB8, nullptr), PGRERROR_INVALID_PARAMETER);
  EXPECT_EQ(one.Convert(PIXEL_FORMAT_RAW8, &target), PGRERROR_IMAGE_CONVERSION_FAILED);
  // A code that names no PixelFormat at all.
  EXPECT_EQ(one.Convert(static_cast<PixelFormat>(0x1234u), &target),
            PGRERROR_IMAGE_CONVERSION_FAILED);

  // Too little data for the stated size, or a stride shorter than a row: nothing is read.
  Image shortData(2, 2, 0, pixel, 3, PIXEL_FORMAT_RGB8);
  // A 2x2 RGB8 image needs 12 bytes; given 3, the image is left empty rather than pointing at too
  // little data.
  EXPECT_EQ(shortData.GetDataSize(), 0u);
  EXPECT_EQ(shortData.Convert(PIXEL_FORMAT_RGB8, &target), PGRERROR_IMAGE_CONVERSION_FAILED);
  // 4 RGB8 pixels need 12 bytes a row, more than the stride of 5.
  EXPECT_EQ(target.SetDimensions(2, 4, 5, PIXEL_FORMAT_RGB8), PGRERROR_INVALID_PARAMETER);
}

}  // namespace
