/*
 * Tests how invoices are stored: the column list and JSON shape, conversion to and from parser
 * data, and upsert keyed by source path. An upsert keeps the row's ID, creation time, root and
 * correction list, and keeps or clears the verification depending on what is read again. Only
 * batches reapply corrections. A failing batch stores none of its records, later duplicates of a
 * path win, and empty inputs issue no statement. Further tests cover deletion by ID, path and
 * root, two concurrent batches, and a process killed in the middle of a large batch.
 */
#include "store/invoices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <thread>

#include "store/convert.h"
#include "store/records_json.h"
#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

std::vector<InvoiceRecord> batch(const std::string& prefix, int n) {
  std::vector<InvoiceRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(recognised(prefix + std::to_string(i) + ".pdf"));
  return out;
}

TEST(InvoiceRecordTest, ColumnListJsonAndConversion) {
  // This is the SELECT order, and it differs from the JSON key order checked below.
  EXPECT_EQ(invoiceColumnList(),
            "id, source_path, file_name, file_ext, file_size, file_mod_time, sub_dir, root_dir, invoice_type, "
            "invoice_type_code, invoice_code, invoice_number, invoice_date, total_amount, amount, tax_amount, "
            "seller_name, seller_tax_id, seller_address, seller_account, buyer_name, buyer_tax_id, buyer_address, "
            "buyer_account, issuer, total_amount_words, project_name, qr_invoice_type, qr_invoice_code, "
            "qr_invoice_number, qr_invoice_date, qr_invoice_amount, qr_check_code, qr_raw_text, verify_status, "
            "verify_time, verify_message, parse_method, parse_error, parse_version, remarks, passenger_name, "
            "passenger_id_number, trip_number, departure_place, arrival_place, travel_date, departure_time, "
            "seat_class, e_ticket_number, manual_fields, created_at, updated_at");

  parser::InvoiceData d;
  d.SourceFile = "/lib/a/发票.pdf";
  d.FileName = "发票.pdf";
  d.SellerName = "卖方";
  d.TaxAmount = 0.0;
  d.ProjectName = "服务";
  d.TotalAmountWords = "壹佰元整";
  d.ManualFields = "[\"sellerName\"]";  // never taken from recognition
  // The arguments after the data are file size, modification time, subdirectory and root. The
  // conversion sets ParseVersion to "1" and ManualFields to "[]".
  const InvoiceRecord r = FromParserInvoiceData(d, 2048, "2024-03-05 09:07", "a", "/lib");
  EXPECT_EQ(r.ParseVersion, "1");
  EXPECT_EQ(r.ManualFields, "[]");
  EXPECT_EQ(r.SourcePath, d.SourceFile);
  EXPECT_EQ(r.SubDir, "a");

  const Json j = toJson(r);
  // One key for each column. Unlike the column list, the JSON puts projectName (25) before
  // totalAmountWords (26).
  ASSERT_EQ(j.size(), 53u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys[0], "id");
  EXPECT_EQ(keys[25], "projectName");
  EXPECT_EQ(keys[26], "totalAmountWords");
  EXPECT_EQ(keys[52], "updatedAt");
  // An unset amount becomes null, while an explicit 0.0 stays 0.
  EXPECT_TRUE(j["totalAmount"].is_null());
  EXPECT_EQ(j["taxAmount"], 0.0);
  EXPECT_EQ(j["fileSize"], 2048);

  InvoiceRecord stored = r;
  stored.ManualFields = "[\"sellerName\"]";
  stored.Remarks = "备注";
  d.ManualFields = stored.ManualFields;
  d.Remarks = "备注";
  // Converting back carries ManualFields and Remarks, so a stored record equals the parser data
  // once those two are set on both.
  EXPECT_EQ(ToParserInvoiceData(stored), d);
}

TEST(UpsertTest, SavingAgainKeepsIdentityRootAndCorrectionListAndClearsVerification) {
  OpenStore s;
  // The second argument of recognised is the root directory.
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf", "/lib")));
  s.exec("UPDATE invoices SET created_at='2000-01-01 00:00:00', updated_at='2000-01-01 00:00:00', "
         "verify_status='ok', verify_time='t', verify_message='m', manual_fields='[\"issuer\"]'");
  const int64_t id = *(*s->DB())->queryInt("SELECT id FROM invoices");

  // The same path arrives under another root. The stored root, creation time and correction list
  // stay, while the other fields and updated_at change. Because the total is no longer read, the
  // verification is cleared.
  auto again = recognised("/lib/a.pdf", "/other");
  again.SellerName = "新卖方";
  again.TotalAmount.reset();
  ASSERT_TRUE(s->UpsertInvoice(again));

  auto got = s->GetInvoice(id);
  ASSERT_TRUE(got && *got);
  const InvoiceRecord& r = **got;
  EXPECT_EQ(r.CreatedAt, "2000-01-01 00:00:00");
  EXPECT_NE(r.UpdatedAt, "2000-01-01 00:00:00");
  EXPECT_EQ(r.RootDir, "/lib");
  EXPECT_EQ(r.ManualFields, "[\"issuer\"]");
  EXPECT_EQ(r.SellerName, "新卖方");
  EXPECT_FALSE(r.TotalAmount);
  EXPECT_EQ(r.VerifyStatus, "");
  EXPECT_EQ(r.VerifyTime, "");
  EXPECT_EQ(r.VerifyMessage, "");
  EXPECT_EQ(r.ParseVersion, "1");
  EXPECT_EQ(s.count(), 1);

  // A missing ID is a successful lookup that holds nothing, not an error.
  auto missing = s->GetInvoice(id + 100);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// The user's verification result belongs to the invoice: a re-recognition that reads the
// same code, number, date and total keeps it, one that reads another invoice clears it.
TEST(UpsertTest, RerecognitionKeepsVerificationOfTheSameInvoice) {
  struct Case {
    const char* what;
    std::function<void(InvoiceRecord&)> change;
    bool kept;
    const char* correction = nullptr;  // {key, value} made before the re-recognition
    const char* corrected = nullptr;
  };
  const Case cases[] = {
      {"the same invoice read again, other fields differing",
       [](InvoiceRecord& r) {
         r.SellerName = "重新识别的卖方";
         r.Remarks = "新备注";
       },
       true},
      {"another number", [](InvoiceRecord& r) { r.InvoiceNumber += "9"; }, false},
      {"another code", [](InvoiceRecord& r) { r.InvoiceCode = "044031900111"; }, false},
      {"another date", [](InvoiceRecord& r) { r.InvoiceDate = "2024-03-02"; }, false},
      {"another total", [](InvoiceRecord& r) { r.TotalAmount = 106.01; }, false},
      {"a total no longer read", [](InvoiceRecord& r) { r.TotalAmount.reset(); }, false},
      {"a misread number the user corrected", [](InvoiceRecord& r) { r.InvoiceNumber = "misread"; }, true,
       "invoiceNumber", "24320000000000000001"},
  };
  for (const auto& c : cases) {
    OpenStore s;
    std::vector<InvoiceRecord> first = {recognised("/lib/a.pdf")};
    // For the correction case, the stored number is already the corrected one, and the edit lists
    // invoiceNumber so that re-recognition puts it back.
    if (c.correction) first[0].InvoiceNumber = c.corrected;
    ASSERT_TRUE(s->BatchUpsertInvoices(first));
    if (c.correction) ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", c.correction, c.corrected));
    const int64_t id = *(*s->DB())->queryInt("SELECT id FROM invoices");
    ASSERT_TRUE(s->UpdateVerifyStatus(id, "verified", "查验一致"));
    // Kept so the test can show that a kept verification is not restamped.
    const std::string time = s.text("SELECT verify_time FROM invoices");

    std::vector<InvoiceRecord> again = {first[0]};
    c.change(again[0]);
    ASSERT_TRUE(s->BatchUpsertInvoices(again));
    const auto r = **s->GetInvoice(id);
    if (c.kept) {
      EXPECT_EQ(std::tie(r.VerifyStatus, r.VerifyTime, r.VerifyMessage),
                std::make_tuple(std::string("verified"), time, std::string("查验一致")))
          << c.what;
    } else {
      EXPECT_EQ(std::tie(r.VerifyStatus, r.VerifyTime, r.VerifyMessage),
                std::make_tuple(std::string(), std::string(), std::string()))
          << c.what;
    }
    // Fields that were not corrected always take the new recognition.
    EXPECT_EQ(r.SellerName, again[0].SellerName) << c.what;
  }
}

TEST(UpsertTest, BatchReappliesCorrectionsButSingleUpsertDoesNot) {
  OpenStore s;
  auto first = batch("/lib/", 3);
  first[0].ParseError = "未识别到发票信息";
  ASSERT_TRUE(s->BatchUpsertInvoices(first));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/0.pdf", "sellerName", "更正的卖方"));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/0.pdf", "totalAmount", ""));
  // An error can be corrected to empty, and the emptied value is restored like any other.
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/0.pdf", "parseError", ""));

  auto again = batch("/lib/", 3);
  again[0].SellerName = "重新识别的卖方";
  again[0].TotalAmount = 99.5;
  again[0].ParseError = "未识别到发票信息";
  again[0].BuyerName = "新买方";
  ASSERT_TRUE(s->BatchUpsertInvoices(again));
  // The batch writes restored values into the caller's records.
  EXPECT_EQ(again[0].SellerName, "更正的卖方");  // restored in place

  const std::string where = "source_path='/lib/0.pdf'";
  EXPECT_EQ(s.text("SELECT seller_name FROM invoices WHERE " + where), "更正的卖方");
  EXPECT_EQ(s.count(where + " AND total_amount IS NULL AND parse_error = ''"), 1);
  // buyerName was never corrected, so it takes the new value.
  EXPECT_EQ(s.text("SELECT buyer_name FROM invoices WHERE " + where), "新买方");
  EXPECT_EQ(s.text("SELECT manual_fields FROM invoices WHERE " + where),
            "[\"sellerName\",\"totalAmount\",\"parseError\"]");

  // A single upsert stores the recognition as read but leaves the correction list untouched.
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/0.pdf")));
  EXPECT_EQ(s.text("SELECT seller_name FROM invoices WHERE " + where), recognised("/lib/0.pdf").SellerName);
  EXPECT_EQ(s.text("SELECT manual_fields FROM invoices WHERE " + where),
            "[\"sellerName\",\"totalAmount\",\"parseError\"]");
}

TEST(UpsertTest, OneFailingRecordStoresNoneAndNamesItsPath) {
  OpenStore s;
  // The trigger aborts the 26th insert. The whole batch is rolled back, and the error names that
  // path and the trigger's message.
  s.exec("CREATE TRIGGER refuse BEFORE INSERT ON invoices WHEN NEW.source_path = '/lib/25.pdf' "
         "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
  auto records = batch("/lib/", 50);
  auto r = s->BatchUpsertInvoices(records);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "插入发票失败 (/lib/25.pdf): 磁盘已满");
  EXPECT_EQ(s.count(), 0);

  // The store stays usable: the lease went back without an open transaction.
  records.erase(records.begin() + 25);
  // Without the refused path, all 49 remaining records save on the same store.
  ASSERT_TRUE(s->BatchUpsertInvoices(records));
  EXPECT_EQ(s.count(), 49);
}

TEST(UpsertTest, SamePathTwiceKeepsTheLaterAndEmptyBatchesTouchNothing) {
  OpenStore s;
  auto records = batch("/lib/", 2);
  // The third record repeats /lib/0.pdf, so there are two rows and the later record's values win.
  records.push_back(recognised("/lib/0.pdf"));
  records.back().SellerName = "后者";
  ASSERT_TRUE(s->BatchUpsertInvoices(records));
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s.text("SELECT seller_name FROM invoices WHERE source_path='/lib/0.pdf'"), "后者");

  // With the store closed any statement would fail, so success shows none was issued.
  ASSERT_TRUE(s->Close());
  // Empty inputs succeed on a closed store, while a non-empty delete fails.
  EXPECT_TRUE(s->BatchUpsertInvoices({}));
  EXPECT_TRUE(s->DeleteInvoices({}));
  EXPECT_TRUE(s->DeleteInvoicesBySourcePaths({}));
  const int64_t one[] = {1};
  EXPECT_FALSE(s->DeleteInvoices(one));
}

TEST(UpsertTest, LargeBatchRestoresCorrectionsBeyondTheParameterLimit) {
  OpenStore s;
  // More paths than SQLite's default limit on bound parameters. Correcting the last one checks
  // that a correction past that limit is still found.
  auto records = batch("/lib/", 33000);
  ASSERT_TRUE(s->BatchUpsertInvoices(records));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/32999.pdf", "issuer", "张三"));
  ASSERT_TRUE(s->BatchUpsertInvoices(records));
  EXPECT_EQ(s.text("SELECT issuer FROM invoices WHERE source_path='/lib/32999.pdf'"), "张三");
}

TEST(DeleteTest, ByIdsPathsAndWholeRoot) {
  OpenStore s;
  auto a = batch("/lib/", 4);
  auto b = batch("/old/", 2);
  // The second batch is rooted at /old, so a root can be deleted separately.
  for (auto& r : b) r.RootDir = "/old";
  ASSERT_TRUE(s->BatchUpsertInvoices(a));
  ASSERT_TRUE(s->BatchUpsertInvoices(b));
  s.exec("INSERT INTO directory_snapshots(root_dir, file_path, file_size, file_mod_time) VALUES "
         "('/old','/old/0.pdf',1,''),('/lib','/lib/0.pdf',1,'')");

  // IDs 1 and 2 are /lib rows and 999 matches nothing. After the path delete, only /lib/3.pdf is
  // left under /lib, and the unknown path is ignored.
  const int64_t ids[] = {1, 2, 999};
  ASSERT_TRUE(s->DeleteInvoices(ids));
  const std::string paths[] = {"/lib/2.pdf", "/nowhere.pdf"};
  ASSERT_TRUE(s->DeleteInvoicesBySourcePaths(paths));
  EXPECT_EQ(s.count("root_dir='/lib'"), 1);

  // This removes the /old invoices and the /old snapshot but keeps the /lib snapshot.
  ASSERT_TRUE(s->DeleteAllByRootDir("/old"));
  EXPECT_EQ(s.count(), 1);
  auto db = s->DB();
  EXPECT_EQ(*(*db)->queryInt("SELECT COUNT(*) FROM directory_snapshots WHERE root_dir='/lib'"), 1);
  EXPECT_EQ(*(*db)->queryInt("SELECT COUNT(*) FROM directory_snapshots"), 1);
}

TEST(UpsertTest, TwoThreadsSavingDifferentBatchesBothLand) {
  OpenStore s;
  auto a = batch("/lib/a-", 3000);
  auto b = batch("/lib/b-", 3000);
  Result<> ra, rb;
  {
    // Both threads join when the block ends, before their results are read.
    std::jthread ta([&] { ra = s->BatchUpsertInvoices(a); });
    std::jthread tb([&] { rb = s->BatchUpsertInvoices(b); });
  }
  ASSERT_TRUE(ra) << ra.error().message;
  ASSERT_TRUE(rb) << rb.error().message;
  EXPECT_EQ(s.count(), 6000);
}

// A process killed while saving a large batch leaves a sound database holding all of the
// batch or none of it, and everything saved before.
TEST(UpsertTest, KilledMidBatchLeavesAllOrNothing) {
  testing::TempDir dir;
  {
    auto store = Store::Open(dir.path());
    ASSERT_TRUE(store);
    // Committed by a store closed before the fork, so the earlier rows must survive the kill.
    auto earlier = batch("/lib/earlier-", 10);
    ASSERT_TRUE((*store)->BatchUpsertInvoices(earlier));
  }
  constexpr int kBatch = 30000;
  // The child writes a byte when it is about to save, so the parent polls only during the save.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::Open(dir.path());
    // _exit skips the atexit handlers and stdio flushing that the child inherited from the test
    // process. Exit code 2 means open failed and 3 means the save failed.
    if (!store) _exit(2);
    auto records = batch("/lib/big-", kBatch);
    // 30000 records × 400 bytes of QR text is about 12 MB, enough to push pages into the log while
    // the transaction is still open.
    for (auto& r : records) r.QrRawText = std::string(400, 'q');
    (void)!write(ready[1], "x", 1);
    auto r = (*store)->BatchUpsertInvoices(records);
    _exit(r ? 0 : 3);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Wait until the transaction has begun spilling pages into the log, then kill.
  const auto wal = dir / "ivbk.db-wal";
  // Polls about once per millisecond, up to 2000 times, and stops once file_size reports more than
  // 2u << 20 = 2,097,152 bytes.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(wal, ec) > (2u << 20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  // A child that exited normally would prove nothing about an interrupted save.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the batch finished before it could be interrupted";

  auto store = Store::Open(dir.path());
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->DB();
  // The database is opened again after the kill and checked for consistency.
  auto check = (*db)->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(check->text(0), "ok");
  const int64_t big = *(*db)->queryInt("SELECT COUNT(*) FROM invoices WHERE source_path LIKE '/lib/big-%'");
  // Any count between 0 and the batch size would mean a partly saved batch.
  EXPECT_TRUE(big == 0 || big == kBatch) << big;
  EXPECT_EQ(*(*db)->queryInt("SELECT COUNT(*) FROM invoices WHERE source_path LIKE '/lib/earlier-%'"), 10);
}

}  // namespace
}  // namespace ivbk::store
