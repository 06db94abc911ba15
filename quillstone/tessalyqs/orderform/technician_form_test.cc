// The technician rows on the Orders form root over the DBF workspace:
// which technician GETs are entered, and what the form shows of a stored
// order as the engine loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/services_display.h"
#include "quillstone/tessalyqs/orderform/technician_test_util.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

using testing::textValue;

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;

// Opens a workspace whose ORDERS entity is served by a five-row form root. Tests either call root_
// directly on a draft they build, or store an order and read it back through the engine, which
// reaches the same root as a hook.
class TechnicianFormTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    auto root = jobServiceFields(5, "ORDERS", "OR_LINES");
    ASSERT_TRUE(root) << root.error().message();
    // Has to be set before the workspace is opened, since the Declare callback reads its fields
    // and its form through this member.
    root_ = *root;
    open({.Hooks = {{"ORDERS", root_}},
          .Declare = [this](tessaly::Definition& definition) -> tessaly::Status {
            TY_ASSIGN_OR_RETURN(std::vector<tessaly::dict::Field> fields, root_->Fields());
            // The stand-in definition lacks the catalogue's and Personnel's
            // search keys that the Help lists order by.
            for (tessaly::dict::Field& field : fields) field.lookup.reset();
            for (tessaly::dict::Entity& entity : testing::dictionaryOf(definition).entities) {
              if (entity.name != "ORDERS") continue;
              // A definition that declares the form already holds them.
              for (tessaly::dict::Field& field : fields) {
                // Names already on the entity are skipped, so no field is declared twice.
                if (std::ranges::find(entity.fields, field.name, &tessaly::dict::Field::name) ==
                    entity.fields.end()) {
                  entity.fields.push_back(std::move(field));
                }
              }
              // Replaces whatever forms the entity had, leaving the root's form as the only one.
              entity.forms = {root_->Form()};
            }
            return {};
          }});
  }

  // A stored order numbered `number` with `services` service lines and
  // the named technician rows.
  std::int64_t storedOrder(std::string_view number, int services,
                           const std::vector<std::string>& technicians) {
    // Stays 0 if the write fails; the failure is recorded, but the calling test goes on.
    std::int64_t id = 0;
    EXPECT_TRUE(inWrite([&](tessaly::store::Writer& writer) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(record::ID order, writer.Insert(Context::Background(), "ORDERS",
                                                          {{"WORK_ORDER", textValue(number)}}));
      id = *order.front().Integer();
      for (int i = 0; i < services; ++i) {
        // A line is tied to its order twice, by number in LINE_OF and by identity in qs_order_id.
        // Positions count from 0 and room names from 1, so the line at position 0 is ROOM 1.
        TY_TRY(writer.Insert(Context::Background(), "OR_LINES",
                             {{"LINE_OF", textValue(number)},
                              {"AREA", textValue("ROOM " + std::to_string(i + 1))},
                              {"qs_order_id", order.front()},
                              {"qs_line_position", value::NewInteger(i)}}));
      }
      for (std::size_t i = 0; i < technicians.size(); ++i) {
        // Technician rows follow the same pattern, and their position decides which one appears as
        // TECH1.
        TY_TRY(writer.Insert(Context::Background(), "TE_LINES",
                             {{"TECH_OF", textValue(number)},
                              {"TECH", textValue(technicians[i])},
                              {"qs_order_id", order.front()},
                              {"qs_tech_position", value::NewInteger(static_cast<int>(i))}}));
      }
      return {};
    }));
    return id;
  }
  // Runs `fn` in a write transaction stamped `seconds` after 2026-12-28.
  tessaly::Status writeAt(int seconds,
                          const std::function<tessaly::Status(tessaly::store::Writer&)>& fn) {
    // Midnight UTC plus the seconds, so 10 gives 00:00:10. Using different seconds gives two
    // writes different stamps, which the deletion test depends on.
    const tessaly::Instant at =
        std::chrono::sys_days(std::chrono::year(2026) / 12 / 28) + std::chrono::seconds(seconds);
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(Context::Background(), tessaly::store::TxMode::Write,
                                            {.Actor = "test", .Now = at}));
    tessaly::Status done = fn(*tx);
    // The status of `fn` is the one reported; that of the rollback is dropped so that it can't
    // hide the first failure.
    if (!done) {
      (void)tx->Rollback();
      return done;
    }
    return tx->Commit();
  }
  // What the form shows of stored order `id` as the engine loads it for
  // the session's user.
  tessaly::Result<record::ValueMap> display(std::int64_t id) {
    // Load takes just the principal, so the session itself travels in the context.
    const Context ctx = tessaly::engine::WithEntrySession(Context::Background(), session());
    TY_ASSIGN_OR_RETURN(record::Draft loaded,
                        engine_->Load(ctx, session().Principal, "ORDERS", {value::NewInteger(id)}));
    return loaded.Values.value_or(record::ValueMap{});
  }
  static std::string shown(const record::ValueMap& values, const std::string& field) {
    auto found = values.find(field);
    return found == values.end() ? "<none>" : found->second.String();
  }

  // Shared with the engine's hook table, so direct calls and loads go through one instance.
  std::shared_ptr<const OrderServiceFields> root_;
};

TEST_F(TechnicianFormTest, WhichTechnicianGETsAreEntered) {
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values.emplace();
  ASSERT_TRUE(root_->Defaults(Context::Background(), session(), *tables_, draft));
  // Arriving at TECH1 is expected to leave nine technician rows in the draft. The test then writes
  // into those rows directly, before asking When about them.
  auto arrived =
      root_->Prepare(Context::Background(), session(), tables_.get(), draft, {.Field = "TECH1"});
  ASSERT_TRUE(arrived) << arrived.error().message();
  EXPECT_EQ(technicianLines(draft)->size(), 9u);
  // The first row names a technician, the second is the over/short row.
  (*(*technicianLines(draft))[0].Values)["TECH"] = textValue("SMITH");
  (*(*technicianLines(draft))[1].Values)["TECH"] = textValue("OVER/SHORT");
  (*(*technicianLines(draft))[1].Values)["TIME"] = textValue("O/S");
  // At offset 0, GETs ending in 1 belong to the SMITH row and those ending in 2 to the over/short
  // row. SMITH's TECH, TIME and TECH_COM are entered but not BONUS; the over/short row's TECH and
  // LABOR are not.
  struct Case {
    std::string field;
    bool entered;
  } cases[] = {{"TECH1", true},   {"TIME1", true},  {"TECH_COM1", true},
               {"BONUS1", false}, {"TECH2", false}, {"LABOR2", false}};
  for (const Case& c : cases) {
    auto got = root_->When(Context::Background(), session(), draft, {.Field = c.field});
    ASSERT_TRUE(got) << c.field << ": " << got.error().message();
    EXPECT_EQ(*got, c.entered) << c.field;
  }
  // A row without a technician offers only TECH.
  (*draft.Values)[std::string(kTechniciansOffsetField)] = value::NewInteger(2);
  // With the offset at 2, row 1 stands for the third technician row and row 2 for the fourth, and
  // neither was given a name. The same GET names therefore give other answers than above: TIME1
  // was entered for SMITH and is closed here.
  for (const Case& c : {Case{"TECH1", true}, Case{"TIME1", false}, Case{"TECH_PRC2", false}}) {
    auto got = root_->When(Context::Background(), session(), draft, {.Field = c.field});
    ASSERT_TRUE(got) << c.field << ": " << got.error().message();
    EXPECT_EQ(*got, c.entered) << c.field;
  }
}

// Stores one order per case and compares what a load shows. The expected area1 and area5 are the
// first and last rows of the five-row window.
TEST_F(TechnicianFormTest, TheDisplayOfAStoredOrder) {
  struct Case {
    std::string name;
    int services;
    std::vector<std::string> technicians;
    std::string area1, area5, tech1, used, status;
  } cases[] = {
      // Without technician rows the status names no technician.
      {"no lines", 0, {}, "", "", "", "0", "Outstanding"},
      {"more lines than rows",
       7,
       {"SMITH", "JONES"},
       "ROOM 1",
       "ROOM 5",
       "SMITH",
       "7",
       "Outstanding <SMITH>"},
      {"ninety-nine lines",
       99,
       {"SMITH"},
       "ROOM 1",
       "ROOM 5",
       "SMITH",
       "99",
       "Outstanding <SMITH>"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own number, 90001 to 90003, so the lines of one order can't be taken for
    // another's.
    const std::int64_t id =
        storedOrder("9000" + std::to_string(++number), c.services, c.technicians);
    auto draft = display(id);
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(shown(*draft, "AREA1"), c.area1);
    EXPECT_EQ(shown(*draft, "AREA5"), c.area5);
    EXPECT_EQ(shown(*draft, "TECH1"), c.tech1);
    EXPECT_EQ(shown(*draft, "QS_USED_LINES"), c.used);
    EXPECT_EQ(shown(*draft, "QS_LINE_NO"), "0");
    EXPECT_EQ(shown(*draft, "QS_JOBSTATUS"), c.status);
    // Only presence matters here: it shows that the receipt block was filled in for the loaded
    // order.
    EXPECT_NE(shown(*draft, "QS_RECE_AMOUNT"), "<none>");
  }
  // The DBF tables hold at most 99 lines an order; a store holding more
  // is refused.
  testing::technicianReader hundred;
  const record::Record order{.Entity = "ORDERS", .ID = record::ID{value::NewInteger(1)}};
  // One hundred rows is one more than the limit, while the 99-line case above is the largest that
  // still loads. The rows need no values, because the count alone causes the refusal.
  for (int i = 0; i < 100; ++i) {
    hundred.rows.push_back(record::Record{.Entity = "OR_LINES",
                                          .ID = record::ID{value::NewInteger(i + 1)},
                                          .Values = record::ValueMap{}});
  }
  auto refused = orderServicesDisplay(Context::Background(), session(), hundred, order, *root_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Order display exceeds 99 service lines");
  // Refused for its entity, and it has no identity either; this check comes before the lines are
  // read.
  EXPECT_FALSE(orderServicesDisplay(Context::Background(), session(), hundred,
                                    record::Record{.Entity = "CONTRACT"}, *root_));
}

// Deletes one line ahead of its order and another together with it, then checks that the display
// of the deleted order brings back only the latter.
TEST_F(TechnicianFormTest, ADeletedOrderShowsTheLinesDeletedWithIt) {
  const std::int64_t id = storedOrder("92000", 2, {"SMITH"});
  auto stored = tables_->Get(Context::Background(), "ORDERS", {value::NewInteger(id)});
  ASSERT_TRUE(stored) << stored.error().message();
  // Read while everything is still live, because the soft deletes below need each line's identity
  // and version from its stored row.
  auto read = readOrderLines(Context::Background(), *tables_, *stored, "OR_LINES", 99, "");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  std::vector<record::Record> lines = {*(*read)[0].Base, *(*read)[1].Base};
  // Ten seconds before the order goes, so this line carries an earlier deletion stamp than the
  // order.
  ASSERT_TRUE(writeAt(10, [&](tessaly::store::Writer& writer) {
    return writer.SoftDelete(Context::Background(), "OR_LINES", *lines[1].ID, lines[1].Version);
  }));
  // The first line and the order go in one transaction and so share the stamp of second 20. The
  // order is fetched again inside it to pass its current version.
  ASSERT_TRUE(writeAt(20, [&](tessaly::store::Writer& writer) -> tessaly::Status {
    TY_TRY(writer.SoftDelete(Context::Background(), "OR_LINES", *lines[0].ID, lines[0].Version));
    TY_ASSIGN_OR_RETURN(record::Record order,
                        writer.Get(Context::Background(), "ORDERS", {value::NewInteger(id)}));
    return writer.SoftDelete(Context::Background(), "ORDERS", *order.ID, order.Version);
  }));
  // Searches deleted rows only, by work order number, to prove that the order is really deleted
  // before its display is tested.
  auto deleted = tables_->Select(
      Context::Background(),
      {.Entity = "ORDERS",
       .Where = tessaly::store::Filter{.All = true,
                                       .Conditions = {{.Field = "WORK_ORDER",
                                                       .Op = std::string(tessaly::store::OpEqual),
                                                       .Value = textValue("92000")}}},
       .From = tessaly::store::Position::First,
       .Limit = 1,
       .Deleted = tessaly::store::DeletedScope::DeletedOnly});
  ASSERT_TRUE(deleted) << deleted.error().message();
  ASSERT_EQ(deleted->Rows.size(), 1u);
  const record::Record order = deleted->Rows.front();
  ASSERT_TRUE(order.DeletedAt);
  // This local hides the fixture's helper of the same name, which is why the checks below use
  // at().
  auto shown = display(id);
  ASSERT_TRUE(shown) << shown.error().message();
  // The second line went earlier; the first went with the order.
  EXPECT_EQ(shown->at("AREA1").String(), "ROOM 1");
  // The row is present but empty: the line deleted earlier is neither shown nor counted, so the
  // used count is 1 and not 2.
  EXPECT_EQ(shown->at("AREA2").String(), "");
  EXPECT_EQ(shown->at("QS_USED_LINES").String(), "1");
  // The order's deletion took its technician row along.
  EXPECT_EQ(shown->at("TECH1").String(), "SMITH");
}

}  // namespace
}  // namespace quillstone::tessalyqs
