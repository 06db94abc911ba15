/*
 * Builds dialog runtimes over one declared dialog and checks what they refuse, what their draft
 * holds and which hooks they call. The fixture's constructor declares the dialog and registers a
 * behaviour lookup before SetUp stores a customer for the lookup field. Most tests then go through
 * open(), which returns a Runtime and its Draft, or through begin() and step(), which share
 * runtime_, so begin() has to come first. Tests that need hooks call custom() before begin().
 * Declarations and contracts that the fixture's dialog cannot express go straight to
 * Peer::temporaryRuntime.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/entry/testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Dec;
using enginetest::Failure;
using enginetest::FieldEntryFake;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using entry::testing::IssueOf;
using entry::testing::NextWith;
using entry::testing::ValueText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The width is 8 for text and 0 for the other kinds, so QTY made with value::Integer has width 0.
// The word in blank picks the starting value: a text field with "empty" starts as an empty text, a
// field with "null" starts as a null.
dict::Field dialogField(std::string name, value::Kind kind, std::string blank) {
  return dict::Field{.name = std::move(name),
                     .label = "Label",
                     .type = kind,
                     .width = kind == value::Text ? 8 : 0,
                     .blank = std::move(blank)};
}

// The dialog "order": NAME (required text, label "Name"), CODE (a
// COMBOBOX of the items A and B), CUST (text looked up in CUSTOMER, null when blank),
// QTY (integer, null when blank) and PRICE (decimal of scale 2, null when
// blank). Its behaviour is behavior_, asked at each use; the customer C1
// is stored.
class DialogsTest : public enginetest::EngineTest {
 protected:
  // The order of the push_back calls is the declared order of the fields, which the tests rely on
  // twice: Fields() is compared in this order, and CustomFieldEntryGetsHandlersSessionAndReader
  // reaches QTY as fields[3]. A new field belongs at the end. Each fields.back() line changes the
  // field pushed just before it.
  DialogsTest() {
    dict::Dialog order{.name = "order", .title = "Order"};
    order.fields.push_back(dialogField("NAME", value::Text, "empty"));
    order.fields.back().label = "Name";
    order.fields.back().required = true;
    order.fields.push_back(dialogField("CODE", value::Text, "empty"));
    order.fields.back().items = {{.value = "A", .label = "a"}, {.value = "B", .label = "b"}};
    order.fields.back().picture = "@K COMBOBOX";
    order.fields.push_back(dialogField("CUST", value::Text, "null"));
    order.fields.back().lookup = dict::Lookup{
        .entity = "CUSTOMER", .columns = {{.field = "CUSTNO", .key = "BYNO"}}, .returns = "CUSTNO"};
    order.fields.push_back(dialogField("QTY", value::Integer, "null"));
    order.fields.push_back(dialogField("PRICE", value::Decimal, "null"));
    order.fields.back().scale = 2;
    // The builder gets a copy here, so later changes have to be made in builder_.dictionary and
    // not in order.
    builder_.dictionary.dialogs.push_back(order);
    // The lambda holds this and reads behavior_ when it is called, so custom() can change the
    // behaviour after the engine was built. For another name, or while behavior_ is null, it
    // returns null and the dialog has no hooks.
    builder_.options.push_back(WithDialogs(
        [this](std::string_view name) { return name == "order" ? behavior_ : nullptr; }));
    // With every right granted, a refusal in these tests comes from the dialog's own checks or
    // from a guard the test passes itself.
    rights().Allow(Any, Any, Any, Any);
  }

  // The base SetUp has to run first, since bed_ is used right after it. The row C1 is what makes
  // CUST accept "C1" and refuse "ZZ".
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  }

  // The engine is always handed a non-null pointer here. The case of a null reference is therefore
  // tested by calling DialogRuntime directly.
  Result<entry::DialogEntry> open(const work::DialogRef& ref) {
    return engine().DialogRuntime(ctx_, session_, &ref);
  }

  // The dialog with only `gets`, begun.
  entry::State begin(std::vector<work::GET> gets) {
    // gets is wrapped in a present GetList, so the dialog has just these fields; an absent list
    // would give it all the declared ones.
    Result<entry::DialogEntry> built = open({.Name = "order", .GetList = std::move(gets)});
    EXPECT_TRUE(built) << built.error().message();
    if (!built) return {};
    // built ends with this function, so the runtime is kept in the fixture for step() to use.
    runtime_ = built->Runtime;
    Result<entry::State> state = runtime_->Begin(ctx_, *built->Draft, "order");
    EXPECT_TRUE(state) << state.error().message();
    // A failure to build or begin is recorded by EXPECT and an empty state is returned, so the
    // caller goes on to its own checks without reading a missing result.
    return state.value_or(entry::State{});
  }

  // Needs the runtime_ that begin() set. When the step fails, the failure is recorded and the
  // state passed in is returned, so a chain of steps can go on.
  entry::State step(const entry::State& state, const entry::Intent& intent) {
    Result<entry::State> next = runtime_->Step(ctx_, state, intent);
    EXPECT_TRUE(next) << next.error().message();
    return next.value_or(state);
  }

  // A behaviour of `field_entry` and accept_.
  void custom(std::shared_ptr<FieldEntryFake> field_entry) {
    // A new override object replaces the whole behaviour each time. It shares accept_ with the
    // fixture, which is how a test can read the accepted drafts from accept_->Calls() afterwards.
    auto overrides = std::make_shared<app::EntityOverrides>();
    overrides->FieldEntry = std::move(field_entry);
    overrides->DialogAccept = accept_;
    behavior_ = overrides;
  }

  // Null until custom() is called, which leaves the dialog with its plain behaviour.
  std::shared_ptr<const app::Hook> behavior_;
  std::shared_ptr<enginetest::DialogAcceptFake> accept_ =
      std::make_shared<enginetest::DialogAcceptFake>();
  // The ID becomes the Owner of the drafts built for this session, which is why the tests compare
  // owners with "s1".
  const app::Session session_{.ID = "s1", .Principal = ann_};
  // Set by begin() and read by step(); null before the first begin().
  std::shared_ptr<const entry::Runtime> runtime_;
};

// "NAME=text" per value, "NAME=null" for a null.
std::vector<std::string> shown(const std::optional<record::ValueMap>& values) {
  // An absent map and an empty one both give an empty list. The entries come out in the map's
  // order, by name and not by declaration, so expected lists start with CODE and not with NAME. An
  // empty text shows as "CODE=", which keeps it apart from "CODE=null".
  std::vector<std::string> out;
  for (const auto& [name, v] : values.value_or(record::ValueMap{})) {
    out.push_back(name + "=" + (v.IsNull() ? "null" : v.String()));
  }
  return out;
}

// Keeps the order of the fields, so a comparison with ElementsAre also checks the order in which
// they are entered.
std::vector<std::string> names(const std::vector<entry::Field>& fields) {
  std::vector<std::string> out;
  for (const entry::Field& field : fields) out.push_back(field.Name);
  return out;
}

// Without a GetList the dialog has all its fields in declared order. With one it has the named
// fields in the order of the list, here QTY before NAME, and the draft holds values for these two
// alone.
TEST_F(DialogsTest, BuildsTemporaryDraftOfGets) {
  Result<entry::DialogEntry> all = open({.Name = "order"});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_THAT(names(all->Runtime->Fields()), ElementsAre("NAME", "CODE", "CUST", "QTY", "PRICE"));
  EXPECT_THAT(shown(all->Draft->Values),
              ElementsAre("CODE=", "CUST=null", "NAME=", "PRICE=null", "QTY=null"));

  // NAME is required, yet an initial null of its kind is accepted: the requirement is checked at
  // commit, not when the draft is built. The working value memo is no field of the dialog and is
  // still taken, because Working is kept apart from Values.
  Result<entry::DialogEntry> some =
      open({.Working = record::ValueMap{{"memo", Int(7)}},
            .Name = "order",
            .Initial = record::ValueMap{{"QTY", Int(3)}, {"NAME", value::Null(value::Text)}},
            .GetList = std::vector<work::GET>{{.Name = "QTY"}, {.Name = "NAME", .Label = "Who"}}});
  ASSERT_TRUE(some) << some.error().message();
  EXPECT_THAT(names(some->Runtime->Fields()), ElementsAre("QTY", "NAME"));
  const record::Draft& draft = *some->Draft;
  EXPECT_TRUE(record::IsTemporary(draft));
  EXPECT_EQ(draft.Entity, "order");
  EXPECT_EQ(draft.Owner, "s1");
  // A temporary draft stands for no stored record, so it has no Base and its revision is 0.
  EXPECT_FALSE(draft.Base);
  EXPECT_EQ(draft.Revision, 0);
  EXPECT_THAT(shown(draft.Values), ElementsAre("NAME=null", "QTY=3"));
  EXPECT_THAT(shown(draft.Working), ElementsAre("memo=7"));
  // The label "Who" given in the GET above stays with that reference; the declared field still
  // answers "Name". An unknown field and an unknown dialog both give an empty result.
  EXPECT_EQ(engine().DialogField("order", "NAME")->label, "Name");
  EXPECT_FALSE(engine().DialogField("order", "NOPE"));
  EXPECT_FALSE(engine().DialogField("nowhere", "NAME"));
}

TEST_F(DialogsTest, RefusesReferences) {
  struct Case {
    const char* name;
    work::DialogRef ref;
    const char* want;
  };
  using Gets = std::vector<work::GET>;
  // An absent GetList means all fields, but a present, empty one is refused since nothing could be
  // entered. Initial values are checked against the fields chosen and not the fields declared: QTY
  // belongs to the dialog, yet it is refused when the GETs name only NAME. The kind has to match
  // too, so the decimal 1.5 is no initial value for the text NAME.
  const Case cases[] = {
      {"undeclared",
       {.Name = "nowhere"},
       "store: unknown entity, field, statement or sequence: undeclared GetBox"},
      {"repeated GET",
       {.Name = "order", .GetList = Gets{{.Name = "NAME"}, {.Name = "NAME"}}},
       "engine: invalid input: unknown or repeated GET \"NAME\""},
      {"unknown GET",
       {.Name = "order", .GetList = Gets{{.Name = "NOPE"}}},
       "engine: invalid input: unknown or repeated GET \"NOPE\""},
      {"empty GET list",
       {.Name = "order", .GetList = Gets{}},
       "entry: invalid transition: fields and parser required"},
      {"initial outside the GETs",
       {.Name = "order",
        .Initial = record::ValueMap{{"QTY", Int(1)}},
        .GetList = Gets{{.Name = "NAME"}}},
       "engine: invalid input: invalid GetBox initial field QTY"},
      {"initial of another kind",
       {.Name = "order", .Initial = record::ValueMap{{"NAME", Dec(15, 1)}}},
       "engine: invalid input: invalid GetBox initial field NAME"},
      {"initial for no field",
       {.Name = "order", .Initial = record::ValueMap{{"NOPE", Int(1)}}},
       "engine: invalid input: invalid GetBox initial field NOPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<entry::DialogEntry> built = open(c.ref);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.want);
  }
  // open() cannot pass a null reference, so the engine is called directly.
  Result<entry::DialogEntry> none = engine().DialogRuntime(ctx_, session_, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "engine: invalid input: missing dialog");
}

// Calls temporaryRuntime through Peer, so a dialog that is not in the dictionary can be tried with
// a chosen contract and runtime kind.
TEST_F(DialogsTest, RefusesDeclarationsItCannotEnter) {
  const app::EntityContract plain = app::ResolveEntity(nullptr);
  // The override sets AbortControl to the very value the plain contract has. The plain contract
  // passes with the same dialog, so the refusal depends on the hook having been supplied and not
  // on what it does.
  auto abort_only = std::make_shared<app::EntityOverrides>();
  abort_only->AbortControl = app::ResolveEntity(nullptr).AbortControl;
  const app::EntityContract aborting = app::ResolveEntity(abort_only);
  const app::EntityContract entering = app::ResolveEntity(std::make_shared<FieldEntryFake>());

  dict::Dialog dated{.name = "dated"};
  dated.fields.push_back(dialogField("ON", value::Date, "empty"));
  dict::Dialog bound{.name = "bound"};
  bound.fields.push_back(dialogField("X", value::Text, "empty"));
  bound.fields.back().entry = dict::EntryBinding{.when = "check"};
  // Same dialog as bound, with a binding that is present but names no handler. It passes without
  // field entry behaviour, so a named handler is what calls for that behaviour.
  dict::Dialog unbound = bound;
  unbound.fields.back().entry = dict::EntryBinding{};

  using Kind = Peer::runtimeKind;
  struct Case {
    const char* name;
    const dict::Dialog& spec;
    const app::EntityContract& contract;
    Kind kind;
    const char* want;
  };
  // An empty want means that the runtime is built. The last two cases differ only in their kind:
  // cancellation hooks are refused for a dialog and accepted for a draft runtime.
  const Case cases[] = {
      {"date without a null blank", dated, plain, Kind::dialog,
       "date has no empty value; leave it blank only if it may be null"},
      {"bindings without field entry", bound, plain, Kind::dialog,
       "engine: dialog bound.X has entry bindings without behavior"},
      {"bindings with field entry", bound, entering, Kind::dialog, ""},
      {"empty bindings", unbound, plain, Kind::dialog, ""},
      {"cancellation hooks", unbound, aborting, Kind::dialog,
       "engine: invalid input: stored-record cancellation/locator hooks do not belong to GetBox"},
      {"cancellation hooks of a draft runtime", unbound, aborting, Kind::draft, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<entry::DialogEntry> built =
        Peer::temporaryRuntime(engine(), ctx_, session_, c.spec, {}, c.contract, c.kind);
    EXPECT_EQ(Failure(built), c.want);
  }
}

// Begin checks the draft it is given against the one the runtime was built for. Identity, the set
// of fields and the kind of each value are separate checks with their own messages.
TEST_F(DialogsTest, KeepsDraftToItsFields) {
  Result<entry::DialogEntry> built = open({.Name = "order"});
  ASSERT_TRUE(built) << built.error().message();
  struct Case {
    const char* name;
    std::function<void(record::Draft&)> change;
    const char* want;
  };
  // The trip through JSON drops the temporary mark, so a draft read back counts as a changed
  // identity. A projection in Virtual is refused in the same way. EXTRA makes six values of five
  // and fails on the set of fields, while Text("3") in QTY keeps the set and fails on the kind.
  const Case cases[] = {
      {"another owner", [](record::Draft& d) { d.Owner = "s2"; },
       "engine: invalid input: GetBox changed its temporary identity"},
      {"not temporary", [](record::Draft& d) { d = *record::Draft::FromJSON(*d.ToJSON()); },
       "engine: invalid input: GetBox changed its temporary identity"},
      {"a projection",
       [](record::Draft& d) {
         d.Virtual = record::ValueMap{{"V", Int(1)}};
       },
       "engine: invalid input: GetBox changed its temporary identity"},
      {"one value more", [](record::Draft& d) { (*d.Values)["EXTRA"] = Int(1); },
       "engine: invalid input: GetBox fields changed"},
      {"a value of another kind", [](record::Draft& d) { (*d.Values)["QTY"] = Text("3"); },
       "engine: invalid input: invalid GetBox field QTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own clone, so built->Draft stays valid for the cases after it.
    record::Draft changed = record::CloneDraft(*built->Draft);
    c.change(changed);
    Result<entry::State> state = built->Runtime->Begin(ctx_, changed, "order");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), c.want);
  }

  const dict::Dialog& spec = *Peer::dialogs(engine()).at("order");
  // The last argument is a guard that always refuses. The runtime is still built, and the refusal
  // appears at Begin, which returns the guard's error as it is.
  Result<entry::DialogEntry> guarded = Peer::temporaryRuntime(
      engine(), ctx_, session_, spec, {}, app::ResolveEntity(nullptr), Peer::runtimeKind::draft,
      [](const Context&) -> Status { return std::unexpected(Error(ErrDenied)); });
  ASSERT_TRUE(guarded) << guarded.error().message();
  Result<entry::State> state = guarded->Runtime->Begin(ctx_, *guarded->Draft, "order");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "engine: not allowed");
}

// Each case begins a dialog of a single field, so leaving that field also commits the dialog and
// Done shows whether the commit passed.
TEST_F(DialogsTest, CommitChecksValueLeftInField) {
  struct Case {
    const char* name;
    const char* field;
    const char* typed;
    const char* issue;
  };
  // Typing nothing into CUST gives a null, because its blank is "null", and a null passes although
  // no customer matches it. "ZZ" is a well-formed text and fails only because CUSTOMER has no such
  // row.
  const Case cases[] = {
      {"not in the Help list", "CUST", "ZZ", "is not in the available Help list"},
      {"in the Help list", "CUST", "C1", "<none>"},
      {"null lookup value", "CUST", "", "<none>"},
      {"listed item", "CODE", "B", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry::State state = begin({{.Name = c.field}});
    state = step(state, NextWith(c.typed));
    EXPECT_EQ(IssueOf(state, c.field), c.issue);
    EXPECT_EQ(state.Done, std::string(c.issue) == "<none>");
  }
}

// Valid may replace the value after the typed text was accepted, so commit has to check the
// replacement by the rules of the field again.
TEST_F(DialogsTest, CommitReparsesWhatValidLeaves) {
  auto field_entry = std::make_shared<FieldEntryFake>();
  record::ValueMap patch;
  // patch is captured by reference, so a case sets what the next Valid call returns without a new
  // hook for each case.
  field_entry->valid = [&patch](record::Draft&, const entry::Eval&) -> Result<entry::Result> {
    return entry::Result{.Accept = true, .Patch = patch};
  };
  custom(field_entry);
  struct Case {
    const char* name;
    const char* field;
    const char* typed;
    value::Value patched;
    const char* issue;
    const char* kept;
  };
  // The text typed for NAME and CODE would pass by itself, so the issue comes from the patched
  // value. Dec(15, 1) is 1.5, and parsing it again at PRICE's scale of 2 turns it into 1.50.
  const Case cases[] = {
      {"required left null", "NAME", "x", value::Null(value::Text), "is required", "null"},
      {"outside the items", "CODE", "A", Text("Z"), "choose a listed value", "Z"},
      {"parsed again", "PRICE", "", Dec(15, 1), "<none>", "1.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    patch = {{c.field, c.patched}};
    entry::State state = begin({{.Name = c.field}});
    state = step(state, NextWith(c.typed));
    EXPECT_EQ(IssueOf(state, c.field), c.issue);
    // A refused value stays in the draft: after the issue CODE still holds "Z" and not the "A"
    // that was typed.
    EXPECT_THAT(shown(state.Draft->Values), ElementsAre(std::string(c.field) + "=" + c.kept));
  }
}

TEST_F(DialogsTest, CustomFieldEntryGetsHandlersSessionAndReader) {
  // fields[3] is QTY. The binding is part of the dictionary, so the engine has to be rebuilt to
  // see it; the behaviour set by custom() is looked up at use and needs no rebuild.
  builder_.dictionary.dialogs.back().fields[3].entry =
      dict::EntryBinding{.when = "arrive", .valid = "leave"};
  Rebuild();
  auto field_entry = std::make_shared<FieldEntryFake>();
  field_entry->pictures = {{"QTY", "999"}};
  custom(field_entry);

  entry::State state = begin({{.Name = "QTY"}});
  EXPECT_EQ(state.Picture, "999");
  state = step(state, NextWith("12"));
  EXPECT_TRUE(state.Ready);
  EXPECT_EQ(ValueText(state, "QTY"), "12");

  std::vector<FieldEntryFake::Call> prepare = field_entry->CallsOf("Prepare");
  std::vector<FieldEntryFake::Call> when = field_entry->CallsOf("When");
  std::vector<FieldEntryFake::Call> valid = field_entry->CallsOf("Valid");
  // The counts are asserted because the first element of each list is read below.
  ASSERT_EQ(prepare.size(), 1u);
  ASSERT_EQ(when.size(), 1u);
  ASSERT_EQ(valid.size(), 1u);
  // Prepare gets the handler name of the when binding, as When does; Valid gets the one of the
  // valid binding.
  EXPECT_EQ(prepare[0].eval.Handler, "arrive");
  EXPECT_EQ(when[0].eval.Handler, "arrive");
  EXPECT_EQ(valid[0].eval.Handler, "leave");
  // The null check comes first because two null pointers would also compare equal below. The
  // reader has to be the same object as the session's Tables.
  EXPECT_NE(prepare[0].reader, nullptr);
  EXPECT_EQ(prepare[0].reader, prepare[0].session.Tables.get());
  EXPECT_NE(when[0].session.Tables, nullptr);
  EXPECT_EQ(valid[0].session.ID, "s1");

  // The accept hook runs once for the commit and sees the parsed integer, not the draft as it was
  // begun.
  std::vector<record::Draft> accepted = accept_->Calls();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_THAT(shown(accepted[0].Values), ElementsAre("QTY=12"));
}

// A Valid hook can answer with a question that is itself a dialog. The hook gives only a
// reference, and the engine builds the nested runtime and draft and leaves the outer state
// pending.
TEST_F(DialogsTest, OpensNestedDialog) {
  auto field_entry = std::make_shared<FieldEntryFake>();
  field_entry->valid = [](record::Draft&, const entry::Eval&) -> Result<entry::Result> {
    work::Decision question{
        .ID = "more",
        .Dialog =
            work::DialogRef{.Name = "order", .GetList = std::vector<work::GET>{{.Name = "QTY"}}}};
    return entry::Result{.Accept = true, .Decision = question};
  };
  custom(field_entry);
  entry::State state = begin({{.Name = "NAME"}});
  state = step(state, NextWith("x"));
  ASSERT_TRUE(state.Pending);
  ASSERT_NE(state.Pending->Dialog, nullptr);
  EXPECT_THAT(names(state.Pending->DialogFields()), ElementsAre("QTY"));
  // The nested draft starts from its own blanks: the "x" typed into NAME outside is not carried
  // over, although both use the dialog "order". Its owner is the same session.
  EXPECT_THAT(shown(state.Pending->Dialog->Draft->Values), ElementsAre("QTY=null"));
  EXPECT_EQ(state.Pending->Dialog->Draft->Owner, "s1");
}

}  // namespace
}  // namespace tessaly::engine
