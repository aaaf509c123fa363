// A private temporary folder (mode 0700) for one test or one run, removed with
// everything in it when the object goes.  It is made in $TMPDIR (or /tmp); a
// folder that cannot be made is an exception that says where and why, never an
// empty path that later code would write beside or remove.
#pragma once

#include <string>

namespace wendrik::harness {

class TempDir {
 public:
  // Makes <temp>/<prefix>-XXXXXX; throws std::runtime_error with the reason.
  explicit TempDir(const std::string& prefix = "wendrik-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace wendrik::harness
