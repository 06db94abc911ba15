// A small structured logger: a level, a message and key-value attributes
// per record. The process has one default logger, which writes each record
// as one line on standard error; a program (or a test) may replace it.
//
// Loggers are called from many threads at once; every implementation must
// be safe for that.
#ifndef TESSALY_BASE_LOG_H_
#define TESSALY_BASE_LOG_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::log {

enum class Level { Info, Warn, Error };

struct Attr {
  std::string key;
  std::string value;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(Level level, std::string_view message, std::span<const Attr> attrs) = 0;
};

// One line a record on standard error: the UTC time, the level, the message
// and each attribute as key=value. A message with a control character is
// written quoted, and so is a key or value with a blank, a quote, "=" or a
// control character, so that no record can break into two lines or pass
// for another's attributes.
std::shared_ptr<Logger> StderrLogger();

// The process's default logger (StderrLogger until it is replaced).
std::shared_ptr<Logger> Default();
// Replaces the default logger and gives the one it replaced; null restores
// StderrLogger.
std::shared_ptr<Logger> SetDefault(std::shared_ptr<Logger> logger);

// Shorthands that log through the default logger.
void Info(std::string_view message, std::span<const Attr> attrs = {});
void Warn(std::string_view message, std::span<const Attr> attrs = {});
void Error(std::string_view message, std::span<const Attr> attrs = {});

}  // namespace tessaly::log

#endif  // TESSALY_BASE_LOG_H_
