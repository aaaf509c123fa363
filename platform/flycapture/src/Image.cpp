#include "FlyCapture2.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace FlyCapture2 {
namespace {

// Significant bits of a grey level held in two bytes; 0 for the other formats.
int wideGreyBits(PixelFormat format) {
  switch (format) {
    case PIXEL_FORMAT_MONO10:
      return 10;
    case PIXEL_FORMAT_MONO12:
      return 12;
    case PIXEL_FORMAT_MONO16:
      return 16;
    default:
      return 0;
  }
}

unsigned int bytesPerPixel(PixelFormat format) {
  if (format == PIXEL_FORMAT_RGB8 || format == PIXEL_FORMAT_BGR) return 3;
  return wideGreyBits(format) ? 2 : 1;
}

bool knownFormat(PixelFormat format) {
  return format == PIXEL_FORMAT_MONO8 || format == PIXEL_FORMAT_RGB8 ||
         format == PIXEL_FORMAT_RAW8 || format == PIXEL_FORMAT_BGR || wideGreyBits(format) != 0;
}

// The 8 most significant of `bits` bits of each two-byte little-endian grey level; a
// level above the range (which the format does not allow) comes out white.
cv::Mat narrowGrey(const cv::Mat& wide, int bits) {
  cv::Mat grey(wide.rows, wide.cols, CV_8UC1);
  const int shift = bits - 8;
  for (int y = 0; y < wide.rows; ++y) {
    const unsigned char* in = wide.ptr<unsigned char>(y);
    unsigned char* out = grey.ptr<unsigned char>(y);
    for (int x = 0; x < wide.cols; ++x) {
      const unsigned int level = in[2 * x] | (static_cast<unsigned int>(in[2 * x + 1]) << 8);
      const unsigned int narrow = level >> shift;
      out[x] = static_cast<unsigned char>(narrow > 255 ? 255 : narrow);
    }
  }
  return grey;
}

std::string hex(unsigned int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// OpenCV names a mosaic by the 2x2 block that starts at its second row and second column,
// so each tile order (read from the top-left pixel) has the opposite diagonal's name.
int demosaicCode(BayerTileFormat tile, PixelFormat target) {
  switch (tile) {
    case RGGB:
      return target == PIXEL_FORMAT_RGB8  ? cv::COLOR_BayerBG2RGB
             : target == PIXEL_FORMAT_BGR ? cv::COLOR_BayerBG2BGR
                                          : cv::COLOR_BayerBG2GRAY;
    case GRBG:
      return target == PIXEL_FORMAT_RGB8  ? cv::COLOR_BayerGB2RGB
             : target == PIXEL_FORMAT_BGR ? cv::COLOR_BayerGB2BGR
                                          : cv::COLOR_BayerGB2GRAY;
    case GBRG:
      return target == PIXEL_FORMAT_RGB8  ? cv::COLOR_BayerGR2RGB
             : target == PIXEL_FORMAT_BGR ? cv::COLOR_BayerGR2BGR
                                          : cv::COLOR_BayerGR2GRAY;
    case BGGR:
      return target == PIXEL_FORMAT_RGB8  ? cv::COLOR_BayerRG2RGB
             : target == PIXEL_FORMAT_BGR ? cv::COLOR_BayerRG2BGR
                                          : cv::COLOR_BayerRG2GRAY;
    case NONE:
      break;
  }
  return -1;
}

// The cvtColor code from one format to another; -1 when a plain copy does it.  Wide grey
// levels are narrowed to MONO8 first.
int conversionCode(PixelFormat from, BayerTileFormat tile, PixelFormat to) {
  if (wideGreyBits(from)) from = PIXEL_FORMAT_MONO8;
  if (from == PIXEL_FORMAT_RAW8) {
    if (tile != NONE) return demosaicCode(tile, to);
    from = PIXEL_FORMAT_MONO8;
  }
  if (from == to) return -1;
  if (from == PIXEL_FORMAT_MONO8)
    return to == PIXEL_FORMAT_RGB8 ? cv::COLOR_GRAY2RGB : cv::COLOR_GRAY2BGR;
  if (to == PIXEL_FORMAT_MONO8)
    return from == PIXEL_FORMAT_RGB8 ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY;
  return cv::COLOR_RGB2BGR;  // RGB8 <-> BGR: the same channel exchange both ways
}

}  // namespace

Image::Image() = default;

Image::Image(unsigned int rows, unsigned int cols, unsigned int stride, const unsigned char* pData,
             unsigned int dataSize, PixelFormat format, BayerTileFormat bayerFormat) {
  if (SetDimensions(rows, cols, stride, format, bayerFormat) != PGRERROR_OK) return;
  const size_t size = m_data.size();
  if (pData == nullptr || dataSize < size) {
    // Too little data for the stated dimensions: stay empty rather than read past it.
    *this = Image();
    return;
  }
  if (size) std::memcpy(m_data.data(), pData, size);
}

Image::~Image() = default;

Error Image::SetDimensions(unsigned int rows, unsigned int cols, unsigned int stride,
                           PixelFormat format, BayerTileFormat bayerFormat) {
  if (!knownFormat(format))
    return Error(PGRERROR_INVALID_PARAMETER,
                 ("unknown pixel format " + hex(format) +
                  " (expected PIXEL_FORMAT_MONO8, _MONO10, _MONO12, _MONO16, _RGB8, _RAW8 or _BGR)")
                     .c_str());
  const unsigned long long row = static_cast<unsigned long long>(cols) * bytesPerPixel(format);
  if (stride == 0) stride = static_cast<unsigned int>(row);
  if (stride < row || static_cast<unsigned long long>(rows) * stride > 0xFFFFFFFFull)
    return Error(PGRERROR_INVALID_PARAMETER,
                 ("image of " + std::to_string(cols) + "x" + std::to_string(rows) +
                  " with stride " + std::to_string(stride) +
                  " does not fit (stride must hold a row; size must stay below 4 GiB)")
                     .c_str());
  m_rows = rows;
  m_cols = cols;
  m_stride = stride;
  m_format = format;
  m_bayer = format == PIXEL_FORMAT_RAW8 ? bayerFormat : NONE;
  m_data.resize(static_cast<size_t>(rows) * stride);
  return Error();
}

Error Image::Convert(PixelFormat format, Image* pDestImage) const {
  // Errors name the camera the frame came from, for the log of whoever converts it.
  const std::string what =
      "Image::Convert: " + (m_origin.empty() ? std::string() : "frame of " + m_origin + ": ");
  if (pDestImage == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, (what + "no destination image (null)").c_str());
  if (m_rows == 0 || m_cols == 0 || m_data.empty())
    return Error(PGRERROR_IMAGE_CONVERSION_FAILED,
                 (what + "the source image is empty (retrieve a frame first)").c_str());
  if (format != PIXEL_FORMAT_RGB8 && format != PIXEL_FORMAT_BGR && format != PIXEL_FORMAT_MONO8)
    return Error(PGRERROR_IMAGE_CONVERSION_FAILED,
                 (what + "cannot convert to pixel format " + hex(format) +
                  " (supported targets: PIXEL_FORMAT_RGB8, PIXEL_FORMAT_BGR, PIXEL_FORMAT_MONO8)")
                     .c_str());
  if (pDestImage == this) {
    // Converting in place: build the result apart, then take it over.
    Image result;
    Error error = Convert(format, &result);
    if (error == PGRERROR_OK) *pDestImage = std::move(result);
    return error;
  }

  const int type = bytesPerPixel(m_format) == 3   ? CV_8UC3
                   : bytesPerPixel(m_format) == 2 ? CV_8UC2
                                                  : CV_8UC1;
  cv::Mat source(static_cast<int>(m_rows), static_cast<int>(m_cols), type, m_data.data(), m_stride);
  try {
    if (const int bits = wideGreyBits(m_format)) source = narrowGrey(source, bits);
    Error sized = pDestImage->SetDimensions(m_rows, m_cols, 0, format);
    if (sized != PGRERROR_OK)
      return Error(PGRERROR_IMAGE_CONVERSION_FAILED, (what + sized.GetDescription()).c_str());
    cv::Mat target(static_cast<int>(m_rows), static_cast<int>(m_cols),
                   bytesPerPixel(format) == 3 ? CV_8UC3 : CV_8UC1, pDestImage->GetData());
    const int code = conversionCode(m_format, m_bayer, format);
    if (code < 0)
      source.copyTo(target);
    else
      cv::cvtColor(source, target, code);
    // cvtColor writes into `target` in place as long as the size and type match; a
    // reallocation would mean the result never reached the destination.
    if (target.data != pDestImage->GetData())
      return Error(PGRERROR_IMAGE_CONVERSION_FAILED, (what + "result size mismatch").c_str());
  } catch (const cv::Exception& e) {
    *pDestImage = Image();
    return Error(PGRERROR_IMAGE_CONVERSION_FAILED, (what + "OpenCV failed: " + e.what()).c_str());
  }
  pDestImage->m_origin = m_origin;
  return Error();
}

unsigned int Image::GetRows() const { return m_rows; }
unsigned int Image::GetCols() const { return m_cols; }
unsigned int Image::GetStride() const { return m_stride; }
unsigned int Image::GetBitsPerPixel() const { return 8 * bytesPerPixel(m_format); }
unsigned char* Image::GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
unsigned int Image::GetDataSize() const { return static_cast<unsigned int>(m_data.size()); }
PixelFormat Image::GetPixelFormat() const { return m_format; }
BayerTileFormat Image::GetBayerTileFormat() const { return m_bayer; }

}  // namespace FlyCapture2
