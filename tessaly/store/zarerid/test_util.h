// Helpers of the package's tests: folders of their own, fixture copies and
// small tables written byte for byte.
#ifndef TESSALY_STORE_ZARERID_TEST_UTIL_H_
#define TESSALY_STORE_ZARERID_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/env.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/table.h"

namespace tessaly::store::zarerid::testing {

inline std::string TestData(const std::string& name) {
  return std::string(TY_TESTDATA) + "/" + name;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder of its own for one test, removed with everything in it.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarerid-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Touch(const std::string& name) const { std::ofstream(File(name)) << "x"; }
  // Copies a file of testdata/ (or a whole folder of it) under the same
  // name and returns its path.
  std::string Copy(const std::string& name) const {
    std::filesystem::path from = TestData(name);
    std::string to = File(from.filename().string());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    return to;
  }

 private:
  std::string path_;
};

// Writes a table of `fields` holding `records`, each given as its raw bytes
// (deletion mark first).
inline void WriteTable(const std::string& path, const std::vector<xbase::Field>& fields,
                       const std::vector<std::string>& records) {
  ASSERT_TRUE(xbase::Table::Create(xbase::Env::Default(), path, fields));
  auto table = xbase::Table::Open(xbase::Env::Default(), path, {.shared = false});
  ASSERT_TRUE(table) << table.error().message();
  for (const std::string& record : records) ASSERT_TRUE((*table)->Append(record));
  ASSERT_TRUE((*table)->Close());
}

// The record numbers of the table at `dbf` in the order of a temporary
// order built afresh over `expression`.
inline std::vector<std::int64_t> FreshOrder(const std::string& dbf, const std::string& expression) {
  xbase::Session session;
  EXPECT_TRUE(session.UseArea(dbf, "FRESH", {.read_only = true}));
  xbase::WorkArea& area = *session.Current();
  EXPECT_TRUE(area.OrdCreate({.tag = "FRESH", .key = expression, .temporary = true}));
  std::vector<std::int64_t> out;
  EXPECT_TRUE(area.GoTop());
  while (!area.Eof()) {
    out.push_back(area.RecNo());
    if (!area.Skip(1)) break;
  }
  return out;
}

}  // namespace tessaly::store::zarerid::testing

#endif  // TESSALY_STORE_ZARERID_TEST_UTIL_H_
