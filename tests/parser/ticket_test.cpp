// Railway e-tickets and air itineraries: the generated tickets of both layouts (with and
// without their XBRL, as OFD and as the XBRL alone) beside their expected records, the
// public air itinerary preview, and the rules a ticket's face needs.
#include "parser/ticket.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/json.h"
#include "parser/einvoice_xml.h"
#include "parser/parser.h"
#include "parser/pdftext.h"

namespace ivbk::parser {
namespace {

namespace fs = std::filesystem;

Json readJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

TEST(TicketFilesTest, GeneratedTicketsGiveTheirExpectedRecords) {
  const fs::path dir = fs::path(IVBK_FIXTURES_DIR) / "tickets";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".json") continue;
    for (const char* ext : {".pdf", ".ofd", ".xml"}) {
      if (fs::path f = fs::path(e.path()).replace_extension(ext); fs::exists(f)) files.push_back(f);
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 8u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    const Json got = toJson(parseFileInProcess(file.string()));
    for (const auto& [key, value] : want.items()) {
      if (key == "kind" || key == "notes") continue;
      EXPECT_EQ(got[key], value) << key;
    }
  }
}

// A ticket's XBRL on its own is imported like an invoice XML, and the detail lists its facts
// under their Chinese labels.
TEST(TicketFilesTest, AnXbrlAloneIsImportedAndListedByLabel) {
  const fs::path dir = fs::path(IVBK_FIXTURES_DIR) / "tickets";
  for (const auto& [name, row] : {std::pair{"rail_xbrl_alone.xml", "车次=G1752"}, {"air_xbrl_alone.xml", "航班号=LT5101"}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(checkEInvoiceXmlFile(dir / name));
    const auto fields = readEInvoiceXmlFields(dir / name);
    ASSERT_TRUE(fields) << fields.error().message;
    std::vector<std::string> rows;
    for (const auto& f : *fields) rows.push_back(f.label + "=" + f.value);
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end());
  }
}

// A preview air itinerary published as a sample: two segments of one flight, the amounts'
// labels run together and their values split from "CNY". Its number is a 19-digit
// placeholder and its QR code is drawn as shapes away from the corner the program draws, so
// the number stays empty.
TEST(TicketFilesTest, PublicAirItineraryPreview) {
  const fs::path file = fs::path(IVBK_SHARED_FIXTURES_DIR) / "real" / "ofdrw_airticket_preview.pdf";
  if (!fs::exists(file)) GTEST_SKIP() << "no real samples here";
  const InvoiceData r = parseFileInProcess(file.string());
  EXPECT_EQ(r.InvoiceType, "电子发票（航空运输电子客票行程单）");
  EXPECT_EQ(r.InvoiceTypeCode, "61");
  EXPECT_EQ(r.InvoiceNumber, "");
  EXPECT_EQ(r.InvoiceDate, "2021-07-28");
  EXPECT_EQ(r.BuyerName, "北京XXX公司");
  EXPECT_EQ(r.PassengerName, "王某某");
  EXPECT_EQ(r.TripNumber, "CZ8866");
  EXPECT_EQ(r.DeparturePlace, "合肥");
  EXPECT_EQ(r.ArrivalPlace, "北海");
  EXPECT_EQ(r.TravelDate, "2021-07-27");
  EXPECT_EQ(r.TotalAmount, 620.0);
  EXPECT_EQ(r.TaxAmount, 47.07);
  EXPECT_EQ(r.Amount, 522.93);
  EXPECT_EQ(r.SellerName, "");
  EXPECT_EQ(r.ETicketNumber, "7841234567890");
}

TEST(TicketTest, RailwayFareTaxIsTheFareLessItsAmountAtNinePercent) {
  const struct {
    double fare, tax;
  } cases[] = {{86.50, 7.14}, {0.01, 0.0}, {553.0, 45.66}, {19.5, 1.61}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(railwayFareTax(c.fare), c.tax) << c.fare;
}

// The stamp over the title is drawn as text: its characters land inside the title and the
// labels in reading order, and the rules read through them.
TEST(TicketTest, FaceRulesReadThroughTheStampsCharacters) {
  auto at = [](std::string s, double x, double y) { return textItem{std::move(s), x, y}; };
  const std::vector<textItem> items = {
      at("电子发票（铁路电国子客家票）", 200, 380),
      at("发票号码:2543900000总0001112223", 40, 350),
      at("开局票日期:20南25年03月0省3日", 350, 350),
      at("娄底南", 60, 290), at("站", 110, 290), at("G1752", 290, 298), at("湘潭北", 400, 290),
      at("2025年02月20日", 50, 240), at("15:29开", 160, 240), at("二等座", 350, 240),
      at("票价:", 50, 210), at("￥86.50", 85, 210),
  };
  ASSERT_EQ(ticketKindOfText(items), TicketKind::Railway);
  InvoiceData r;
  parseTicketText(TicketKind::Railway, items, r);
  EXPECT_EQ(r.InvoiceNumber, "25439000000001112223");
  EXPECT_EQ(r.InvoiceDate, "2025-03-03");
  EXPECT_EQ(r.TripNumber, "G1752");
  EXPECT_EQ(r.DeparturePlace, "娄底南");
  EXPECT_EQ(r.ArrivalPlace, "湘潭北");
  EXPECT_EQ(r.TravelDate, "2025-02-20");
  EXPECT_EQ(r.DepartureTime, "15:29");
  EXPECT_EQ(r.SeatClass, "二等座");
  EXPECT_EQ(r.TotalAmount, 86.5);

  // An ordinary invoice is not taken for a ticket.
  EXPECT_EQ(ticketKindOfText({at("电子发票（普通发票）", 200, 380), at("发票号码:25442000000012345678", 40, 350)}),
            TicketKind::None);
}

// Whatever a general rule took for a seller goes; the kind comes from the type code.
TEST(TicketTest, CompletedTicketHasNoSellerAndItsOwnType) {
  InvoiceData r;
  r.QrInvoiceType = "51";
  r.InvoiceType = "增值税电子普通发票";
  r.SellerName = "湘潭北站";
  r.SellerTaxID = "91430100MA4L0XY12J";
  r.TotalAmount = 86.5;
  completeTicket(r);
  EXPECT_EQ(r.InvoiceType, "电子发票（铁路电子客票）");
  EXPECT_EQ(r.InvoiceTypeCode, "51");
  EXPECT_EQ(r.SellerName, "");
  EXPECT_EQ(r.SellerTaxID, "");
  EXPECT_EQ(r.Amount, 79.36);
  EXPECT_EQ(r.TaxAmount, 7.14);
}

}  // namespace
}  // namespace ivbk::parser
