// The README's fenced code blocks, for tests that hold the README to what
// kavenor does.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kavenor::readme {

// The text of every block fenced as ```<language>, in the README's order.
inline std::vector<std::string> Blocks(std::string_view language) {
  std::ifstream in(std::string(KAVENOR_SOURCE_DIR) + "/README.md");
  const std::string opening = "```" + std::string(language);
  std::vector<std::string> blocks;
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == opening) {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The first block fenced as ```<language> that holds what, or "".
inline std::string BlockWith(std::string_view language, std::string_view what) {
  for (const std::string& block : Blocks(language)) {
    if (block.find(what) != std::string::npos) return block;
  }
  return {};
}

}  // namespace kavenor::readme
