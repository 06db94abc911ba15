/*
 * Exercises how the pricing basis of an order's service lines is numbered, stored, read back and
 * inferred, over a copied workspace and over an in-memory store. Helper functions build drafts
 * whose lines carry a basis in working memory; a save through the engine writes the order and its
 * lines, and WriteOrderServiceBases then stores the bases in a separate transaction against the
 * saved lines. That order matters, because a basis is stored under the identity of an existing
 * line. GrantingUnit records the rights asked, so the tests can tell an added, an edited and an
 * untouched basis apart.
 */
#include "quillstone/tessalyqs/orders/service_basis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/application/modules.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/engine/engine.h"
#include "tessaly/record/conflict.h"
#include "tessaly/store/memstore/memstore.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace store = tessaly::store;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

const tessaly::auth::Principal kMary{.user_id = "MARY", .roles = {"*"}};

// A unit over a transaction of the test that grants every right and
// records what it was asked.
class GrantingUnit final : public KeepingUnit {
 public:
  explicit GrantingUnit(store::Writer& writer) : writer_(writer) {}
  store::Writer& W() override { return writer_; }
  tessaly::auth::Principal Actor() const override { return kMary; }
  tessaly::work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return {}; }
  value::Value BusinessDate() const override { return value::Null(value::Date); }
  tessaly::Status Authorize(const Context&, tessaly::auth::Action action,
                            const tessaly::auth::Target& target) override {
    // One entry per request, such as "add OR_LINES", in the order asked. Tests compare the whole
    // list, so a right asked twice or for an unchanged line shows up.
    asked.push_back(std::string(action) + " " + target.entity);
    return {};
  }
  tessaly::Result<tessaly::work::Answer> Require(const Context&,
                                                 const tessaly::work::Decision& d) override {
    // A decision is answered with an error naming its ID, so a request for one surfaces as a
    // failure and not as an approval.
    return std::unexpected(tessaly::Error::New("asked " + d.ID));
  }

  std::vector<std::string> asked;

 private:
  store::Writer& writer_;
};

// Quantity and price are given in hundredths: 300 and 3000 stand for 3.00 units at 30.00 in total.
// PRICE is the total of the line and not a unit price, which is why a rate is inferred by
// division.
record::Line serviceLine(std::string_view name, std::int64_t quantity, std::int64_t price,
                         std::string_view time) {
  return {.Values = record::ValueMap{{"I_NAME", text(name)},
                                     {"QUANTITY", money(quantity)},
                                     {"PRICE", money(price)},
                                     {"I_TIME", text(time)}}};
}

// The line with a pricing memory of `basis`.
record::Line withBasis(record::Line line, const orders::Basis& basis) {
  // putServiceDetails works on a Draft, so a throwaway one receives the memory and its Working
  // replaces the line's. Whatever the line held in working memory before is lost, and Last stays
  // empty.
  record::Draft holder;
  holder.Values = line.Values;
  EXPECT_TRUE(putServiceDetails(holder, {.Basis = basis}));
  line.Working = holder.Working;
  return line;
}

const orders::Basis kRug{
    .Rate = "25", .Seconds = "900", .CatalogID = 12, .CatalogVersion = 3, .Name = "RUG"};

record::Draft orderWith(std::vector<record::Line> lines, std::string entity = "ORDERS") {
  record::Draft draft = orderDraft(entity, record::ValueMap{});
  draft.Lines = record::LineMap{
      {entity == "CONTRACT" ? "contract_services" : "order_services", std::move(lines)}};
  return draft;
}

// Success becomes an empty string, so a test that expects a refusal also fails, with a readable
// difference, when the call succeeds.
std::string failed(const tessaly::Status& status) {
  return status ? std::string() : status.error().message();
}

std::vector<std::string> positions(const record::Draft& draft) {
  std::vector<std::string> out;
  for (const record::Line& line : *draft.Lines->at("order_services")) {
    auto found = line.Values->find("qs_line_position");
    out.push_back(found == line.Values->end() ? "-" : found->second.String());
  }
  return out;
}

TEST(ServicePositions, NumbersTheLiveLinesOfAnOrderOnly) {
  // A line stops being live in two ways: by its Remove flag, or by a stored Base with DeletedAt
  // set. The copy clears Remove so that the second way is tested alone.
  record::Line removed = withBasis(serviceLine("OLD", 100, 100, ""), kRug);
  removed.Base = record::Record{.Entity = "OR_LINES", .ID = record::ID{integer(5)}, .Version = 1};
  removed.Remove = true;
  record::Line deleted = removed;
  deleted.Remove = false;
  deleted.Base->DeletedAt = tessaly::Instant{};
  record::Draft draft = orderWith({withBasis(serviceLine("A", 100, 100, ""), kRug), removed,
                                   withBasis(serviceLine("B", 100, 100, ""), kRug), deleted});
  ASSERT_TRUE(PrepareOrderServicePositions(draft));
  // Positions start at 0 and skip dead lines without leaving a gap, so B, the third line, gets 1.
  EXPECT_EQ(positions(draft), (std::vector<std::string>{"0", "-", "1", "-"}));

  std::vector<record::Line> many(99, withBasis(serviceLine("A", 100, 100, ""), kRug));
  record::Draft full = orderWith(many);
  ASSERT_TRUE(PrepareOrderServicePositions(full));
  EXPECT_EQ(positions(full).back(), "98");
  many.push_back(many.back());
  record::Draft over = orderWith(many);
  EXPECT_EQ(failed(PrepareOrderServicePositions(over)),
            "an Order supports at most 99 service lines");
  EXPECT_EQ(positions(over).front(), "-") << "nothing is numbered when the order is refused";

  // Without working memory there is no basis to read. The check covers the prefix alone, since the
  // text after the colon belongs to the wrapped error.
  record::Draft unprepared = orderWith({serviceLine("A", 100, 100, "")});
  auto refused = PrepareOrderServicePositions(unprepared);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("prepare the service pricing basis before Save: "));
  // This draft has no lines, so the refusal comes from its entity and not from a missing basis.
  record::Draft contract = orderWith({}, "CONTRACT");
  refused = PrepareOrderServicePositions(contract);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "service positions require an Order");
}

// A copy of the legacy workspace with ORDERS and OR_LINES open for entry,
// the stored-basis statements declared and the engine over it.
class ServiceBasisWorkspace : public NativesTest {
 protected:
  void SetUp() override { openOrders(); }

  void openOrders() {
    legacy::Register();
    auto built = ZareridDefinition(copy_.path(), {.Currency = "$"}, true, false);
    ASSERT_TRUE(built) << built.error().message();
    ws_ = std::move(*built);
    dictionary_ = dictionaryOf(ws_.Definition);
    // The exposure has to change before reopen, because both the store and the engine are built
    // from this dictionary.
    for (auto& entity : dictionary_.entities) {
      if (entity.name == "ORDERS" || entity.name == "OR_LINES") entity.exposure = "crud";
    }
    reopen();
  }
  // Drops the engine, the transaction and the database, then builds them again over the same
  // files. Work not committed beforehand is rolled back. On the first call from openOrders there
  // is nothing of its own making to drop.
  void reopen() {
    engine_.reset();
    if (tx_) (void)tx_->Rollback();
    tx_.reset();
    if (db_) {
      ASSERT_TRUE(db_->Close());
    }
    db_.reset();
    // The statement test.annotate is declared in this list and given its native in the driver
    // under the same name. Assigning by key lets a second reopen replace the entry instead of
    // adding another.
    std::vector<store::Statement> statements = ServiceBasisStatements();
    statements.push_back(writes("test.annotate"));
    ws_.Driver.Statements.Writes["test.annotate"] =
        [](const Context&, store::zarerid::Writer& writer,
           const std::vector<value::Value>& args) -> tessaly::Result<std::int64_t> {
      TY_TRY(writer.Annotate(args[0].String(), args[1].String(), args[2].String()));
      return 1;
    };
    auto db = openWorkspace(ws_.Driver, copy_.path(), dictionary_, statements);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    auto engine =
        tessaly::engine::New(db_.get(), dictionary_, std::make_shared<FileRights>(), &clock_);
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
    begin();
  }
  void TearDown() override {
    // Comes before the base class's TearDown, since the engine was made from a plain pointer to
    // the database and, as a member, would otherwise be destroyed after it.
    engine_.reset();
    NativesTest::TearDown();
  }

  // Writes the order through the engine, numbered and chained, outside the
  // test's transaction; gives its identity.
  record::ID save(record::Draft& draft) {
    EXPECT_TRUE(PrepareOrderServicePositions(draft));
    // The legacy chain ties each line to its order's number.
    for (record::Line& line : *draft.Lines->at("order_services")) {
      line.Values->insert_or_assign("LINE_OF", draft.Values->at("WORK_ORDER"));
    }
    (void)tx_->Rollback();
    // What the test left uncommitted is gone from here on. The order is saved apart from the
    // transaction begun afterwards, so a later rollback() does not undo it.
    tx_.reset();
    auto id = engine_->Save(Context::Background(), kMary, &draft);
    // A fresh transaction is opened before the result is checked, so tx_ can be used even after a
    // failed save.
    begin();
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : record::ID{};
  }
  // Stores the bases of `draft` written as `order` in a unit over the
  // test's transaction; gives the rights asked.
  std::vector<std::string> storeBases(const record::Draft& draft, const record::ID& order,
                                      std::string* error = nullptr) {
    // Nothing is committed here: the caller decides with commit() or rollback(). With `error`
    // given, a failure is handed back for comparison and the text is empty on success; without it,
    // a failure fails the test.
    GrantingUnit unit(*tx_);
    auto stored = WriteOrderServiceBases(Context::Background(), unit, draft, order);
    if (error != nullptr) {
      *error = stored ? "" : stored.error().message();
    } else {
      EXPECT_TRUE(stored) << stored.error().message();
    }
    return unit.asked;
  }
  // The bases of the stored order's lines as the form prepares them.
  std::vector<orders::Basis> preparedBases(const record::ID& order) {
    record::Draft draft = storedOrderDraft(*tx_, *order.front().Integer());
    auto prepared = PrepareOrderServiceBases(Context::Background(), *tx_, draft);
    EXPECT_TRUE(prepared) << prepared.error().message();
    std::vector<orders::Basis> out;
    for (const record::Line& line : *draft.Lines->at("order_services")) {
      auto basis = serviceRowBasis(line);
      EXPECT_TRUE(basis) << basis.error().message();
      out.push_back(basis.value_or(orders::Basis{}));
    }
    return out;
  }
  std::vector<std::int64_t> lineIDs(const record::ID& order) {
    record::Draft draft = storedOrderDraft(*tx_, *order.front().Integer());
    std::vector<std::int64_t> out;
    for (const record::Line& line : *draft.Lines->at("order_services")) {
      out.push_back(*line.Base->ID->front().Integer());
    }
    return out;
  }

  tessaly::dict::Dictionary dictionary_;
  // Declared before engine_, which is given its address: members are destroyed in reverse order,
  // so the clock outlives the engine.
  StillClock clock_{tessaly::Instant{}};
  std::unique_ptr<tessaly::engine::Engine> engine_;
};

TEST_F(ServiceBasisWorkspace, StoredBasesSurviveTheWorkspaceClosing) {
  // The rate is an exact fraction: 100.00 for 3.00 units is 100/3, which no finite decimal could
  // hold. The ampersand in the name has to survive storing as well.
  const orders::Basis tile{.Rate = "100/3", .Seconds = "0", .Name = "TILE & GROUT"};
  record::Draft draft = orderWith({withBasis(serviceLine("RUG", 100, 2500, "00:15:00"), kRug),
                                   withBasis(serviceLine("TILE", 300, 10000, ""), tile),
                                   serviceLine("SOFA", 300, 3000, "01:30:00")});
  draft.Values = record::ValueMap{{"WORK_ORDER", text("90001")}};
  // The third line is new to the form: it is inferred when the form is
  // prepared.
  ASSERT_TRUE(PrepareOrderServiceBases(Context::Background(), *tx_, draft));
  // Inferred from the line itself: 30.00 / 3.00 gives the rate 10, and 01:30:00 is 5400 seconds,
  // which over 3.00 units gives 1800.
  const orders::Basis sofa = serviceRowBasis((*draft.Lines->at("order_services"))[2]).value();
  EXPECT_EQ(sofa, (orders::Basis{.Rate = "10", .Seconds = "1800", .Name = "SOFA"}));

  const record::ID order = save(draft);
  // The draft was built without Base records, so its three lines count as new and ask for the
  // right to add.
  EXPECT_EQ(storeBases(draft, order),
            (std::vector<std::string>{"add OR_LINES", "add OR_LINES", "add OR_LINES"}));
  // The commit has to come before reopen, which rolls back an open transaction.
  commit();
  reopen();
  EXPECT_EQ(preparedBases(order), (std::vector<orders::Basis>{kRug, tile, sofa}));

  // Unchanged lines are not written again; a changed one is edited.
  record::Draft stored = storedOrderDraft(*tx_, *order.front().Integer());
  ASSERT_TRUE(PrepareOrderServiceBases(Context::Background(), *tx_, stored));
  auto& lines = *stored.Lines->at("order_services");
  lines[1] = withBasis(lines[1], {.Rate = "30", .Seconds = "0", .Name = "TILE"});
  lines.push_back(
      withBasis(serviceLine("MAT", 100, 500, ""), {.Rate = "5", .Seconds = "0", .Name = ""}));
  const record::ID again = save(stored);
  // Two rights for four lines: the changed stored line asks edit, the one without a Base asks add,
  // and the two unchanged ones ask nothing.
  EXPECT_EQ(storeBases(stored, again), (std::vector<std::string>{"edit OR_LINES", "add OR_LINES"}));
}

TEST_F(ServiceBasisWorkspace, EarlierReleaseBasesAndBrokenOnes) {
  record::Draft draft = orderWith({withBasis(serviceLine("RUG", 100, 2500, ""), kRug),
                                   withBasis(serviceLine("RUG", 100, 2500, ""), kRug)});
  draft.Values = record::ValueMap{{"WORK_ORDER", text("90002")}};
  const record::ID order = save(draft);
  const std::vector<std::int64_t> ids = lineIDs(order);
  ASSERT_EQ(ids.size(), 2u);
  // The earlier release wrote member names in its own case, escaped HTML
  // characters and members this program does not know.
  annotate("service_basis", std::to_string(ids[0]),
           R"({"Rate":"25","SECONDS":"900","Catalog_ID":12,"catalog_version":3,)"
           R"("Name":"\u0052UG","Comment":"old"})");
  // Well-formed JSON whose rate is 2049 digits long, so the refusal concerns the content and not
  // the syntax.
  annotate("service_basis", std::to_string(ids[1]),
           R"({"rate":")" + std::string(2049, '1') + R"(","seconds":"0","name":"RUG"})");
  auto first = readServiceBasis(Context::Background(), *tx_, {integer(ids[0])});
  ASSERT_TRUE(first) << first.error().message();
  // Equal to kRug although the text differs: member names match whatever their case, the escaped
  // first letter of the name decodes to R, and the extra Comment member is ignored.
  EXPECT_EQ(*first, kRug);
  auto broken = readServiceBasis(Context::Background(), *tx_, {integer(ids[1])});
  EXPECT_EQ(failure(broken), "invalid stored service pricing basis");
  EXPECT_EQ(failure(readServiceBasis(Context::Background(), *tx_, {integer(1), integer(2)})),
            "service identity must have one part");

  std::string error;
  // Writing compares the draft with what is stored, so an unreadable stored basis stops it instead
  // of being overwritten.
  storeBases(draft, order, &error);
  EXPECT_EQ(error, "invalid stored service pricing basis");

  // The first line's basis is equal by its members: only the second is
  // written, as the new line it is in this draft.
  annotate("service_basis", std::to_string(ids[1]), R"({"rate":"26","seconds":"900"})");
  EXPECT_EQ(storeBases(draft, order), (std::vector<std::string>{"add OR_LINES"}));
}

TEST_F(ServiceBasisWorkspace, RolledBackUnitLeavesNoBasis) {
  record::Draft draft = orderWith({withBasis(serviceLine("RUG", 100, 2500, ""), kRug)});
  draft.Values = record::ValueMap{{"WORK_ORDER", text("90003")}};
  const record::ID order = save(draft);
  storeBases(draft, order);
  // The engine saved the order on its own, so the rollback takes away the basis but leaves the
  // order and its line to be looked up.
  rollback();
  const std::int64_t line = lineIDs(order).front();
  auto stored = readServiceBasis(Context::Background(), *tx_, {integer(line)});
  ASSERT_TRUE(stored) << stored.error().message();
  // A missing basis is a successful read with an empty optional, unlike an unreadable one, which
  // is an error.
  EXPECT_FALSE(stored->has_value());

  // The saved lines must be the draft's.
  record::Draft other = orderWith({withBasis(serviceLine("RUG", 100, 2500, ""), kRug),
                                   withBasis(serviceLine("MAT", 100, 500, ""), kRug)});
  std::string error;
  storeBases(other, order, &error);
  EXPECT_EQ(error, "saved Order service count does not match its pricing bases");
  // The same draft with a two-part identity gives the identity error, so the shape of the key is
  // checked ahead of the line count.
  storeBases(other, {integer(1), integer(2)}, &error);
  EXPECT_EQ(error, "Order identity must have one part");
}

TEST_F(ServiceBasisWorkspace, PreparingChecksTheStoredOrderAndInfersContracts) {
  record::Draft draft = orderWith({withBasis(serviceLine("RUG", 100, 2500, ""), kRug)});
  draft.Values = record::ValueMap{{"WORK_ORDER", text("90004")}};
  const record::ID order = save(draft);
  // The draft is taken before the update, so what it knows of the order is out of date by the time
  // it is prepared.
  record::Draft opened = storedOrderDraft(*tx_, *order.front().Integer());
  update("ORDERS", *order.front().Integer(), {{"COMMENTS", text("moved")}});
  auto prepared = PrepareOrderServiceBases(Context::Background(), *tx_, opened);
  ASSERT_FALSE(prepared);
  const auto* conflict = prepared.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr) << prepared.error().message();
  // The refusal names who changed the order and when, as every conflict does.
  auto current = tx_->Get(Context::Background(), "ORDERS", order);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(conflict->ChangedBy, current->UpdatedBy);
  EXPECT_EQ(conflict->ChangedAt, current->UpdatedAt);

  // A Contract's stored lines are inferred; their identities are never
  // looked up.
  record::Line stored = serviceLine("RUG", 200, 5000, "01:00:00");
  stored.Base =
      record::Record{.Entity = "CO_LINES", .ID = record::ID{integer(999999)}, .Version = 1};
  record::Draft contract = orderWith({stored}, "CONTRACT");
  ASSERT_TRUE(PrepareOrderServiceBases(Context::Background(), *tx_, contract));
  // The line is 2.00 units for 50.00 in 01:00:00: 50.00 / 2.00 gives 25, and 3600 / 2.00 gives
  // 1800.
  EXPECT_EQ(serviceRowBasis((*contract.Lines->at("contract_services"))[0]).value(),
            (orders::Basis{.Rate = "25", .Seconds = "1800", .Name = "RUG"}));
  record::Draft customer = orderDraft("CUSTOMER");
  EXPECT_EQ(failed(PrepareOrderServiceBases(Context::Background(), *tx_, customer)),
            "service bases require an Order");
}

// The bases of a store without annotations: rows of QS_BASIS, answered by
// natives of the test.
tessaly::Result<std::vector<std::vector<value::Value>>> memoryBasis(
    const Context& ctx, store::Reader& reader, const std::vector<value::Value>& args) {
  // A line without a stored basis gives an empty list and not an error. The limit of 2 lets a
  // second row for the same LINE_ID reach the caller instead of hiding it.
  TY_ASSIGN_OR_RETURN(
      const store::Page page,
      reader.Select(
          ctx, {.Entity = "QS_BASIS",
                .Where = store::Filter{.All = true, .Conditions = {{"LINE_ID", "=", args.at(0)}}},
                .From = store::Position::First,
                .Limit = 2,
                .MaxExamined = 1000}));
  std::vector<std::vector<value::Value>> rows;
  for (const record::Record& row : page.Rows) rows.push_back({row.Values->at("BASIS")});
  return rows;
}

tessaly::Result<std::int64_t> saveMemoryBasis(const Context& ctx, store::Writer& writer,
                                              const std::vector<value::Value>& args) {
  TY_TRY(writer.Get(ctx, "OR_LINES", {args.at(0)}));
  TY_ASSIGN_OR_RETURN(
      const store::Page page,
      writer.Select(
          ctx, {.Entity = "QS_BASIS",
                .Where = store::Filter{.All = true, .Conditions = {{"LINE_ID", "=", args.at(0)}}},
                .From = store::Position::First,
                .Limit = 1,
                .MaxExamined = 1000}));
  // Insert or update by hand, keyed by LINE_ID: the first save of a line adds a row, a later one
  // replaces its BASIS. The update passes the version just read through the same writer.
  if (page.Rows.empty()) {
    TY_TRY(writer.Insert(ctx, "QS_BASIS", {{"LINE_ID", args[0]}, {"BASIS", args[1]}}));
  } else {
    const record::Record& row = page.Rows.front();
    TY_TRY(writer.Update(ctx, "QS_BASIS", *row.ID, row.Version, {{"BASIS", args[1]}}));
  }
  return 1;
}

TEST(ServiceBasisMemstore, ChangedAndNewBasesAreStoredAfterTheWrite) {
  const Context ctx = Context::Background();
  auto definition = DefinitionForModules({.Currency = "$"}, false);
  ASSERT_TRUE(definition) << definition.error().message();
  tessaly::dict::Dictionary dictionary = dictionaryOf(*definition);
  for (auto& entity : dictionary.entities) {
    if (entity.name == "ORDERS" || entity.name == "OR_LINES") entity.exposure = "crud";
  }
  // QS_BASIS is added for this test and has to be in the dictionary before Open, which receives
  // it.
  dictionary.entities.push_back(conversion::compositionStorageEntity(
      {.Name = "QS_BASIS", .Fields = {{"LINE_ID", "N", 10, 0}, {"BASIS", "C", 254, 0}}},
      "qs_basis"));
  auto driver =
      store::memstore::NewDriver({.queries = {{"qs.service_basis.read", memoryBasis}},
                                  .execs = {{"qs.service_basis.save", saveMemoryBasis}},
                                  .normalizers = {std::make_shared<const SearchUpper>()}});
  std::vector<store::Statement> statements = ServiceBasisStatements();
  // The driver above has natives for the read and save statements alone, so those whose names end
  // in .all are left undeclared.
  std::erase_if(statements, [](const store::Statement& s) { return s.Name.ends_with(".all"); });
  auto db = driver->Open(ctx, {}, dictionary, statements);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Migrator().Apply(ctx, {}));
  StillClock clock{tessaly::Instant{}};
  auto engine = tessaly::engine::New(db->get(), dictionary, std::make_shared<FileRights>(), &clock);
  ASSERT_TRUE(engine) << engine.error().message();

  // The memory store counts every row it looks at against the examined-row
  // limit, the key's range included: an order of one line is all that the
  // key-only read of the saved lines may find there.
  record::Draft draft = orderWith({withBasis(serviceLine("RUG", 100, 2500, ""), kRug)});
  draft.Values = record::ValueMap{{"WORK_ORDER", text("90005")}};
  ASSERT_TRUE(PrepareOrderServicePositions(draft));
  auto order = (*engine)->Save(ctx, kMary, &draft);
  ASSERT_TRUE(order) << order.error().message();

  // Runs one unit in a transaction of its own and ends it as `commit` says. The lambda shares its
  // name with the namespace alias, which works because a name in front of :: is looked up without
  // regard to variables.
  auto store = [&](const record::Draft& written, bool commit) {
    auto tx = (*db)->Begin(ctx, store::TxMode::Write, {.Actor = "MARY"});
    EXPECT_TRUE(tx) << tx.error().message();
    GrantingUnit unit(**tx);
    auto stored = WriteOrderServiceBases(ctx, unit, written, *order);
    EXPECT_TRUE(stored) << stored.error().message();
    EXPECT_TRUE(commit ? (*tx)->Commit() : (*tx)->Rollback());
    return unit.asked;
  };
  // Stored and then rolled back, so the next call finds no basis and asks for the same right
  // again.
  EXPECT_EQ(store(draft, false), (std::vector<std::string>{"add OR_LINES"}));
  EXPECT_EQ(store(draft, true), (std::vector<std::string>{"add OR_LINES"}))
      << "the rolled-back unit stored nothing";

  auto tx = (*db)->Begin(ctx, store::TxMode::Write, {.Actor = "MARY"});
  ASSERT_TRUE(tx) << tx.error().message();
  record::Draft stored = storedOrderDraft(**tx, *order->front().Integer());
  ASSERT_TRUE(PrepareOrderServiceBases(ctx, **tx, stored));
  // This transaction serves to read the draft and ends before the lambda begins another on the
  // same database.
  ASSERT_TRUE((*tx)->Rollback());
  auto& lines = *stored.Lines->at("order_services");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(serviceRowBasis(lines[0]).value(), kRug);
  EXPECT_TRUE(store(stored, false).empty()) << "an unchanged basis is not written again";
  lines[0] = withBasis(lines[0], {.Rate = "4", .Seconds = "0", .Name = "RUG"});
  ASSERT_TRUE(PrepareOrderServicePositions(stored));
  ASSERT_TRUE((*engine)->Save(ctx, kMary, &stored));
  // The line now comes from the store and has a Base, so its changed basis asks edit where the
  // first write asked add.
  EXPECT_EQ(store(stored, true), (std::vector<std::string>{"edit OR_LINES"}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
