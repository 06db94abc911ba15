/*
 * Turns a record into one line of text and writes it to standard error, and keeps the process's
 * default logger. Info, Warn and Error go through LogDefault, which fetches the current default
 * and calls it. The default is a shared pointer behind a mutex, where null stands for the standard
 * error logger. That logger has a mutex of its own, held just for the write.
 */
#include "tessaly/base/log.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/base/time.h"

namespace tessaly::log {
namespace {

bool HasControl(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7f) return true;
  }
  return false;
}

// A message is quoted only when it would break the line; a key or value
// also when it would run into the next attribute.
void AppendMessage(std::string& line, std::string_view text) {
  line += HasControl(text) ? Quote(text) : std::string(text);
}

void AppendText(std::string& line, std::string_view text) {
  // An empty text is quoted too, so that it shows as "" instead of leaving nothing beside the "=".
  const bool plain =
      !text.empty() && !HasControl(text) && text.find_first_of(" \"=") == std::string_view::npos;
  line += plain ? std::string(text) : Quote(text);
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

class stderrLogger : public Logger {
 public:
  void Log(Level level, std::string_view message, std::span<const Attr> attrs) override {
    const Instant now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // Cutting to whole seconds leaves no microseconds, so FormatRFC3339 prints no fraction.
    std::string line = FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(now));
    line += ' ';
    line += LevelName(level);
    line += ' ';
    AppendMessage(line, message);
    for (const Attr& attr : attrs) {
      line += ' ';
      AppendText(line, attr.key);
      line += '=';
      AppendText(line, attr.value);
    }
    line += '\n';
    // The line is complete by now, so threads wait for each other only during the output.
    const std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mu_;  // keeps lines of concurrent records apart
};

std::mutex default_mu;                    // guards current_default
std::shared_ptr<Logger> current_default;  // guarded by default_mu; null: StderrLogger

void LogDefault(Level level, std::string_view message, std::span<const Attr> attrs) {
  // Default gives up its lock before Log runs, so a logger may itself call Default or SetDefault.
  // The returned pointer keeps the logger alive if another thread replaces it meanwhile.
  Default()->Log(level, message, attrs);
}

}  // namespace

std::shared_ptr<Logger> StderrLogger() {
  static const std::shared_ptr<Logger> logger = std::make_shared<stderrLogger>();
  return logger;
}

std::shared_ptr<Logger> Default() {
  const std::lock_guard lock(default_mu);
  return current_default ? current_default : StderrLogger();
}

std::shared_ptr<Logger> SetDefault(std::shared_ptr<Logger> logger) {
  const std::lock_guard lock(default_mu);
  // Null is resolved here, so the caller gets a real logger that can be handed back later to
  // restore it.
  std::shared_ptr<Logger> previous = current_default ? current_default : StderrLogger();
  current_default = std::move(logger);
  return previous;
}

void Info(std::string_view message, std::span<const Attr> attrs) {
  LogDefault(Level::Info, message, attrs);
}
void Warn(std::string_view message, std::span<const Attr> attrs) {
  LogDefault(Level::Warn, message, attrs);
}
void Error(std::string_view message, std::span<const Attr> attrs) {
  LogDefault(Level::Error, message, attrs);
}

}  // namespace tessaly::log
