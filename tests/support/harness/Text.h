// Reading what a process left behind: whole files, counts and lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wendrik::harness {

// The file's text; empty when it does not exist (yet).
std::string readFile(const std::string& path);
// How often `what` occurs in `text` (overlapping occurrences count).
size_t countOf(const std::string& text, const std::string& what);
// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text);
// The last `count` lines of `text`, for messages that show what a process said.
std::string lastLines(const std::string& text, size_t count = 20);

}  // namespace wendrik::harness
