// The genicam section where the build has no Aravis: it says why it is skipped.
#include <stdexcept>

#include "Genicam.h"

namespace bench {

std::string genicamUnavailable() {
  return "this build has no Aravis (install libaravis-dev with scripts/install-deps.sh and "
         "build again)";
}

GenicamFigures runGenicam(const std::string&, const std::string&, double, int) {
  throw std::logic_error("runGenicam without Aravis");
}

}  // namespace bench
