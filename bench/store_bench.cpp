// Invoice store benchmarks on a real database file in a temp folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "store/convert.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace ivbk::store {
namespace {

const char* const kSellers[] = {"上海示例科技有限公司", "北京样本贸易有限公司", "深圳测试电子有限公司",
                                "杭州演示网络有限公司", "广州模拟餐饮管理有限公司", "成都范例物流有限公司"};

// A plausible recognised invoice; i spreads dates over three years and sellers over a
// few hundred names, and every 50th invoice repeats an earlier code and number.
InvoiceRecord invoice(int i, const std::string& root = "/home/u/.config/kt_ivbk/library") {
  InvoiceRecord r;
  const int n = i % 50 == 49 ? i - 1 : i;
  r.SourcePath = root + "/2024/发票_" + std::to_string(i) + ".pdf";
  r.FileName = "发票_" + std::to_string(i) + ".pdf";
  r.FileExt = ".pdf";
  r.FileSize = 80000 + i % 5000;
  r.FileModTime = "2024-03-05 09:07";
  r.SubDir = "2024";
  r.RootDir = root;
  r.InvoiceType = n % 3 ? "电子发票(普通发票)" : "增值税电子普通发票";
  r.InvoiceTypeCode = n % 3 ? "" : "10";
  r.InvoiceCode = n % 3 ? "" : "0440012" + std::to_string(10000 + n % 90000);
  r.InvoiceNumber = "2432" + std::to_string(10000000 + n);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2022 + (i / 31 / 12) % 3, 1 + (i / 31) % 12, 1 + i % 28);
  r.InvoiceDate = date;
  r.TotalAmount = 100.0 + i % 900;
  r.Amount = *r.TotalAmount / 1.06;
  r.TaxAmount = *r.TotalAmount - *r.Amount;
  r.SellerName = std::string(kSellers[i % 6]) + std::to_string(i % 300);
  r.SellerTaxID = "91310000MA1K" + std::to_string(100000 + i % 300);
  r.BuyerName = "北京样本贸易有限公司";
  r.BuyerTaxID = "91110108MA01XYZ12K";
  r.Issuer = "王芳";
  r.ProjectName = "*信息技术服务*软件服务费";
  r.TotalAmountWords = "壹佰零陆圆整";
  r.QrRawText = "01,32,," + r.InvoiceNumber + "," + std::to_string(*r.TotalAmount) + ",20240301,,ABCD,";
  r.QrInvoiceNumber = r.InvoiceNumber;
  r.QrInvoiceAmount = r.TotalAmount;
  r.ParseMethod = "pdf-qr+text";
  r.ParseVersion = kParseVersion;
  r.ManualFields = "[]";
  return r;
}

std::vector<InvoiceRecord> invoices(int from, int count) {
  std::vector<InvoiceRecord> out;
  out.reserve(count);
  for (int i = from; i < from + count; ++i) out.push_back(invoice(i));
  return out;
}

struct Library {
  testing::TempDir dir;
  std::unique_ptr<Store> store;
  explicit Library(int rows) {
    store = std::move(*Store::Open(dir.path()));
    for (int from = 0; from < rows; from += 10000) {
      auto part = invoices(from, std::min(10000, rows - from));
      if (!store->BatchUpsertInvoices(part)) std::abort();
    }
  }
};

void BM_BatchUpsertNew(benchmark::State& state) {
  const auto source = invoices(0, 10000);
  for (auto _ : state) {
    state.PauseTiming();
    Library lib(0);
    auto records = source;
    state.ResumeTiming();
    if (!lib.store->BatchUpsertInvoices(records)) state.SkipWithError("batch failed");
    state.PauseTiming();
    lib.store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BatchUpsertNew)->Unit(benchmark::kMillisecond)->Iterations(5);

// Re-saving a recognised library: every path exists, so every row takes the update path
// and the lookup of stored corrections finds all of them.
void BM_BatchUpsertExisting(benchmark::State& state) {
  Library lib(10000);
  (void)lib.store->UpdateInvoiceFieldBySource(invoice(5).SourcePath, "sellerName", "更正");
  const auto source = invoices(0, 10000);
  for (auto _ : state) {
    state.PauseTiming();
    auto records = source;
    state.ResumeTiming();
    if (!lib.store->BatchUpsertInvoices(records)) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BatchUpsertExisting)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::string kRoot = "/home/u/.config/kt_ivbk/library";

// One library of 100,000 invoices shared by the read benchmarks.
Store& bigLibrary() {
  static Library lib(100000);
  return *lib.store;
}

// A search through the four default columns; the argument picks a common text (one
// invoice in six) or a single invoice number, which needs a pass over every row.
void BM_QuerySearch(benchmark::State& state) {
  Store& store = bigLibrary();
  QueryOption o;
  o.Filter.RootDir = kRoot;
  o.Filter.Search = state.range(0) ? "示例科技" : "10012345";
  int64_t total = 0;
  for (auto _ : state) {
    auto r = store.QueryInvoices(o);
    if (!r) state.SkipWithError(r.error().message.c_str());
    total = r->Total;
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_QuerySearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_QueryRootAndDateRange(benchmark::State& state) {
  Store& store = bigLibrary();
  QueryOption o;
  o.Filter.RootDir = kRoot;
  o.Filter.DateFrom = "2023-03-01";
  o.Filter.DateTo = "2023-03-31";
  int64_t total = 0;
  for (auto _ : state) {
    auto r = store.QueryInvoices(o);
    if (!r) state.SkipWithError(r.error().message.c_str());
    total = r->Total;
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_QueryRootAndDateRange)->Unit(benchmark::kMillisecond);

void BM_GetDuplicateInvoices(benchmark::State& state) {
  Store& store = bigLibrary();
  size_t found = 0;
  for (auto _ : state) {
    auto r = store.GetDuplicateInvoices(kRoot);
    if (!r) state.SkipWithError(r.error().message.c_str());
    found = r->size();
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_GetDuplicateInvoices)->Unit(benchmark::kMillisecond);

void BM_GetParsedInvoices(benchmark::State& state) {
  Library lib(10000);
  size_t found = 0;
  for (auto _ : state) {
    auto r = lib.store->GetParsedInvoices(kRoot);
    if (!r) state.SkipWithError(r.error().message.c_str());
    found = r->size();
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_GetParsedInvoices)->Unit(benchmark::kMillisecond);

// The page's start: the library's records read and written as the answer's JSON text.
void BM_ParsedInvoicesAnswer(benchmark::State& state) {
  Library lib(10000);
  size_t bytes = 0;
  for (auto _ : state) {
    parser::RecordsJsonText text;
    auto r = lib.store->EachRecognisedRecord(kRoot, [&](InvoiceRecord&& rec) { text.add(ToParserInvoiceData(rec)); });
    if (!r) state.SkipWithError(r.error().message.c_str());
    bytes = std::move(text).finish().size();
  }
  state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ParsedInvoicesAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ivbk::store

BENCHMARK_MAIN();
