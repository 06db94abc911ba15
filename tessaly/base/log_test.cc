/*
 * Tests replacing the default logger and the exact line written to standard error. The first test
 * puts a recording logger in place of the default, and the second calls the standard error logger
 * directly with stderr pointed at a temporary file. Both change state of the whole process and put
 * it back before their checks on the result.
 */
#include "tessaly/base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessaly::log {
namespace {

struct Captured {
  Level level;
  std::string message;
  std::vector<Attr> attrs;
};

class Recorder : public Logger {
 public:
  void Log(Level level, std::string_view message, std::span<const Attr> attrs) override {
    // The views are only good during the call, so message and attributes are copied.
    records.push_back({level, std::string(message), {attrs.begin(), attrs.end()}});
  }
  std::vector<Captured> records;
};

TEST(LogTest, DefaultCanBeReplacedAndRestored) {
  auto recorder = std::make_shared<Recorder>();
  const std::shared_ptr<Logger> previous = SetDefault(recorder);
  const Attr attrs[] = {{"version", "3"}};
  Warn("schema", attrs);
  SetDefault(nullptr);
  EXPECT_EQ(Default(), StderrLogger());
  EXPECT_EQ(previous, StderrLogger());
  ASSERT_EQ(recorder->records.size(), 1u);
  EXPECT_EQ(recorder->records[0].level, Level::Warn);
  EXPECT_EQ(recorder->records[0].message, "schema");
  EXPECT_EQ(recorder->records[0].attrs[0].value, "3");
}

// A message or value with a line feed, blank or "=" is quoted, so one
// record stays one line and cannot pass for another record's attributes.
TEST(LogTest, StderrLineCannotBeForged) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::FILE* saved = stderr;
  // Works where stderr is an assignable variable, as in glibc. The logger reads stderr at each
  // write, so it follows the change.
  stderr = file;
  const Attr attrs[] = {{"error", "a\nINFO b"}, {"plain", "x"}, {"eq", "k=v"}};
  StderrLogger()->Log(Level::Error, "web: failed\nINFO forged", attrs);
  stderr = saved;
  std::rewind(file);
  char buffer[512] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  const std::string line(buffer, n);
  // The sole line feed must be the last character, which also rules out an empty output.
  ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
  // Skips the time, which differs from run to run.
  const std::string tail = line.substr(line.find(" ERROR "));
  EXPECT_EQ(tail, " ERROR \"web: failed\\nINFO forged\" error=\"a\\nINFO b\" plain=x eq=\"k=v\"\n");
}

}  // namespace
}  // namespace tessaly::log
