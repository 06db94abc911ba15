// The command line of quillstone-zarerid. Options are written with one or
// two dashes, a value after "=" or as the next argument; a switch is on
// when named alone and takes "=" with 1, 0, t, f, T, F, true, false, TRUE,
// FALSE, True or False. "--" ends the options, and so does the first
// argument that is not an option: it and everything after it are the
// positional arguments. Plain functions; safe from any thread.
#ifndef CMD_QUILLSTONE_ZARERID_OPTIONS_H_
#define CMD_QUILLSTONE_ZARERID_OPTIONS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillstone::zarerid {

struct Options {
  std::string dir;
  bool inventory = false;
  bool contracts = false;
  std::string currency = "$";
  bool server = false;
  std::string listen = "127.0.0.1:8443";
  std::string origin;
  std::string cert;
  std::string key;
};

struct CommandLine {
  Options options;
  std::vector<std::string> positional;
  // Set when the process ends here: 0 after "-h" or "-help", 2 after an
  // option that cannot be parsed. `diagnostics` is then what goes to
  // standard error: the reason (if any) and the option table.
  std::optional<int> exit_status;
  std::string diagnostics;
};

// Parses the arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string> args);

// "Usage of quillstone-zarerid:" and one entry per option, in name order,
// with its kind, usage text and any default that is not the empty one.
std::string OptionTable();

}  // namespace quillstone::zarerid

#endif  // CMD_QUILLSTONE_ZARERID_OPTIONS_H_
