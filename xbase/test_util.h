// Helpers shared by the package's tests: temporary directories, fixture
// copies and an Env whose calendar stands still.
#ifndef XBASE_TEST_UTIL_H_
#define XBASE_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessaly/base/temp_dir.h"
#include "xbase/env.h"
#include "xbase/expression.h"
#include "xbase/value.h"

namespace xbase::testing {

inline std::string TestData(const std::string& name) {
  return std::string(TY_TESTDATA) + "/" + name;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes as upper-case hexadecimal digits, as the runtime's listings show
// character keys and values.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return out;
}

// A memory array of texts, such as the calendar's slot labels.
inline Value Texts(std::vector<std::string> texts) {
  std::vector<Value> elements;
  for (std::string& text : texts) elements.push_back(Value::Character(std::move(text)));
  return Value::Array(std::move(elements));
}

// A directory of its own for one test, removed with everything in it.
class TempDir : public tessaly::TempDir {
 public:
  TempDir() : tessaly::TempDir("xbase") {}

  // Copies a file of testdata/ into the directory and returns its path.
  std::string Copy(const std::string& name) const {
    std::string target = File(std::filesystem::path(name).filename().string());
    WriteBytes(target, ReadBytes(TestData(name)));
    return target;
  }
};

// The POSIX environment, call for call: tests derive from it and change
// what they need.
class ForwardingEnv : public Env {
 public:
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) override {
    return base_.OpenFile(path, options);
  }
  Result<std::unique_ptr<File>> CreateFile(const std::string& path) override {
    return base_.CreateFile(path);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    return base_.RenameFile(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  Status SyncDir(const std::string& dir) override { return base_.SyncDir(dir); }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    return base_.ListDir(dir);
  }
  bool FileExists(const std::string& path) override { return base_.FileExists(path); }
  CivilDate Today() override { return base_.Today(); }
  void Sleep(std::chrono::microseconds duration) override { base_.Sleep(duration); }

 private:
  Env& base_ = Env::Default();
};

// The POSIX environment, except that today is always the same day.
class FixedDateEnv final : public ForwardingEnv {
 public:
  explicit FixedDateEnv(CivilDate today) : today_(today) {}
  CivilDate Today() override { return today_; }

 private:
  CivilDate today_;
};

// Registers `name` as a fold of one text: a to z and e-acute (E9) to
// their capitals, as the product's key functions fold. Each call counts
// in `calls` when it is given.
inline void RegisterUpperFold(Functions& functions, std::string_view name, int* calls = nullptr) {
  ByteMap map;
  for (unsigned b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
  for (unsigned b = 'a'; b <= 'z'; ++b) map[b] = static_cast<unsigned char>(b - 'a' + 'A');
  map[0xE9] = 0xC9;
  functions.Register(
      name,
      [map, calls](const Call& call) -> Result<Value> {
        if (call.args.empty() || !call.args[0].IsCharacter()) {
          return std::unexpected(ArgumentError(call));
        }
        if (calls != nullptr) ++*calls;
        std::string text = call.args[0].bytes();
        for (char& c : text) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
        return Value::Character(std::move(text));
      },
      {.fold = map});
}

}  // namespace xbase::testing

#endif  // XBASE_TEST_UTIL_H_
