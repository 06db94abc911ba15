// The fixture of the reference-file tests: a copy of the legacy workspace,
// some of its tables emptied (a generated workspace: no counter rows, no
// people, no sources), opened through the DBF driver for the product's
// definition with the reference files' entities and hooks, and the engine
// over it.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/legacy/register.h"
#include "quillstone/tessalyqs/application/modules_test_util.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/customer_file.h"
#include "quillstone/tessalyqs/orders/order_reference_conversion.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/base/fixed_clock.h"
#include "tessaly/app/application.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"
#include "tessaly/layout/layout.h"
#include "tessaly/store/store.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/value.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs::testing {

// The problems of a refused save as "FIELD: message"; any other error as
// its message.
inline std::vector<std::string> problemsOf(const tessaly::Error& err) {
  std::vector<std::string> out;
  if (const auto* invalid = err.As<tessaly::engine::Invalid>()) {
    for (const tessaly::engine::Problem& p : invalid->Problems) {
      out.push_back(p.Field + ": " + p.Message);
    }
  } else {
    out.push_back(err.message());
  }
  return out;
}

inline tessaly::value::Value textValue(std::string_view s) {
  return tessaly::value::NewText(s).value();
}

// A draft of `entity` holding `values`, of the stored record `base` when
// given.
inline tessaly::record::Draft draftOf(std::string entity, tessaly::record::ValueMap values = {},
                                      std::optional<tessaly::record::Record> base = std::nullopt) {
  tessaly::record::Draft draft;
  draft.Entity = std::move(entity);
  draft.Values = std::move(values);
  draft.Base = std::move(base);
  return draft;
}

// What a test opens: the entities that replace the plain ones of the same
// name, the hooks by entity, the statements besides the counter and
// profile ones, and the tables to empty before the open.
struct ReferenceSetup {
  std::vector<tessaly::dict::Entity> Entities{};
  std::map<std::string, std::shared_ptr<const tessaly::app::Hook>> Hooks{};
  std::vector<tessaly::store::Statement> Statements{};
  std::vector<std::string> Empty{"COUNTERS", "PERSON", "SOURCES", "CATALOG"};
  // Declarations of the test's own applied to the definition before the
  // workspace opens it.
  std::function<tessaly::Status(tessaly::Definition&)> Declare{};
};

// A unit of work over a writer of the test's, acting for `user`, that
// asks no questions and keeps the audit entries it is given. Its clock
// and business date are the test's to set.
class WriterUnit final : public KeepingUnit {
 public:
  WriterUnit(tessaly::store::Writer& writer, std::string user)
      : writer_(writer), user_(std::move(user)) {}

  tessaly::Instant now{};
  tessaly::value::Value businessDate = tessaly::value::Null(tessaly::value::Date);

  tessaly::store::Writer& W() override { return writer_; }
  tessaly::auth::Principal Actor() const override { return {.user_id = user_, .roles = {"*"}}; }
  tessaly::work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return now; }
  tessaly::value::Value BusinessDate() const override { return businessDate; }
  tessaly::Status Authorize(const tessaly::Context&, tessaly::auth::Action,
                            const tessaly::auth::Target&) override {
    return {};
  }
  tessaly::Result<tessaly::work::Answer> Require(const tessaly::Context&,
                                                 const tessaly::work::Decision& d) override {
    return std::unexpected(tessaly::Error::New("asked " + d.ID));
  }

 private:
  tessaly::store::Writer& writer_;
  std::string user_;
};

// A reader that answers every statement with the rows given for its name
// (none for another name), then with `failure` as the rows' error when it
// is set; it counts the closes of the rows it handed out.
class ScriptedReader final : public tessaly::store::Reader {
 public:
  using Row = std::vector<tessaly::value::Value>;
  std::map<std::string, std::vector<Row>, std::less<>> answers{};
  std::optional<tessaly::Error> failure{};
  int closed = 0;

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view,
                                               const tessaly::record::ID&) override {
    return std::unexpected(tessaly::Error::New("no get here"));
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context&, std::string_view name,
      const std::vector<tessaly::value::Value>&) override {
    auto found = answers.find(name);
    return std::make_unique<rows>(found == answers.end() ? std::vector<Row>{} : found->second,
                                  failure, &closed);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context&,
                                               const tessaly::store::Select&) override {
    return std::unexpected(tessaly::Error::New("no select here"));
  }

 private:
  class rows final : public tessaly::store::Rows {
   public:
    rows(std::vector<Row> all, std::optional<tessaly::Error> failure, int* closed)
        : all_(std::move(all)), failure_(std::move(failure)), closed_(closed) {}
    bool Next() override { return ++at_ < all_.size(); }
    std::vector<tessaly::value::Value> Values() const override { return all_.at(at_); }
    tessaly::Status Err() const override {
      if (failure_) return std::unexpected(*failure_);
      return {};
    }
    tessaly::Status Close() override {
      ++*closed_;
      return {};
    }

   private:
    std::vector<Row> all_;
    std::optional<tessaly::Error> failure_;
    int* closed_;
    std::size_t at_ = static_cast<std::size_t>(-1);
  };
};

// One control of a geometry as the legacy screen lays it out: the field of a field
// control or the field a label is for, and a label's or frame's text.
struct ExpectedControl {
  std::string id;
  std::string kind;
  std::array<double, 4> bounds;
  std::string field;
  std::string text;
};

// Checks that `form` is one floating screen of 321 by 225 at font size 5.2
// holding exactly `expected`, in order.
inline void expectGeometry(const tessaly::layout::Form& form,
                           const std::vector<ExpectedControl>& expected) {
  EXPECT_EQ(form.format, 1);
  ASSERT_EQ(form.screens.size(), 1u);
  const tessaly::layout::Canvas& screen = form.screens.front();
  EXPECT_TRUE(screen.floating);
  EXPECT_EQ(screen.width, 321);
  EXPECT_EQ(screen.height, 225);
  EXPECT_EQ(screen.font_size, 5.2);
  ASSERT_EQ(screen.controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const tessaly::layout::Control& got = screen.controls[i];
    const ExpectedControl& want = expected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(
        (std::array<double, 4>{got.bounds.x, got.bounds.y, got.bounds.width, got.bounds.height}),
        want.bounds);
    EXPECT_EQ(got.kind == "field" ? got.field : got.for_field, want.field);
    EXPECT_EQ(got.text, want.text);
  }
}

class ReferenceWorkspace : public ::testing::Test {
 public:
  void open(ReferenceSetup setup) {
    legacy::Register();
    for (const std::string& table : setup.Empty) {
      auto emptied = rewriteTable(copy_.path(), table, 0, [](std::int64_t, RawRecord&) {});
      ASSERT_TRUE(emptied) << emptied.error().message();
    }
    std::vector<tessaly::store::Statement> statements = std::move(setup.Statements);
    for (const char* name : {"qs.counter.find", "qs.order.profile_owner"}) {
      statements.push_back(
          tessaly::store::Statement{.Name = name, .Results = {{.Type = tessaly::value::Integer}}});
    }
    auto definition = definitionWith(setup.Hooks, std::move(statements));
    ASSERT_TRUE(definition) << definition.error().message();
    if (setup.Declare) {
      auto declared = setup.Declare(*definition);
      ASSERT_TRUE(declared) << declared.error().message();
    }
    for (tessaly::dict::Entity& entity : setup.Entities) {
      for (tessaly::dict::Entity& plain : dictionaryOf(*definition).entities) {
        if (plain.name == entity.name) plain = entity;
      }
    }
    auto built = zareridDefinitionFor(std::move(*definition), copy_.path(), true);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    driver_ = ws_.Driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
    auto db = openWorkspace(*driver_, copy_.path(), dictionaryOf(ws_.Definition),
                            ws_.Definition.Statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    auto& application = dynamic_cast<tessaly::app::Custom&>(*ws_.Definition.App);
    auto resolve = [&application](std::string_view owner) { return application.Entity(owner); };
    // The stand-in definition lists every table in the files menu; the
    // engine takes only the files that are open for entry.
    tessaly::dict::Dictionary dictionary = dictionaryOf(ws_.Definition);
    std::erase_if(dictionary.files, [&](const auto& file) {
      for (const auto& entity : dictionary.entities) {
        if (entity.name == file.entity) return entity.exposure == "none" || entity.exposure.empty();
      }
      return true;
    });
    auto engine = tessaly::engine::New(
        db_.get(), dictionary, std::make_shared<const FileRights>(), &clock_,
        {tessaly::engine::WithDefaults(resolve), tessaly::engine::WithSaveHooks(resolve),
         tessaly::engine::WithEditGuards(resolve), tessaly::engine::WithDisplays(resolve),
         tessaly::engine::WithLookups(resolve),
         tessaly::engine::WithCommands(application.Commands())});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
    tables_ =
        tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{.Actor = "test"}; });
  }
  void TearDown() override {
    engine_.reset();
    tables_.reset();
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  // A session of `user` with every right and a business date.
  tessaly::app::Session session(std::string user = "MARY") const {
    return tessaly::app::Session{
        .Tables = tables_,
        .ID = "s1",
        .Principal = {.user_id = std::move(user), .roles = {"*"}},
        .BusinessDate = tessaly::value::ParseDate("2026-12-28").value(),
    };
  }

  // Runs `fn` in a write transaction that is committed when `commit`.
  tessaly::Status inWrite(const std::function<tessaly::Status(tessaly::store::Writer&)>& fn,
                          bool commit = true) {
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(tessaly::Context::Background(),
                                            tessaly::store::TxMode::Write, {.Actor = "test"}));
    tessaly::Status done = fn(*tx);
    if (!done || !commit) {
      (void)tx->Rollback();
      return done;
    }
    return tx->Commit();
  }

  // Every live and deleted record of `entity`, in record order.
  std::vector<tessaly::record::Record> records(std::string_view entity) {
    std::vector<tessaly::record::Record> out;
    auto page = tables_->Select(tessaly::Context::Background(),
                                {.Entity = std::string(entity),
                                 .From = tessaly::store::Position::First,
                                 .Limit = 1000,
                                 .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted});
    EXPECT_TRUE(page) << page.error().message();
    if (page) out = page->Rows;
    return out;
  }

  // A field's value of a record, the zero value when absent.
  static tessaly::value::Value valueOf(const tessaly::record::Record& record,
                                       std::string_view field) {
    if (!record.Values) return {};
    auto found = record.Values->find(std::string(field));
    return found == record.Values->end() ? tessaly::value::Value{} : found->second;
  }

  WorkspaceCopy copy_;
  WorkspaceDefinition ws_;
  tessaly::FixedClock clock_;
  std::unique_ptr<tessaly::store::Driver> driver_;
  std::unique_ptr<tessaly::store::DB> db_;
  std::shared_ptr<tessaly::store::Tables> tables_;
  std::unique_ptr<tessaly::engine::Engine> engine_;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_REFERENCE_TEST_UTIL_H_
