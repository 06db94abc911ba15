#include "cmd/quillstone-zarerid/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaly/base/quote.h"

namespace quillstone::zarerid {
namespace {

struct optionSpec {
  std::string_view name;
  std::string_view usage;
  std::string Options::*text = nullptr;  // a text option, or
  bool Options::*on = nullptr;           // a switch
};

// In name order, as the table lists them.
const std::array<optionSpec, 9> kOptions = {{
    {"cert", "TLS certificate chain PEM", &Options::cert, nullptr},
    {"contracts", "enable contracts", nullptr, &Options::contracts},
    {"currency", "fallback currency", &Options::currency, nullptr},
    {"dir", "QS workspace (defaults to folder chooser)", &Options::dir, nullptr},
    {"inventory", "enable inventory", nullptr, &Options::inventory},
    {"key", "TLS private key PEM", &Options::key, nullptr},
    {"listen", "HTTPS bind address", &Options::listen, nullptr},
    {"origin", "browser origin, e.g. https://quillstone.example.com:8443", &Options::origin,
     nullptr},
    {"server", "serve one HTTPS session without a window", nullptr, &Options::server},
}};

std::optional<bool> parseSwitch(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

// Reads the option at args[at]; advances `at` past it (and past its value
// when that is the next argument). Returns the reason when it is refused,
// or "help" for -h and -help.
std::optional<std::string> readOption(std::span<const std::string> args, std::size_t& at,
                                      Options& options) {
  const std::string& arg = args[at++];
  std::string_view name(arg);
  name.remove_prefix(name.starts_with("--") ? 2 : 1);
  if (name.empty() || name.front() == '-' || name.front() == '=') {
    return fmt::format("bad flag syntax: {}", arg);
  }
  std::optional<std::string_view> value;
  if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  auto spec = std::find_if(kOptions.begin(), kOptions.end(),
                           [&](const optionSpec& s) { return s.name == name; });
  if (spec == kOptions.end()) {
    if (name == "h" || name == "help") return "help";
    return fmt::format("flag provided but not defined: -{}", name);
  }
  if (spec->on != nullptr) {
    const std::optional<bool> on = value ? parseSwitch(*value) : true;
    if (!on) {
      return fmt::format("invalid boolean value {} for -{}: parse error", tessaly::Quote(*value),
                         name);
    }
    options.*(spec->on) = *on;
    return std::nullopt;
  }
  if (!value) {
    if (at == args.size()) return fmt::format("flag needs an argument: -{}", name);
    value = args[at++];
  }
  options.*(spec->text) = std::string(*value);
  return std::nullopt;
}

}  // namespace

std::string OptionTable() {
  const Options defaults;
  std::string table = "Usage of quillstone-zarerid:\n";
  for (const optionSpec& spec : kOptions) {
    table += fmt::format("  -{}{}\n    \t{}", spec.name, spec.text ? " string" : "", spec.usage);
    if (spec.text && !(defaults.*(spec.text)).empty()) {
      table += fmt::format(" (default {})", tessaly::Quote(defaults.*(spec.text)));
    }
    table += "\n";
  }
  return table;
}

CommandLine ParseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  std::size_t at = 0;
  while (at < args.size()) {
    const std::string& arg = args[at];
    if (arg.size() < 2 || arg.front() != '-') break;
    if (arg == "--") {
      ++at;
      break;
    }
    if (std::optional<std::string> refused = readOption(args, at, line.options)) {
      const bool help = *refused == "help";
      line.exit_status = help ? 0 : 2;
      line.diagnostics = (help ? "" : *refused + "\n") + OptionTable();
      return line;
    }
  }
  line.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  return line;
}

}  // namespace quillstone::zarerid
