#include "cmd/quillstone-zarerid/options.h"

#include <gtest/gtest.h>

namespace quillstone::zarerid {
namespace {

TEST(ParseCommandLine, Table) {
  const struct {
    std::vector<std::string> args;
    std::string dir;
    bool server;
    std::string currency;
    std::vector<std::string> positional;
  } cases[] = {
      {{}, "", false, "$", {}},
      {{"-dir", "D"}, "D", false, "$", {}},
      {{"--dir=D"}, "D", false, "$", {}},
      {{"--dir", "-server"}, "-server", false, "$", {}},  // a value may start with a dash
      {{"-dir="}, "", false, "$", {}},
      {{"-server", "false"}, "", true, "$", {"false"}},
      {{"-server=false", "-currency=€"}, "", false, "€", {}},
      {{"--server=T"}, "", true, "$", {}},
      {{"-server=0", "-server"}, "", true, "$", {}},
      {{"-dir", "D", "set-user", "A", "-dir", "D"},
       "D",
       false,
       "$",
       {"set-user", "A", "-dir", "D"}},
      {{"--", "-dir", "D"}, "", false, "$", {"-dir", "D"}},
      {{"-", "-dir", "D"}, "", false, "$", {"-", "-dir", "D"}},
      {{"x", "-server"}, "", false, "$", {"x", "-server"}},
  };
  for (const auto& c : cases) {
    const CommandLine got = ParseCommandLine(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_FALSE(got.exit_status.has_value()) << name << ": " << got.diagnostics;
    EXPECT_EQ(got.options.dir, c.dir) << name;
    EXPECT_EQ(got.options.server, c.server) << name;
    EXPECT_EQ(got.options.currency, c.currency) << name;
    EXPECT_EQ(got.positional, c.positional) << name;
  }
  const CommandLine all = ParseCommandLine(
      std::vector<std::string>{"-inventory", "-contracts=true", "-listen", ":9443",
                               "-origin=https://a:1", "-cert", "c.pem", "-key", "k.pem"});
  EXPECT_TRUE(all.options.inventory && all.options.contracts);
  EXPECT_EQ(all.options.listen, ":9443");
  EXPECT_EQ(all.options.origin, "https://a:1");
  EXPECT_EQ(all.options.cert, "c.pem");
  EXPECT_EQ(all.options.key, "k.pem");
}

TEST(ParseCommandLine, RefusalsAndHelp) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string reason;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-dir", "D", "-help=1"}, 0, ""},
      {{"-nosuch"}, 2, "flag provided but not defined: -nosuch\n"},
      {{"-server=yes"}, 2, "invalid boolean value \"yes\" for -server: parse error\n"},
      {{"-dir"}, 2, "flag needs an argument: -dir\n"},
      {{"---dir"}, 2, "bad flag syntax: ---dir\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
  };
  for (const auto& c : cases) {
    const CommandLine got = ParseCommandLine(c.args);
    ASSERT_TRUE(got.exit_status.has_value()) << c.args.back();
    EXPECT_EQ(*got.exit_status, c.status) << c.args.back();
    EXPECT_EQ(got.diagnostics, c.reason + OptionTable()) << c.args.back();
  }
}

TEST(OptionTable, Text) {
  EXPECT_EQ(OptionTable(),
            "Usage of quillstone-zarerid:\n"
            "  -cert string\n    \tTLS certificate chain PEM\n"
            "  -contracts\n    \tenable contracts\n"
            "  -currency string\n    \tfallback currency (default \"$\")\n"
            "  -dir string\n    \tQS workspace (defaults to folder chooser)\n"
            "  -inventory\n    \tenable inventory\n"
            "  -key string\n    \tTLS private key PEM\n"
            "  -listen string\n    \tHTTPS bind address (default \"127.0.0.1:8443\")\n"
            "  -origin string\n    \tbrowser origin, e.g. https://quillstone.example.com:8443\n"
            "  -server\n    \tserve one HTTPS session without a window\n");
}

}  // namespace
}  // namespace quillstone::zarerid
