#pragma once
// Files and string lists as plain values, to compare in one expectation.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Classes.h"

// The whole file's bytes; "" when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
  return out;
}
inline std::vector<std::string> Lines(const TStrings* list) { return Lines(*list); }
