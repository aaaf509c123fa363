/*
 * Makes the BGR frames of a virtual camera and writes them into the delivered Image. open creates
 * a source: the test pattern needs nothing opened, while footage opens an OpenCV VideoCapture and
 * fails with a message naming the camera's content setting. next renders the pattern for a frame
 * number or reads the next footage frame, looping at the end and bringing it to three channels at
 * the camera's size. deliver then converts that frame to the camera's pixel format straight into
 * the image's buffer.
 */
#include "FrameSource.h"

#include "testpattern/TestPattern.h"

#include <opencv2/imgproc.hpp>

namespace FlyCapture2::detail {

std::unique_ptr<FrameSource> FrameSource::open(const CameraConfig& camera, std::string& error) {
  std::unique_ptr<FrameSource> source(new FrameSource(camera));
  if (camera.footagePath.empty()) return source;
  // Opening can throw; the exception is caught so that the isOpened test below decides the result.
  try {
    source->m_footage.open(camera.footagePath);
  } catch (const cv::Exception& e) {
    error = e.what();
  }
  if (!source->m_footage.isOpened()) {
    error = "flycapture: camera " + std::to_string(camera.serial) + " cannot open " +
            camera.key("content") + "='file:" + camera.footagePath +
            "' (expected a video file or an image sequence such as frames/img_%04d.png that "
            "OpenCV can read; check the path)";
    return nullptr;
  }
  return source;
}

bool FrameSource::readFootage(cv::Mat& frame) {
  try {
    if (m_footage.read(frame) && !frame.empty()) return true;
    // End of the footage: play it again from the start, as a looping recording does.
    m_footage.release();
    m_footage.open(m_camera.footagePath);
    return m_footage.isOpened() && m_footage.read(frame) && !frame.empty();
  } catch (const cv::Exception&) {
    return false;
  }
}

bool FrameSource::next(uint32_t index, cv::Mat& bgr, std::string& error) {
  const int w = m_camera.width, h = m_camera.height;
  if (m_camera.footagePath.empty()) {
    // The pattern depends only on the frame number, so the same number always renders the same
    // picture.
    wendrik::testpattern::render(bgr, w, h, index);
    return true;
  }
  if (!readFootage(m_read)) {
    error = "flycapture: camera " + std::to_string(m_camera.serial) + " got no frame from " +
            m_camera.key("content") + "='file:" + m_camera.footagePath +
            "' (the footage is empty or unreadable)";
    return false;
  }
  cv::Mat* frame = &m_read;
  cv::Mat colour;
  // Grey and BGRA footage is brought to three channels so every later step sees BGR.
  if (m_read.channels() == 1) {
    cv::cvtColor(m_read, colour, cv::COLOR_GRAY2BGR);
    frame = &colour;
  } else if (m_read.channels() == 4) {
    cv::cvtColor(m_read, colour, cv::COLOR_BGRA2BGR);
    frame = &colour;
  }
  // The sensor has one size; footage of another size is scaled to it.
  if (frame->cols != w || frame->rows != h)
    cv::resize(*frame, bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  else
    frame->copyTo(bgr);
  return true;
}

namespace {

// BGR channel (0 blue, 1 green, 2 red) seen through the filter at row parity y, column parity x.
int filterChannel(BayerTileFormat tile, int y, int x) {
  // Indexed by the tile's enum value; y * 2 + x picks the place in the 2x2 tile. With "RGGB", row
  // parity 1 and column parity 0 give index 2, 'G', so channel 1.
  static const char* const tiles[] = {"", "RGGB", "GRBG", "GBRG", "BGGR"};
  char colour = tiles[tile][y * 2 + x];
  return colour == 'R' ? 2 : colour == 'G' ? 1 : 0;
}

}  // namespace

void deliver(const cv::Mat& bgr, PixelFormat format, BayerTileFormat tile, Image& image) {
  const int w = bgr.cols, h = bgr.rows;
  const unsigned int rows = static_cast<unsigned int>(h), cols = static_cast<unsigned int>(w);
  // Raw8 without a Bayer tile has no colour filter, so it is delivered as grey.
  if (format == PIXEL_FORMAT_RAW8 && tile == NONE) format = PIXEL_FORMAT_MONO8;
  switch (format) {
    case PIXEL_FORMAT_RGB8:
    case PIXEL_FORMAT_BGR: {
      image.SetDimensions(rows, cols, 0, format);
      // The Mat wraps the image's own buffer, so the conversion writes the pixels in place without
      // another copy.
      cv::Mat out(h, w, CV_8UC3, image.GetData());
      if (format == PIXEL_FORMAT_RGB8)
        cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
      else
        bgr.copyTo(out);
      break;
    }
    case PIXEL_FORMAT_MONO8: {
      image.SetDimensions(rows, cols, 0, format);
      cv::Mat out(h, w, CV_8UC1, image.GetData());
      cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
      break;
    }
    case PIXEL_FORMAT_RAW8: {
      image.SetDimensions(rows, cols, 0, format, tile);
      unsigned char* out = image.GetData();
      for (int y = 0; y < h; ++y) {
        const unsigned char* in = bgr.ptr<unsigned char>(y);
        // Within one row the filter colour only alternates between even and odd columns, so two
        // channels are picked per row.
        const int even = filterChannel(tile, y & 1, 0), odd = filterChannel(tile, y & 1, 1);
        unsigned char* row = out + static_cast<size_t>(y) * cols;
        for (int x = 0; x + 1 < w; x += 2) {
          row[x] = in[3 * x + even];
          row[x + 1] = in[3 * (x + 1) + odd];
        }
        // Example: at width 5 the loop fills columns 0 to 3, and column 4, an even column, is
        // filled here.
        if (w & 1) row[w - 1] = in[3 * (w - 1) + even];
      }
      break;
    }
    case PIXEL_FORMAT_MONO10:
    case PIXEL_FORMAT_MONO12:
    case PIXEL_FORMAT_MONO16:
      // The image is left as it was.
      break;  // no setting makes a virtual camera deliver wide grey levels
  }
}

}  // namespace FlyCapture2::detail
