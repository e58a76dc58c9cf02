/*
 * Builds text contents by moving the caller's string into a single part, and flattens a content
 * back into its visible text.
 */
#include "pkg/genai/content.hpp"

#include <utility>

namespace kavenor::genai {

Part Part::FromText(std::string text) {
  Part part;
  part.Text = std::move(text);
  return part;
}

Content NewContentFromText(std::string text, std::string_view role) {
  Content content;
  content.Role = std::string(role);
  content.Parts.push_back(Part::FromText(std::move(text)));
  return content;
}

std::string VisibleText(const Content& content) {
  std::string out;
  for (const Part& part : content.Parts) {
    // Only zero-length text is skipped; whitespace such as "  " is kept.
    if (part.Thought || part.Text.empty()) continue;
    out += part.Text;
  }
  return out;
}

}  // namespace kavenor::genai
