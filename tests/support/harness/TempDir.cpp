#include "harness/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace wendrik::harness {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                             std::strerror(errno) + "; set TMPDIR to a writable folder");
  }
  m_path = buffer.data();
}

TempDir::~TempDir() {
  // No shell: the path goes to the file system as it is, whatever characters it holds.
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

}  // namespace wendrik::harness
