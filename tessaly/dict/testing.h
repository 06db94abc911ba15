// Test helpers of the dictionary package: the fixture dictionary of
// testdata/orders.json, which is written with indentation for people to
// read; Compact removes that white space again to give the exact text the
// writer produces.
#ifndef TESSALY_DICT_TESTING_H_
#define TESSALY_DICT_TESTING_H_

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tessaly/dict/dict.h"

namespace tessaly::dict::testing {

// JSON text without the white space between tokens.
inline std::string Compact(std::string_view text) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture's exact format 1 text.
inline std::string FixtureText(std::string_view testdata) {
  return Compact(ReadFile(std::string(testdata) + "/orders.json"));
}

inline Dictionary Fixture(std::string_view testdata) {
  Result<Dictionary> dictionary = Dictionary::FromJSON(FixtureText(testdata));
  EXPECT_TRUE(dictionary) << dictionary.error().message();
  return dictionary ? *std::move(dictionary) : Dictionary{};
}

}  // namespace tessaly::dict::testing

#endif  // TESSALY_DICT_TESTING_H_
