// A fixture for the tests of ordered entry over loopback: it keeps the last
// entry response and builds each action on it, as the shell does.
#ifndef TESSALY_WEB_ENTRY_TESTING_H_
#define TESSALY_WEB_ENTRY_TESTING_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web::webtest {

inline value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }
inline value::Value Int(std::int64_t n) { return value::NewInteger(n); }

class EntryTest : public ServedTest {
 protected:
  using json = nlohmann::json;

  // ORDER's fields are bound to entry handlers: it is entered with the
  // behaviour `hooks_`, whose field entry is `fields_`.
  void SetUp() override {
    ServedTest::SetUp();
    prepare();
  }

  // Serves a fresh bed built with `options` in place of the fixture's.
  void serve(BedOptions options) {
    client_.reset();
    bed_.reset();
    bed_ = Bed::Build(std::move(options)).value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<Client>(bed_->Connect().value());
    prepare();
  }

  // The answer's JSON; fails the test unless the status is 200.
  json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("200 ")) << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
  std::string fresh(const std::string& entity) {
    return ok(post("/api/new/" + entity, ""))["draft"];
  }
  std::string open(const std::string& entity, const std::string& id) {
    return ok(post("/api/open/" + entity, R"({"id":)" + id + "}"))["draft"];
  }
  // Stores order `no` of customer C1 with lines of the items given,
  // numbered from 1.
  void order(const std::string& no, const std::vector<std::string>& items = {}) {
    ASSERT_TRUE(bed_->engine.Insert(
        "ORDER", {{"ORDNO", Text(no)}, {"CUSTNO", Text("C1")}, {"PRIORITY", Int(2)}}));
    std::int64_t line = 0;
    for (const std::string& item : items) {
      ASSERT_TRUE(bed_->engine.Insert(
          "LINE", {{"ORDNO", Text(no)}, {"LINENO", Int(++line)}, {"ITEM", Text(item)}}));
    }
  }

  // Order A1 with rows of the items given, in entry on `form` with the
  // parent on its collection field.
  std::string atRows(const std::vector<std::string>& items, const std::string& form = "main") {
    order("A1", items);
    const std::string d = open("ORDER", R"(["A1"])");
    EXPECT_TRUE(begin(d, form).starts_with("200 ")) << form;
    if (last_["entry"]["active"] != "$lines.ORDER_LINES") {
      EXPECT_TRUE(
          act(d, {{"action", "jump"}, {"field", "$lines.ORDER_LINES"}}).starts_with("200 "));
    }
    return d;
  }

  // A success of any entry route becomes `last_`.
  std::string keep(std::string got) {
    if (got.starts_with("200 ")) {
      last_ = json::parse(got.substr(4));
      raw_ = got.substr(4);
    }
    return got;
  }
  std::string begin(const std::string& draft, const std::string& form = "main") {
    return keep(post("/api/entry/" + draft + "/begin",
                     fmt::format(R"({{"form":"{}","revision":{}}})", form,
                                 last_.is_object() && last_["draft"]["draft"] == draft
                                     ? last_["draft"]["revision"].get<std::int64_t>()
                                     : 0)));
  }
  // One action built on `last_`.
  std::string act(const std::string& draft, json body) {
    body["revision"] = last_["draft"]["revision"];
    body["serial"] = last_["entry"]["serial"];
    return keep(post("/api/entry/" + draft, body.dump()));
  }
  // A row begin ("begin") or removal ("remove") built on `last_`.
  std::string row(const std::string& draft, const std::string& route, json body) {
    body["revision"] = last_["draft"]["revision"];
    body["serial"] = last_["entry"]["serial"];
    // The text of the active field: the open card's, if there is one.
    const json& active = last_.contains("line") ? last_["line"]["entry"] : last_["entry"];
    if (!body.contains("text")) body["text"] = active["buffer"];
    if (last_.contains("line")) body["line_revision"] = last_["line"]["draft"]["revision"];
    return keep(post(routes_ + draft + "/line/" + route, body.dump()));
  }
  // A step of the open row built on `last_`.
  std::string rowStep(const std::string& draft, json body) {
    body["revision"] = last_["draft"]["revision"];
    body["serial"] = last_["entry"]["serial"];
    body["line_revision"] = last_["line"]["draft"]["revision"];
    return keep(post(routes_ + draft + "/line", body.dump()));
  }
  // Steps "next" until the active field is `field` (at most 40 steps).
  void nextTo(const std::string& draft, const std::string& field) {
    for (int i = 0; i < 40 && last_["entry"]["active"] != field; ++i) {
      ASSERT_TRUE(act(draft, {{"action", "next"}}).starts_with("200 ")) << last_["entry"]["active"];
    }
    ASSERT_EQ(last_["entry"]["active"], field);
  }

  void prepare() {
    hooks_->FieldEntry = fields_;
    bed_->SetBehavior("ORDER", hooks_);
    ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Ann")}}));
  }

  // Where row and rowStep send their requests: the held draft's line
  // routes under this prefix.
  std::string routes_ = "/api/entry/";
  json last_;
  // The text of `last_` as the server wrote it.
  std::string raw_;
  std::shared_ptr<engine::enginetest::FieldEntryFake> fields_ =
      std::make_shared<engine::enginetest::FieldEntryFake>();
  std::shared_ptr<app::EntityOverrides> hooks_ = std::make_shared<app::EntityOverrides>();
};

}  // namespace tessaly::web::webtest

#endif  // TESSALY_WEB_ENTRY_TESTING_H_
