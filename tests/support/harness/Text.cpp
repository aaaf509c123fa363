/*
 * Small helpers over whole texts read from files a process left behind.
 */
#include "harness/Text.h"

#include <fstream>
#include <sstream>

namespace wendrik::harness {

std::string readFile(const std::string& path) {
  // A missing file gives a stream with no buffer contents, so the result is empty.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last match, so "aaa" holds "aa" twice.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string lastLines(const std::string& text, size_t count) {
  size_t start = text.size();
  // A final line end does not start another line.
  if (start > 0 && text[start - 1] == '\n') --start;
  // Walks back to just after the count-th line end: "a\nb\nc\n" with count 2 stops at index 2 and
  // gives "b\nc\n"; fewer lines give the whole text.
  for (size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == count) break;
  }
  return text.substr(start);
}

}  // namespace wendrik::harness
