/*
 * Opens a runtime from the Opening fixture, with one fault or setting per case, and checks the
 * exact error text and how far Open got. Each Opening holds a definition, a configuration, an
 * application and a watch, which counts the driver's opens and closes and can inject storage
 * faults. The counts tell refusals made before the database opened from those made after it, where
 * the database must be closed again. Faults have to be set before o.Open() is called. The
 * remaining tests look at what a successful Open leaves behind: the logged schema version and the
 * guide's title.
 */
#include "tessaly/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/base/log.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/guide/guide.h"
#include "tessaly/internal.h"
#include "tessaly/open_testing.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/web/http/http.h"

namespace tessaly {
namespace {

using opentest::Capabilities;
using opentest::Opening;

// The prefixes are spelled out as literals, so a change to the wording of the error constants
// fails these tests. Open puts its detail after the prefix and a colon.
constexpr char kDefinition[] = "tessaly: invalid application definition";
constexpr char kConfig[] = "tessaly: invalid runtime configuration";
constexpr char kUnsupported[] = "tessaly: capability is not connected yet";

// Success maps to the word "opened", so a single comparison covers both outcomes and a mismatch
// prints the actual error.
std::string failure(const Result<std::unique_ptr<Runtime>>& opened) {
  return opened ? "opened" : opened.error().message();
}

// Open checks merely that a mailer is present when it tests the passkey rule, so a mailer that
// accepts every invitation and sends nothing will do.
class mailer final : public signin::InviteMailer {
 public:
  Status SendInvite(const Context&, std::string_view, std::string_view, std::string_view,
                    Instant) override {
    return {};
  }
};

// Faults of the two records alone: each is refused before the driver is
// asked for anything, and the first in the order of the checks wins.
TEST(OpenTest, RefusesFaultyRecordsInOrderBeforeTouchingStorage) {
  const auto allow = engine::enginetest::AllowAll();
  struct Case {
    std::string name;
    // The context is passed by reference too, so that a case can replace it before Open sees it.
    std::function<void(Opening&, Context&)> fault;
    std::string want;
  } cases[] = {
      {"ended context",
       [](Opening&, Context& ctx) {
         // The context is cancelled before Open starts. Open asks for ctx.Err() first, so the
         // cancellation is returned as it is, without a prefix.
         auto [ended, cancel] = WithCancel(Context::Background());
         cancel();
         ctx = ended;
       },
       "context canceled"},
      {"no App, no Driver",
       [](Opening& o, Context&) {
         // With both absent the App is named, because the definition's App is checked before the
         // configuration.
         o.definition.App = nullptr;
         o.config.Driver = nullptr;
       },
       std::string(kDefinition) + ": App is required"},
      {"no Driver", [](Opening& o, Context&) { o.config.Driver = nullptr; },
       std::string(kConfig) + ": Driver is required"},
      {"mailer without passkeys",
       [](Opening& o, Context&) { o.config.InviteMailer = std::make_shared<mailer>(); },
       std::string(kConfig) + ": invitations require passkey mode"},
      {"passkeys with Identify",
       [&](Opening& o, Context&) {
         // The Authorizer is set as well, so that the clash of passkeys with Identify is the one
         // rule broken.
         o.config.PasskeyOrigin = "https://example.test";
         o.config.Identify = web::webtest::TestIdentify();
         o.config.Authorizer = allow;
       },
       std::string(kConfig) + ": passkeys require built-in sign-in"},
      {"Identify without Authorizer",
       [](Opening& o, Context&) { o.config.Identify = web::webtest::TestIdentify(); },
       std::string(kConfig) + ": external identity requires an Authorizer"},
      {"Identify, passkeys, no Authorizer",
       [](Opening& o, Context&) {
         // Two rules are broken here, and the passkey rule wins because checkConfig tests it
         // before the Authorizer rule.
         o.config.Identify = web::webtest::TestIdentify();
         o.config.PasskeyOrigin = "https://example.test";
       },
       std::string(kConfig) + ": passkeys require built-in sign-in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opening o;
    Context ctx = Context::Background();
    c.fault(o, ctx);
    const auto opened = o.Open(ctx);
    EXPECT_EQ(failure(opened), c.want);
    // No open may have been attempted, as all of these checks come ahead of the driver.
    EXPECT_EQ(o.watch->opens, 0);
  }
  Opening o;
  o.config.Driver = nullptr;
  // Callers can match the failure through either name of the error, despite the detail added to
  // its text.
  EXPECT_TRUE(o.Open().error().Is(ErrConfig));
  EXPECT_TRUE(o.Open().error().Is(host::ErrConfig));
}

// The statement has no SQL for any driver, so the store has to answer it natively under its name.
store::Statement statement(std::string name) {
  return store::Statement{.Name = std::move(name), .Results = {{.Type = value::Text}}};
}

// The store answers the extra statements with no rows.
store::memstore::Options withNatives(const std::vector<std::string>& names) {
  // Starts from the sign-in options because Open also requires the driver to support the built-in
  // statements; the extra names are added on top.
  store::memstore::Options options = signin::signintest::Options();
  for (const std::string& name : names) {
    options.queries[name] = [](const Context&, store::Reader&, const std::vector<value::Value>&)
        -> Result<std::vector<std::vector<value::Value>>> { return {}; };
  }
  return options;
}

TEST(OpenTest, ReservesTheSignInStatementNamesOnlyForBuiltInSignIn) {
  {
    Opening o;
    // The reserved prefix is found before the driver is asked about any statement, so the default
    // driver is enough here.
    o.definition.Statements = {statement("signin.user")};
    EXPECT_EQ(failure(o.Open()), std::string(kDefinition) + ": signin statement names are reserved");
    EXPECT_EQ(o.watch->opens, 0);
  }
  {
    Opening o;
    o.config.Driver = opentest::Driver(o.watch, Capabilities::Full, withNatives({"signin", "signinx"}));
    // The reserved prefix is "signin." with its dot, so neither of these names falls under it.
    o.definition.Statements = {statement("signin"), statement("signinx")};
    EXPECT_EQ(failure(o.Open()), "opened");
  }
  {
    Opening o;
    o.config.Driver = opentest::Driver(o.watch, Capabilities::Full, withNatives({"signin.user"}));
    o.definition.Statements = {statement("signin.user")};
    // With Identify set Open adds no sign-in statements and skips the name check, so "signin.user"
    // is free for the application. The Authorizer is needed because an external identity is
    // refused without one.
    o.config.Identify = web::webtest::TestIdentify();
    o.config.Authorizer = engine::enginetest::AllowAll();
    EXPECT_EQ(failure(o.Open()), "opened");
  }
}

// Faults that only storage shows: before the database opens nothing is
// left to close; after it, the database is closed again.
TEST(OpenTest, StorageFaultsCloseWhatWasOpened) {
  // In "schema problems" the watch gives four entries, one of them empty, and the error has three
  // lines: joining drops the empty one.
  struct Case {
    std::string name;
    std::function<void(Opening&)> fault;
    std::string want;
    // The expected number of opens, and of closes too: 0 when Open fails ahead of the database, 1
    // when it fails after it.
    int opens;
  } cases[] = {
      {"no native sign-in",
       [](Opening& o) { o.config.Driver = opentest::Driver(o.watch, Capabilities::NoNative); },
       std::string(kUnsupported) + ": built-in sign-in for driver memstore", 0},
      {"no durable effects",
       [](Opening& o) {
         // A registered command makes checkEffects ask for durable effects, which the watch then
         // denies. Both settings are part of the fault, since a store without durable effects is
         // accepted when nothing needs them.
         o.application->RegisteredCommands = {std::make_shared<opentest::Command>("app.touch")};
         o.watch->durable = false;
       },
       std::string(kUnsupported) + ": driver has no durable command effects", 1},
      {"schema problems",
       [](Opening& o) { o.watch->problems = {"table a is missing", "", "column b", "index c"}; },
       std::string(kDefinition) + ": physical schema: table a is missing\ncolumn b\nindex c", 1},
      {"failing close too",
       [](Opening& o) {
         // Both errors must survive, the cause first and the close error on the next line. The
         // close counts as attempted even though it fails.
         o.watch->problems = {"table a is missing"};
         o.watch->close_error = Error::New("disk gone");
       },
       std::string(kDefinition) + ": physical schema: table a is missing\ndisk gone", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opening o;
    c.fault(o);
    EXPECT_EQ(failure(o.Open()), c.want);
    EXPECT_EQ(o.watch->opens, c.opens);
    EXPECT_EQ(o.watch->closes, c.opens);
  }
}

// Errors from applying migrations get no prefix, unlike those from reading the schema version
// before or after. The error must still match the original by Is, and the database opened by then
// must be closed.
TEST(OpenTest, GivesTheMigratorsErrorAsItIs) {
  Opening o;
  const Error broken = Error::New("migration 1 broke");
  o.watch->migrate_error = broken;
  const auto opened = o.Open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(broken));
  EXPECT_EQ(opened.error().message(), "migration 1 broke");
  EXPECT_EQ(o.watch->closes, 1);
}

// Keeps each log call as one line of text, with the attributes in the order given, so tests can
// compare level, message, values and order at once.
class recorder final : public log::Logger {
 public:
  void Log(log::Level level, std::string_view message, std::span<const log::Attr> attrs) override {
    const std::lock_guard lock(mu);
    std::string line = std::string(level == log::Level::Info ? "INFO " : "OTHER ") +
                       std::string(message);
    for (const log::Attr& a : attrs) line += " " + a.key + "=" + a.value;
    lines.push_back(std::move(line));
  }
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
};

TEST(OpenTest, LogsTheSchemaVersionsThroughTheConfiguredLogger) {
  Opening o;
  auto logger = std::make_shared<recorder>();
  o.config.Logger = logger;
  // The step itself does nothing; applying it is what moves the schema from version 0 to 1. Open
  // reads the version once before and once after the migrations, which gives previous_version=0
  // and version=1. Comparing the whole list also rules out further log lines.
  o.definition.Migrations = {store::Migration{
      .Version = 1, .Name = "first", .Up = [](const Context&, store::Writer&) -> Status {
        return {};
      }}};
  ASSERT_EQ(failure(o.Open()), "opened");
  EXPECT_EQ(logger->lines,
            std::vector<std::string>{"INFO Tessaly schema version application=fixture "
                                     "driver=memstore version=1 previous_version=0"});
}

// Only keys that need derived columns need a driver that binds them.
TEST(OpenTest, BindsNormalizedKeysOnlyWhenAKeyNeedsThem) {
  // Either a normalizer name or the "nocase" collation on a key part calls for binding, so both
  // are cleared on each part of each key.
  const auto plainKeys = [](dict::Dictionary& d) {
    for (dict::Entity& e : d.entities) {
      for (dict::SearchKey& k : e.search_keys) {
        for (dict::KeyPart& p : k.parts) {
          p.collation.clear();
          p.normalize.clear();
        }
      }
    }
  };
  {
    Opening o;
    plainKeys(o.application->Definition);
    o.config.Driver = opentest::Driver(o.watch, Capabilities::NoNormalized);
    EXPECT_EQ(failure(o.Open()), "opened");
  }
  {
    Opening o;
    plainKeys(o.application->Definition);
    // One such part is enough to need a driver that binds normalized keys. Binding comes before
    // the database is opened, hence no opens below.
    o.application->Definition.entities[0].search_keys[0].parts[0].collation = "nocase";
    o.config.Driver = opentest::Driver(o.watch, Capabilities::NoNormalized);
    EXPECT_EQ(failure(o.Open()),
              std::string(kUnsupported) + ": driver memstore cannot bind normalized keys");
    EXPECT_EQ(o.watch->opens, 0);
  }
}

// A guide of one page at the root. Other directories are empty, so a walk through them ends, and
// each name reads as the same small page.
class files final : public guide::FS {
 public:
  Result<std::vector<guide::DirEntry>> ReadDir(std::string_view dir) const override {
    if (!dir.empty()) return std::vector<guide::DirEntry>{};
    return std::vector<guide::DirEntry>{{.name = "index.html"}};
  }
  Result<std::string> ReadFile(std::string_view) const override {
    return std::string("<p>Help</p>");
  }
};

// The guide's title as its description serves it.
std::string guideTitle(Runtime& runtime) {
  // The request goes straight to the runtime's handler and the answer into a recorder, so no port
  // is opened. The status is put in front of the body so that a failed check shows it.
  web::http::Request request;
  request.method = "GET";
  request.raw_path = "/guide/config.json";
  web::http::Recorder w;
  runtime.Handler()->ServeHTTP(w, request);
  return std::to_string(w.status()) + " " + w.body();
}

TEST(OpenTest, TitlesABookWithoutTitleAfterTheApplication) {
  struct Case {
    std::string title;
    std::string dictionary_title;
    std::string want;
  } cases[] = {
      {"", "Orders", "Orders Help"},
      {"", "", "fixture Help"},
      {"Manual", "Orders", "Manual"},
  };
  // A title in the book wins, then the dictionary's title with " Help" added, then the application
  // name, which is "fixture" here.
  for (const Case& c : cases) {
    Opening o;
    // Set before Open, which reads the dictionary while it prepares the guide.
    o.application->Definition.title = c.dictionary_title;
    o.definition.Guide =
        std::make_shared<const guide::Book>(guide::Book{.Files = std::make_shared<files>(),
                                                        .Title = c.title});
    auto runtime = o.Open();
    ASSERT_TRUE(runtime) << runtime.error().message();
    // The closing quote is part of the search text, so a longer title that merely starts with the
    // wanted one does not pass.
    EXPECT_NE(guideTitle(**runtime).find("\"title\":\"" + c.want + "\""), std::string::npos)
        << guideTitle(**runtime);
  }
}

}  // namespace
}  // namespace tessaly
