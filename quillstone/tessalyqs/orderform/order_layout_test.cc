/*
 * Checks the presented layout as JSON, the declared form, the line counters and the details
 * summary. The expected counts and positions combine the embedded layout with the changes made in
 * code, so an edit to either can move them. serviceWindow supplies the real five-row window built
 * from the runtime catalog, while technicianColumns makes its columns by hand. Several checks
 * address rows and sections by index and so fix their order too.
 */
#include "quillstone/tessalyqs/orderform/order_layout.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_window.h"

namespace quillstone::tessalyqs {
namespace {

namespace scroll = tessaly::entry::scroll;
namespace value = tessaly::value;
using tessaly::record::Draft;
using tessaly::record::Line;
using tessaly::record::ValueMap;

const tessaly::Context kCtx = tessaly::Context::Background();

// Dereferences the result unchecked, so pass only literals that NewText accepts.
value::Value text(std::string_view s) { return *value::NewText(s); }

std::shared_ptr<const ServiceDetailWindow> serviceWindow() {
  // Built once, on first use, and shared by the tests that need it.
  static const std::shared_ptr<const ServiceDetailWindow> window = [] {
    auto catalog = schema::LoadRuntime();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this lambda returns a pointer.
    EXPECT_TRUE(catalog);
    auto made = NewServiceWindow(5, *catalog->Table("OR_LINES"));
    EXPECT_TRUE(made) << made.error().message();
    // A failed build gives a null pointer, which the callers dereference without a test of their
    // own.
    return made ? *made : nullptr;
  }();
  return window;
}

// The technician columns of the forms: two rows each.
std::vector<scroll::Column> technicianColumns() {
  std::vector<scroll::Column> out;
  // BONUS is among the sources so that the tests can see it being left out of rows and windows.
  for (const char* source : {"TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM", "BONUS"}) {
    out.push_back({.Source = source,
                   .GETs = {std::string(source) + "1", std::string(source) + "2"},
                   .Blank = text("")});
  }
  return out;
}

// The result points into `canvas`, which must outlive it. An unknown id gives nullptr.
const nlohmann::json* control(const nlohmann::json& canvas, std::string_view id) {
  for (const nlohmann::json& c : canvas.at("controls")) {
    if (c.at("id") == id) return &c;
  }
  return nullptr;
}

TEST(OrderLayoutTest, OnlyTheOrdersFormsHaveALayout) {
  tessaly::app::Session session;
  // Each case breaks the condition in its own way: a wrong entity with an order form, ORDERS with
  // a form that is not one, and an order form name under CONTRACT. The first entry spells out the
  // pair type and the others convert to it.
  for (const auto& [entity, form] : {std::pair<std::string, std::string>{"CUSTOMER",
                                                                         "order_closing"},
                                     {"ORDERS", "customers"},
                                     {"CONTRACT", "order_services"}}) {
    auto got = orderFormLayout(kCtx, session, entity, form);
    // Having no layout must still be a successful result, so the error is ruled out before the
    // optional is examined.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->has_value()) << entity << " " << form;
  }
}

TEST(OrderLayoutTest, TheClosingFormAsPresented) {
  tessaly::app::Session session;  // no tables: no active company
  auto got = orderFormLayout(kCtx, session, "ORDERS", "order_closing");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value());
  const nlohmann::json& map = **got;
  EXPECT_EQ(map.at("hidden_fields"), nlohmann::json::array({"COMPANY_ID"}));
  ASSERT_EQ(map.at("screens").size(), 2u);
  const nlohmann::json& job = map["screens"][0];
  const nlohmann::json& detail = map["screens"][1];
  // The counts include the controls appended in code: service-scroll and order-status on the first
  // screen, tech-scroll on the second.
  EXPECT_EQ(job.at("controls").size(), 123u);
  EXPECT_EQ(detail.at("controls").size(), 82u);
  for (const nlohmann::json& canvas : {job, detail}) {
    EXPECT_EQ(canvas.at("width"), 321);
    EXPECT_EQ(canvas.at("height"), 225);
    EXPECT_EQ(canvas.at("font_size"), 5.2);
    EXPECT_EQ(canvas.at("float"), true);
  }
  // One pass for each service slot. 164 is the fixed x that orderFormLayout assigns, and 87 is the
  // name width left after it takes off 8.
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const nlohmann::json* pricing = control(job, "pricing-" + std::to_string(k));
    ASSERT_NE(pricing, nullptr);
    EXPECT_EQ(pricing->at("bounds")[0], 164);
    EXPECT_EQ(pricing->at("target"), "PRICE" + std::to_string(k));
    EXPECT_EQ(pricing->at("action"), "item_options");
    const nlohmann::json* name = control(job, "field-I_NAME" + std::to_string(k));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->at("bounds")[2], 87);
  }
  // Collects ids over the whole screen, so a third desktop-only control fails the test just as a
  // missing one does. A control without the key counts as false.
  std::vector<std::string> desktop;
  for (const nlohmann::json& c : job.at("controls")) {
    if (c.value("desktop_only", false)) desktop.push_back(c.at("id"));
  }
  EXPECT_EQ(desktop, (std::vector<std::string>{"field-QS_LINE_NO", "field-QS_USED_LINES"}));
  EXPECT_EQ(control(job, "service-scroll")->at("window"), "services");
  EXPECT_EQ(control(job, "order-status")->at("field"), "QS_JOBSTATUS");
  EXPECT_EQ(control(detail, "tech-scroll")->at("window"), "technicians");
  EXPECT_EQ(control(detail, "tech-get-1-4")->at("field"), "TECH_COM1");
  // 38 is the width left after orderServicesGeometry has taken off 10.
  EXPECT_EQ(control(detail, "tech-get-2-4")->at("bounds")[2], 38);
  EXPECT_EQ(control(detail, "detail-receipt-status")->at("field"), "QS_DETAIL_RECE_STATUS");
  EXPECT_EQ(job.at("mobile").size(), 9u);
  EXPECT_EQ(detail.at("mobile").size(), 5u);
  // Indexes follow the push order in jobSections and detailSections: 4 is Services, 1 is Service
  // site, and 2 on the second screen is Technicians.
  EXPECT_EQ(job["mobile"][4].at("insert"), "insert_service");
  EXPECT_EQ(job["mobile"][1].at("tab_group"), "Addresses");
  EXPECT_EQ(detail["mobile"][2].at("show_empty"), true);
}

TEST(OrderLayoutTest, TheDeclaredFormFollowsItsWindows) {
  // Kept in a named variable because the cases hold a span over it and do not own the columns.
  const std::vector<scroll::Column> technicians = technicianColumns();
  struct Case {
    std::string name;
    std::span<const scroll::Column> technicians;
    std::size_t windows;
    // The index of the due date row: two fixed rows, plus two technician rows when the form has
    // them.
    std::size_t detail_before_due;
  } cases[] = {{"with technicians", technicians, 2, 4}, {"without", {}, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::dict::Form form = orderServicesForm(serviceWindow()->Columns(), c.technicians);
    EXPECT_EQ(form.name, "order_services");
    ASSERT_EQ(form.screens.size(), 2u);
    const auto& job = form.screens[0].regions.at(0).rows;
    // Four fixed rows, five service slots and three closing rows. The slots therefore start at
    // index 4 and the totals follow at 9.
    ASSERT_EQ(job.size(), 12u);
    EXPECT_EQ(job[4], (std::vector<std::string>{"AREA1", "ROOM_LEN1", "ROOM_WID1", "I_NAME1",
                                                "I_UNIT1", "QUANTITY1", "I_TIME1", "I_TAX1",
                                                "PRICE1"}));
    EXPECT_EQ(job[9], (std::vector<std::string>{"TIME_TOTAL", "TAX_TOTAL", "OTHER_TAX",
                                                "BASE_PRICE"}));
    const auto& detail = form.screens[1].regions.at(0).rows;
    // Behind the technician rows come the due date row, the receipt number row and thirteen
    // receipt fields: 19 rows with technicians, 17 without.
    ASSERT_EQ(detail.size(), c.detail_before_due + 2 + 13);
    EXPECT_EQ(detail[c.detail_before_due], (std::vector<std::string>{"DUE_DATE", "CANCEL_RES"}));
    EXPECT_EQ(detail.back(), std::vector<std::string>{"QS_RECE_RECE_DESC"});
    ASSERT_EQ(form.scroll_windows.size(), c.windows);
    EXPECT_EQ(form.scroll_windows[0].offset, "QS_SERVICES_OFFSET");
    EXPECT_EQ(form.scroll_windows[0].columns.size(), 9u);
    if (c.windows == 2) {
      EXPECT_EQ(detail[2], (std::vector<std::string>{"TECH1", "TIME1", "LABOR1", "TECH_PRC1",
                                                     "TECH_COM1"}));
      EXPECT_EQ(form.scroll_windows[1].columns.size(), 5u) << "BONUS stays off the form";
    }
  }
}

TEST(OrderLayoutTest, LineNumbersCountLiveLines) {
  auto draftWith = [](int lines, std::optional<std::int64_t> offset) {
    Draft draft;
    draft.Entity = "ORDERS";
    draft.Values.emplace();
    // Without an offset the key is left out entirely, which exercises the default of 0 in
    // serviceOffset.
    if (offset) (*draft.Values)["QS_SERVICES_OFFSET"] = value::NewInteger(*offset);
    draft.Lines.emplace();
    std::vector<Line>& relation = (*draft.Lines)["order_services"].emplace();
    for (int i = 0; i < lines; ++i) relation.push_back(Line{.Values = ValueMap{}});
    // A line marked for removal counts nowhere.
    relation.insert(relation.begin(), Line{.Values = ValueMap{}, .Remove = true});
    return draft;
  };
  struct Case {
    std::string field;
    int lines;
    std::optional<std::int64_t> offset;
    std::int64_t line;
  } cases[] = {
      {"PRICE3", 5, 2, 5}, {"PRICE3", 4, 2, 0}, {"WORK_DATE", 4, 0, 0},
      {"AREA1", 2, std::nullopt, 1}, {"AREA1", 2, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + std::to_string(c.lines));
    Draft draft = draftWith(c.lines, c.offset);
    projectLineNumbers(*serviceWindow(), draft, c.field);
    // The fallback of -1 keeps an unreadable value from passing as a legitimate 0.
    EXPECT_EQ(draft.Values->at("QS_LINE_NO").Integer().value_or(-1), c.line);
    EXPECT_EQ(draft.Values->at("QS_USED_LINES").Integer().value_or(-1), c.lines);
  }
}

// Covers the ways a part can be blank: a null phone, an empty STREET and a ZIP that is not in the
// map at all. The name must also lose its trailing spaces.
TEST(OrderLayoutTest, DetailSummary) {
  auto summary = orderDetailSummary({{"WORK_ORDER", text("00042")},
                                     {"BILL_PHONE", value::Null(value::Text)},
                                     {"BILL_TO", text("ACME  ")},
                                     {"STREET", text("")},
                                     {"CITY", text("SPRINGFIELD")},
                                     {"STATE", text("IL")}});
  EXPECT_EQ(summary.at("QS_DETAIL_ORDER").String(), "00042");
  EXPECT_EQ(summary.at("QS_DETAIL_PHONE").String(), "");
  EXPECT_EQ(summary.at("QS_DETAIL_NAME").String(), "ACME");
  EXPECT_EQ(summary.at("QS_DETAIL_ADDRESS").String(), "SPRINGFIELD IL");
  EXPECT_EQ(orderServiceReadoutFields().size(), 8u);
}

}  // namespace
}  // namespace quillstone::tessalyqs
