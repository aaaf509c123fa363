// How many shared-memory rings of connections this process has mapped: a
// connection that ended, or was dropped as lost, leaves none behind.
#pragma once

#include <fstream>
#include <string>

inline int mappedRings() {
  std::ifstream maps("/proc/self/maps");
  int rings = 0;
  for (std::string line; std::getline(maps, line);) {
    rings += line.find("wendrik-ring") != std::string::npos;
  }
  return rings;
}
