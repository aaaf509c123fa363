// The industrial-camera SDK interface as this project uses it, served by one of two
// camera buses that the setting flycapture.bus chooses (platform/flycapture/GENICAM_BUS.md):
//   genicam   GigE Vision and USB3 Vision cameras through Aravis (where the build has it)
//   emulated  virtual cameras described by process settings, with the faults real cameras
//             have (platform/flycapture/EMULATED_BUS.md)
// Both deliver frames in the camera's own pixel format and convert them for real.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace FlyCapture2 {

namespace detail {
struct ImageOrigin;
}

// Result codes.  PGRERROR_OK (0) is success; every other value names what failed.
enum ErrorType {
  PGRERROR_OK = 0,
  PGRERROR_FAILED,
  PGRERROR_NOT_CONNECTED,
  PGRERROR_INVALID_PARAMETER,
  PGRERROR_NOT_FOUND,
  PGRERROR_ISOCH_NOT_STARTED,
  PGRERROR_ISOCH_ALREADY_STARTED,
  PGRERROR_TIMEOUT,
  PGRERROR_BUS_MASTER_FAILED,
  PGRERROR_IMAGE_CONVERSION_FAILED,
  PGRERROR_NOT_IMPLEMENTED,
};

// The outcome of one call: a code and a one-line description of what went wrong.
class Error {
 public:
  Error();
  Error(ErrorType type, const char* description = "");  // implicit: a bare code is an Error

  ErrorType GetType() const;
  const char* GetDescription() const;

  bool operator==(const ErrorType& type) const;
  bool operator!=(const ErrorType& type) const;
  bool operator==(const Error& other) const;
  bool operator!=(const Error& other) const;

 private:
  ErrorType m_type;
  std::string m_description;
};

// Identifies one camera on the bus independently of its position there.
struct PGRGuid {
  unsigned int value[4];

  PGRGuid();
  bool operator==(const PGRGuid& other) const;
  bool operator!=(const PGRGuid& other) const;
};

// Description of a connected camera.  Texts are null-terminated.
struct CameraInfo {
  unsigned int serialNumber;
  bool isColorCamera;
  unsigned int maximumWidth;   // the sensor's columns
  unsigned int maximumHeight;  // the sensor's rows
  char modelName[512];
  char vendorName[512];
  char sensorInfo[512];        // delivered format and picture source
  char sensorResolution[512];  // "WIDTHxHEIGHT"
  char firmwareVersion[512];

  CameraInfo();
};

// Pixel format codes.  RGB8 and BGR are three bytes per pixel in that byte order;
// MONO8 is one grey byte; RAW8 is one byte of a colour-filter mosaic whose tile order
// the image's BayerTileFormat tells.  MONO10, MONO12 and MONO16 are two bytes per pixel,
// little-endian, holding a grey level of that many bits in the low bits.
enum PixelFormat : unsigned int {
  PIXEL_FORMAT_MONO8 = 0x80000000u,
  PIXEL_FORMAT_RGB8 = 0x08000000u,
  PIXEL_FORMAT_RAW8 = 0x00400000u,
  PIXEL_FORMAT_BGR = 0x80000008u,
  PIXEL_FORMAT_MONO16 = 0x04000000u,
  PIXEL_FORMAT_MONO12 = 0x04100000u,
  PIXEL_FORMAT_MONO10 = 0x04200000u,
};

// Colour-filter tile of a RAW8 image, read as the top-left 2x2 pixels row by row
// (RGGB: red at (0,0), green at (0,1) and (1,0), blue at (1,1)).  NONE: no mosaic.
enum BayerTileFormat { NONE = 0, RGGB, GRBG, GBRG, BGGR };

// One picture: rows of `stride` bytes, owned by the image.  Copying copies the pixels.
class Image {
 public:
  Image();
  // Copies rows x stride bytes from pData (dataSize must cover them).
  Image(unsigned int rows, unsigned int cols, unsigned int stride, const unsigned char* pData,
        unsigned int dataSize, PixelFormat format, BayerTileFormat bayerFormat = NONE);
  ~Image();
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  // Sizes the image (rows x stride bytes, contents unspecified); reuses the buffer when it
  // is large enough.  stride 0 means packed rows.  Fails on a stride shorter than a row.
  Error SetDimensions(unsigned int rows, unsigned int cols, unsigned int stride, PixelFormat format,
                      BayerTileFormat bayerFormat = NONE);

  // Converts into pDestImage (which may be this image).  Targets: PIXEL_FORMAT_RGB8,
  // PIXEL_FORMAT_BGR and PIXEL_FORMAT_MONO8, always with packed rows.  Sources: MONO8,
  // RGB8, BGR, RAW8 (demosaiced through its tile; RAW8 with tile NONE is grey) and
  // MONO10/12/16 (their 8 most significant bits).
  Error Convert(PixelFormat format, Image* pDestImage) const;

  unsigned int GetRows() const;
  unsigned int GetCols() const;
  unsigned int GetStride() const;
  unsigned int GetBitsPerPixel() const;
  unsigned char* GetData() const;  // null for an empty image
  unsigned int GetDataSize() const;
  PixelFormat GetPixelFormat() const;
  BayerTileFormat GetBayerTileFormat() const;

 private:
  unsigned int m_rows = 0;
  unsigned int m_cols = 0;
  unsigned int m_stride = 0;
  PixelFormat m_format = PIXEL_FORMAT_MONO8;
  BayerTileFormat m_bayer = NONE;
  // Mutable because callers write pixels through GetData() of a const image, as the
  // interface has always allowed.
  mutable std::vector<unsigned char> m_data;
  // The camera that took the frame ("camera GV01"), named in conversion errors.
  friend struct detail::ImageOrigin;
  std::string m_origin;
};

// A look at the bus that flycapture.bus chooses.  Creating a BusManager reads the
// settings afresh.  On the genicam bus the first question looks for cameras (about a
// second: GigE Vision discovery waits for answers) and the BusManager keeps that list,
// ordered by serial number; the emulated bus answers from its settings at once.
class BusManager {
 public:
  BusManager();
  ~BusManager();
  BusManager(const BusManager&) = delete;
  BusManager& operator=(const BusManager&) = delete;

  Error GetNumOfCameras(unsigned int* pNumCameras);
  Error GetCameraFromIndex(unsigned int index, PGRGuid* pGuid);
  // On the genicam bus: the camera whose serial number reads as this decimal number.
  Error GetCameraFromSerialNumber(unsigned int serialNumber, PGRGuid* pGuid);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

typedef void (*ImageEventCallback)(Image* pImage, const void* pCallbackData);

// One connection to one camera, on the bus its guid came from.  A camera is held by at
// most one Camera object of the process at a time; destroying the object stops its
// capture and releases the camera.  Every error description names the camera.
class Camera {
 public:
  Camera();
  virtual ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Connects to the camera with that guid; a null guid means the first camera on the bus.
  // A Camera already connected releases its camera first.
  Error Connect(PGRGuid* pGuid = nullptr);
  // Releases the camera (stopping capture first).  Not connected: nothing to do, success.
  Error Disconnect();
  bool IsConnected();
  Error GetCameraInfo(CameraInfo* pCameraInfo);

  // Frames are fetched with RetrieveBuffer; image event callbacks are not supported and a
  // non-null callback fails with PGRERROR_NOT_IMPLEMENTED.
  Error StartCapture(ImageEventCallback callback = nullptr, const void* pCallbackData = nullptr);
  Error StopCapture();
  // Waits for the camera's next complete frame and hands it out in the camera's pixel
  // format.  On the genicam bus a frame that lost packets on the way is skipped and
  // counted, never handed out; the wait is bounded by a time-out derived from the
  // camera's frame rate.
  Error RetrieveBuffer(Image* pImage);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace FlyCapture2
