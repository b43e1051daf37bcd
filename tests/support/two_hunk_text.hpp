#pragma once
// A text file shape the diff tests share.

#include <string>

namespace tarvel::testing {

// Twelve lines, so that changes at both ends make two hunks.
inline std::string lines(const std::string& first, const std::string& last) {
    std::string text = first + "\n";
    for (int i = 2; i <= 11; ++i) text += "line " + std::to_string(i) + "\n";
    return text + last + "\n";
}

}  // namespace tarvel::testing
