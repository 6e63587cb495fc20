// Recognition of whole files: dispatch, the merge of QR code and text layer, the messages,
// the worker pool, and every generated invoice beside its expected values.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "parser/amount.h"
#include "parser/parser.h"
#include "support/images.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
namespace fs = std::filesystem;

// Checks invoice recognition end to end against temporary files, the fixture directory and parser
// callbacks that throw. ParseFile is checked for how it picks a reader from the extension and
// which message it reports. fillFromQR is checked for which value wins when the QR code and the
// text layer both give a field. ParseFiles is checked for result order, how many calls run at
// once, and whether it gives the same records as parsing one file at a time. The fixture tests
// read a sibling .json for each invoice and work out from its kind and its garbled list what the
// record must hold.
const fs::path kFixtures = IVBK_FIXTURES_DIR;

// Parses the whole stream as one JSON document; fixture expectations live in a .json beside each
// file.
Json readJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

// Creates missing parent directories first, so a destination inside a fresh TempDir subfolder
// works, and overwrites any file already there.
void copyFixture(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(kFixtures / from, to, fs::copy_options::overwrite_existing);
}

// The expected FileExt is the lowercased extension (INVOICE.PDF gives .pdf, scan.JPEG gives
// .jpeg), while FileName keeps its case. A missing or unreadable file gets the system's error text
// appended after the reader's message.
TEST(ParseFileTest, DispatchByExtensionAndItsMessages) {
  TempDir dir;
  copyFixture("pdf/digital_normal.pdf", dir / "INVOICE.PDF");
  copyFixture("images/photo_1200x800.jpg", dir / "scan.JPEG");
  copyFixture("images/no_qr_800x600.jpg", dir / "noqr.jpg");
  copyFixture("images/qr_five_fields.png", dir / "five.png");
  writeFile(dir / "a.bmp", "BM");
  writeFile(dir / "noext", "x");
  writeFile(dir / "x.ofd", "PK");
  writeFile(dir / "notes.xml", "<notes><a>1</a></notes>");
  writeFile(dir / "empty.jpg", "");
  // A well-formed PDF with one page and no text, so it opens without error but yields no field.
  writeFile(dir / "blank.pdf", PdfBuilder({PdfPageSpec{""}}).build());
  // A directory named like a PDF, to get the directory error instead of a parse.
  fs::create_directories(dir / "folder.pdf");
  const struct {
    std::string path;
    const char* name;
    const char* ext;
    const char* method;
    std::string error;
  } cases[] = {
      {(dir / "INVOICE.PDF").string(), "INVOICE.PDF", ".pdf", "pdf-qr+text", ""},
      {(dir / "scan.JPEG").string(), "scan.JPEG", ".jpeg", "qr", ""},
      {(dir / "a.bmp").string(), "a.bmp", ".bmp", "none", "不支持的文件格式: .bmp"},
      {(dir / "noext").string(), "noext", "", "none", "不支持的文件格式: "},
      {(dir / "folder.v2/file").string(), "file", "", "none", "不支持的文件格式: "},
      {(dir / "x.ofd").string(), "x.ofd", ".ofd", "none", "读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包"},
      {(dir / "notes.xml").string(), "notes.xml", ".xml", "none", "不是全电发票 XML 文件: 根元素不是 EInvoice"},
      {(dir / "gone.pdf").string(), "gone.pdf", ".pdf", "none", "未从 PDF 中提取到发票信息: No such file or directory"},
      {(dir / "folder.pdf").string(), "folder.pdf", ".pdf", "none", "未从 PDF 中提取到发票信息: Is a directory"},
      // A file that opens but says nothing has no cause to add.
      {(dir / "blank.pdf").string(), "blank.pdf", ".pdf", "none", "未从 PDF 中提取到发票信息"},
      {(dir / "gone.png").string(), "gone.png", ".png", "none", "加载图片失败: 打开文件失败: No such file or directory"},
      {(dir / "empty.jpg").string(), "empty.jpg", ".jpg", "none", "加载图片失败: 解码图片失败: 文件为空"},
      {(dir / "noqr.jpg").string(), "noqr.jpg", ".jpg", "none", "二维码解码失败: 未识别到二维码"},
      {(dir / "five.png").string(), "five.png", ".png", "none",
       "二维码解码失败: 发票二维码字段数量不足，需要至少6个字段，当前5个: 01,10,044001900111,12345678,100.00"},
      {"C:\\票据\\2024\\发票.Pdf", "发票.Pdf", ".pdf", "none", "未从 PDF 中提取到发票信息: No such file or directory"},
  };
  // SourceFile must hold the path exactly as given, even the Windows-style path with backslashes,
  // which never exists here and still splits into 发票.Pdf and .pdf.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const InvoiceData d = ParseFile(c.path);
    EXPECT_EQ(d.SourceFile, c.path);
    EXPECT_EQ(d.FileName, c.name);
    EXPECT_EQ(d.FileExt, c.ext);
    EXPECT_EQ(d.ParseMethod, c.method);
    EXPECT_EQ(d.ParseError, c.error);
  }
  // A file that cannot be read as what its name says gets its message and nothing else.
  InvoiceData ofd = ParseFile((dir / "x.ofd").string());
  // newInvoiceRecord gives only the file fields and method "none". Equality with it shows that a
  // failed OFD read leaves every other field at its default.
  InvoiceData bare = newInvoiceRecord((dir / "x.ofd").string());
  bare.ParseError = "读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包";
  EXPECT_EQ(ofd, bare);
}

// Each payload is drawn as a QR image and parsed through ParseFile. The comma-separated fields are
// read as type at index 1, then code, number, amount and date (yyyymmdd, printed as yyyy-mm-dd).
TEST(ParseFileTest, QRPayloadsOfImageFiles) {
  TempDir dir;
  const struct {
    const char* payload;
    std::function<void(const InvoiceData&)> check;
  } cases[] = {
      {"01,10,044001900111,12345678,100.00,20240105",
       [](const InvoiceData& d) {
         EXPECT_EQ(d.InvoiceTypeCode, "10");
         EXPECT_EQ(d.InvoiceType, "增值税电子普通发票");
         EXPECT_EQ(d.InvoiceCode, "044001900111");
         EXPECT_EQ(d.InvoiceNumber, "12345678");
         EXPECT_EQ(d.InvoiceDate, "2024-01-05");
         // Older VAT invoices carry the amount before tax; without a total there are no words.
         EXPECT_EQ(d.Amount, 100.0);
         EXPECT_FALSE(d.TotalAmount);
         EXPECT_EQ(d.TotalAmountWords, "");
         EXPECT_EQ(d.ParseError, "");
       }},
      {"01,01,044001900111,12345678,100.00,20240105",
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceType, "增值税专用发票"); }},
      {"x,y,,,,",
       [](const InvoiceData& d) {
         // The type comes from the second field, not the first. Six fields pass the count check,
         // but all of them are blank or unknown, so nothing is extracted.
         EXPECT_EQ(d.QrInvoiceType, "y");
         EXPECT_EQ(d.InvoiceTypeCode, "y");
         EXPECT_EQ(d.InvoiceType, "");
         EXPECT_EQ(d.ParseError, "未提取到任何发票信息");
       }},
      {"01,31,,24312000000089012345,1779.20,20240528,,8244",
       [](const InvoiceData& d) {
         // The name the printed title 电子发票（增值税专用发票） gives.
         EXPECT_EQ(d.InvoiceType, "增值税专用发票");
         // Code 31 is not one of the older VAT codes, so the QR amount is the total, and the words
         // are written from it.
         EXPECT_EQ(d.TotalAmount, 1779.2);
         EXPECT_EQ(d.TotalAmountWords, "壹仟柒佰柒拾玖元贰角整");
       }},
      {"01,32,,24442000000012345678,106.00,20240315,,72A8",
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceType, "增值税电子普通发票"); }},
      {"01,20,052002100113,00008006,24519.05,20220505,08246281948219935181,7252,",
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceType, "增值税电子专用发票"); }},
      {"01,41,,1,5,20240101", [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceType, "通行费电子发票（卷式）"); }},
      {"01,99,,1,-5,20241315",
       [](const InvoiceData& d) {
         // An unknown code gives no name, and the negative amount is dropped. The number is still
         // taken as it stands.
         EXPECT_EQ(d.InvoiceType, "");
         EXPECT_FALSE(d.QrInvoiceAmount);
         EXPECT_EQ(d.InvoiceDate, "");  // month 13
         EXPECT_EQ(d.InvoiceNumber, "1");
       }},
  };
  // Gives each payload its own file, qr0.png, qr1.png and so on, so no case reads another case's
  // image.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const fs::path file = dir / ("qr" + std::to_string(n++) + ".png");
    // The QR code is rendered and stored as PNG bytes under a .png name, so ParseFile takes the
    // image path.
    writeFile(file, encodePng(*qrCode(c.payload)));
    const InvoiceData d = ParseFile(file.string());
    EXPECT_EQ(d.ParseMethod, "qr");
    EXPECT_EQ(d.QrRawText, c.payload);
    c.check(d);
  }
}

TEST(FillFromQRTest, WhoWinsEachField) {
  // Sets every QR field for code 32, a code that carries the total. The text-side fields stay
  // empty unless a case sets them.
  auto qr32 = [](InvoiceData& d) {
    d.QrInvoiceType = "32";
    d.QrInvoiceNumber = "Q-NUM";
    d.QrInvoiceDate = "2024-03-15";
    d.QrInvoiceCode = "Q-CODE";
    d.QrInvoiceAmount = 1023.6;
  };
  const struct {
    const char* name;
    std::function<void(InvoiceData&)> given;
    std::function<void(const InvoiceData&)> check;
  } cases[] = {
      {"QR values fill only empty fields",
       [&](InvoiceData& d) {
         // Only InvoiceNumber comes from the text. The date, code and type code must then come
         // from the QR values.
         qr32(d);
         d.InvoiceNumber = "T-NUM";
       },
       [](const InvoiceData& d) {
         EXPECT_EQ(d.InvoiceNumber, "T-NUM");
         EXPECT_EQ(d.InvoiceDate, "2024-03-15");
         EXPECT_EQ(d.InvoiceCode, "Q-CODE");
         EXPECT_EQ(d.InvoiceTypeCode, "32");
       }},
      {"the title's type stands beside the QR's code",
       [&](InvoiceData& d) {
         qr32(d);
         d.InvoiceType = "增值税电子普通发票";
       },
       [](const InvoiceData& d) {
         // The name and the code are filled on their own terms. A name from the text is not
         // replaced by the name of the QR's code.
         EXPECT_EQ(d.InvoiceType, "增值税电子普通发票");
         EXPECT_EQ(d.InvoiceTypeCode, "32");
       }},
      {"without a QR code the code is looked up from the name, smallest first",
       [](InvoiceData& d) { d.InvoiceType = "增值税电子普通发票"; },
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceTypeCode, "06"); }},
      {"…also for the names the fully digital codes share",
       [](InvoiceData& d) { d.InvoiceType = "全电发票（专票）"; },
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceTypeCode, "15"); }},
      {"a name outside the table has no code", [](InvoiceData& d) { d.InvoiceType = "航空运输电子客票行程单"; },
       [](const InvoiceData& d) { EXPECT_EQ(d.InvoiceTypeCode, ""); }},
      {"the printed total stands against the QR amount, and the words follow it",
       [&](InvoiceData& d) {
         qr32(d);
         d.TotalAmount = 1123.6;
         d.TotalAmountWords = "⊗壹仟壹佰贰拾叁圆陆角整";
       },
       [](const InvoiceData& d) {
         // 1123.6 from the text beats the QR's 1023.6. The given words are replaced by words
         // written from the winning total.
         EXPECT_EQ(d.TotalAmount, 1123.6);
         EXPECT_EQ(d.TotalAmountWords, amountToChinese(1123.6));
       }},
      {"the QR amount fills an absent total", qr32,
       [](const InvoiceData& d) {
         EXPECT_EQ(d.TotalAmount, 1023.6);
         // Code 32 carries a total, so Amount stays absent.
         EXPECT_FALSE(d.Amount);
       }},
      {"a pre-tax QR amount never overwrites the amount, a 0 stays",
       [](InvoiceData& d) {
         d.QrInvoiceType = "01";
         d.QrInvoiceAmount = 50;
         d.Amount = 0.0;
         d.TotalAmountWords = "text words";
       },
       [](const InvoiceData& d) {
         // Amount already holds a value, even 0.0, so the QR's 50 does not replace it. With no
         // total, the text's words are left alone.
         EXPECT_EQ(d.Amount, 0.0);
         EXPECT_FALSE(d.TotalAmount);
         EXPECT_EQ(d.TotalAmountWords, "text words");  // no total to write them from
       }},
      {"a pre-tax QR amount beside the printed total gives the tax",
       [](InvoiceData& d) {
         d.QrInvoiceType = "10";
         d.QrInvoiceAmount = 510.68;
         d.TotalAmount = 526.0;
       },
       [](const InvoiceData& d) {
         // The tax is worked out from the pair: 526.00 − 510.68 = 15.32.
         EXPECT_EQ(d.Amount, 510.68);
         EXPECT_EQ(d.TaxAmount, 15.32);
       }},
      {"a code already in the record is kept, and decides the amount's target",
       [](InvoiceData& d) {
         d.InvoiceTypeCode = "32";
         d.QrInvoiceType = "10";
         d.QrInvoiceAmount = 50;
       },
       [](const InvoiceData& d) {
         EXPECT_EQ(d.InvoiceTypeCode, "32");
         // The record's 32 decides, not the QR's 10, so the 50 goes to the total.
         EXPECT_EQ(d.TotalAmount, 50.0);
         EXPECT_FALSE(d.Amount);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceData d;
    c.given(d);
    fillFromQR(d);
    c.check(d);
  }
}

TEST(FillFromQRTest, AmountBeforeTaxForTheOlderVatCodes) {
  // Every code the type table names 增值税… carries the amount before tax; the rest the total.
  const struct {
    const char* code;
    bool beforeTax;
  } cases[] = {
      {"01", true},  {"02", true},  {"04", true},  {"05", true},  {"06", true},  {"07", true},
      {"08", true},  {"09", true},  {"10", true},  {"11", true},  {"20", true},  {"03", false},
      {"14", false}, {"15", false}, {"16", false}, {"31", false}, {"32", false}, {"41", false},
      {"99", false}, {"", false},
  };
  for (const auto& c : cases) {
    InvoiceData d;
    d.QrInvoiceType = c.code;
    d.QrInvoiceAmount = 100;
    fillFromQR(d);
    // For each code, exactly one of Amount and TotalAmount must hold the 100; the empty code goes
    // with the total side.
    EXPECT_EQ(d.Amount, c.beforeTax ? std::optional(100.0) : std::nullopt) << c.code;
    EXPECT_EQ(d.TotalAmount, c.beforeTax ? std::nullopt : std::optional(100.0)) << c.code;
  }
}

TEST(ParseFileTest, FaultsBecomeParseErrorsAndKeepWhatWasFound) {
  const struct {
    const char* name;
    std::function<void()> fault;
    const char* want;
  } cases[] = {
      {"exception", [] { throw std::runtime_error("boom"); }, "解析异常: boom"},
      {"out of memory", [] { throw std::bad_alloc(); }, "解析异常: 内存不足"},
      {"anything else", [] { throw 42; }, "解析异常: 未知错误"},
  };
  for (const auto& c : cases) {
    // This overload runs the given reader on the fresh record. Whatever it wrote before throwing
    // must survive, along with the file fields taken from the path.
    const InvoiceData d = ParseFile("/x/a.pdf", [&](InvoiceData& r) {
      r.SellerName = "kept";
      c.fault();
    });
    EXPECT_EQ(d.ParseError, c.want) << c.name;
    EXPECT_EQ(d.SellerName, "kept") << c.name;
    EXPECT_EQ(d.FileName, "a.pdf") << c.name;
  }
}

TEST(ParseFilesTest, AnEmptyListStartsNothing) {
  std::atomic<int> calls{0};
  // The reader counts its calls; with no paths it must never run.
  EXPECT_TRUE(ParseFiles({}, [&](const std::string& p) {
                ++calls;
                return newInvoiceRecord(p);
              }).empty());
  EXPECT_EQ(calls, 0);
}

TEST(ParseFilesTest, OrderKeptAtMostSixAtOnceAndAFaultStaysWithItsFile) {
  std::vector<std::string> paths;
  // Paths /in/0.pdf to /in/13.pdf. Each reader recovers its index from the stem.
  for (int i = 0; i < 14; ++i) paths.push_back("/in/" + std::to_string(i) + ".pdf");
  std::atomic<int> inFlight{0}, most{0};
  std::mutex mu;
  std::vector<int> started;
  const auto results = ParseFiles(paths, [&](const std::string& path) {
    const int i = std::stoi(fs::path(path).stem().string());
    {
      std::lock_guard lock(mu);
      started.push_back(i);
    }
    // inFlight counts readers running at once, and most keeps the highest value seen.
    const int now = ++inFlight;
    int seen = most.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least now,
    // even when another thread raised it first.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Later files finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (14 - i)));
    --inFlight;
    // inFlight is decremented before the throw, so the concurrency count stays right for the
    // faulting file too.
    if (i == 3) throw std::runtime_error("broken file");
    InvoiceData d = newInvoiceRecord(path);
    d.InvoiceNumber = std::to_string(i);
    return d;
  });
  ASSERT_EQ(results.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Results must line up with the input by index. The error for path 3 must land on record 3
    // only.
    EXPECT_EQ(results[i].SourceFile, paths[i]);
    if (i == 3) {
      EXPECT_EQ(results[i].ParseError, "解析异常: broken file");
    } else {
      EXPECT_EQ(results[i].InvoiceNumber, std::to_string(i));
      EXPECT_EQ(results[i].ParseError, "");
    }
  }
  EXPECT_LE(most.load(), 6);
  // At least 2 shows that the calls really overlapped. At most 6 is the pool's limit.
  EXPECT_GE(most.load(), 2);
  ASSERT_EQ(started.size(), paths.size());
  // The first six taken are the first six paths.
  EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 6), (std::set<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ParseFilesTest, RealFilesGiveTheSameRecordsAsOneByOne) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* f : {"pdf/digital_normal.pdf", "images/photo_1200x800.jpg", "pdf/digital_no_qr.pdf",
                        "pdf/qr_tiny_images.pdf", "images/screenshot_1280x720.png", "pdf/scan_no_text.pdf",
                        "pdf/toll.pdf", "images/no_qr_800x600.jpg", "pdf/vat_e_special.pdf"}) {
    paths.push_back((kFixtures / f).string());
  }
  // The first 3000 bytes of a good PDF, giving a cut-off file. missing.pdf is never written, and
  // note.txt has an unsupported extension.
  writeFile(dir / "damaged.pdf", readFile(kFixtures / "pdf/digital_normal.pdf").substr(0, 3000));
  paths.push_back((dir / "damaged.pdf").string());
  paths.push_back((dir / "missing.pdf").string());
  paths.push_back((dir / "note.txt").string());
  const auto all = ParseFiles(paths);
  ASSERT_EQ(all.size(), paths.size());
  // The workers give what recognition in this process gives.
  for (size_t i = 0; i < paths.size(); ++i) {
    // Comparing the JSON forms checks every serialized field, errors included, against parsing
    // each path directly.
    EXPECT_EQ(toJson(all[i]), toJson(parseFileInProcess(paths[i]))) << paths[i];
  }
}

TEST(ParseFileTest, DamagedFilesEndInCleanMessages) {
  TempDir dir;
  const std::string pdf = readFile(kFixtures / "pdf/digital_normal.pdf");
  const std::string jpg = readFile(kFixtures / "images/photo_1200x800.jpg");
  const std::string png = readFile(kFixtures / "images/screenshot_1280x720.png");
  const std::string broken = "未从 PDF 中提取到发票信息: 文件不是 PDF 或已损坏";
  const struct {
    const char* name;
    std::string bytes;
    // "*" is used where the outcome depends on how much of the cut file is still readable.
    std::string error;  // "*": any of the clean outcomes
  } cases[] = {
      {"empty.pdf", "", broken},
      {"header.pdf", "%PDF-1.7\n", broken},
      {"half.pdf", pdf.substr(0, pdf.size() / 2), "*"},
      {"noise.pdf", std::string(4096, '\xA7'), broken},
      {"secret.pdf", passwordProtectedPdf("Secret"), "未从 PDF 中提取到发票信息: 需要密码"},
      {"half.jpg", jpg.substr(0, jpg.size() / 2), "加载图片失败: 解码图片失败: JPEG 数据有误: Premature end of JPEG file"},
      {"half.png", png.substr(0, png.size() / 2), "加载图片失败: 解码图片失败: PNG 数据有误: 数据不完整"},
      {"text.png", "not an image", "加载图片失败: 解码图片失败: 不支持的图片格式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.bytes);
    const InvoiceData d = ParseFile((dir / c.name).string());
    if (c.error == "*") {
      // Half a PDF may still yield an invoice. Otherwise it must fail with the PDF message and not
      // with an exception text.
      EXPECT_TRUE(d.ParseError.empty() || d.ParseError.starts_with("未从 PDF 中提取到发票信息")) << d.ParseError;
    } else {
      EXPECT_EQ(d.ParseError, c.error);
    }
  }
}

// ---- every generated invoice beside its expected values ------------------------------------

const char* const kQrKeys[] = {"qrInvoiceType", "qrInvoiceCode", "qrInvoiceNumber", "qrInvoiceDate",
                               "qrInvoiceAmount", "qrCheckCode", "qrRawText"};

// The fixtures give the title as printed; the record holds the name of the type table.
const std::map<std::string, std::string> kTitleNames = {
    {"电子发票（普通发票）", "增值税电子普通发票"},
    {"电子发票（增值税专用发票）", "增值税专用发票"},
    {"增值税电子普通发票", "增值税电子普通发票"},
    {"增值税电子专用发票", "增值税电子专用发票"},
};

// Lists every non-.json entry, each expected to have a sibling .json. Sorting gives a fixed order,
// since directory_iterator's order is unspecified.
std::vector<fs::path> fixtures(const char* sub) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kFixtures / sub)) {
    if (e.path().extension() != ".json") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ParseFileFixturesTest, InvoicePdfs) {
  const auto files = fixtures("pdf");
  // Guards against an empty or wrong fixture directory passing with no checks at all.
  ASSERT_GE(files.size(), 16u);
  for (const auto& file : files) {
    const std::string name = file.stem().string();
    SCOPED_TRACE(name);
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    const std::string kind = want["kind"];
    const InvoiceData d = ParseFile(file.string());
    const Json got = toJson(d);
    if (kind == "not-invoice") {
      // A document that is no invoice gives no field at all, however invoice-like its words.
      EXPECT_EQ(d.ParseError, "未从 PDF 中提取到发票信息");
      EXPECT_EQ(d.ParseMethod, "none");
      // All keys except the five file and outcome keys must be null or the empty string.
      for (const auto& [key, value] : got.items()) {
        if (key == "sourceFile" || key == "fileName" || key == "fileExt" || key == "parseMethod" || key == "parseError") {
          continue;
        }
        EXPECT_TRUE(value.is_null() || value == "") << key << ": " << value;
      }
      continue;
    }
    EXPECT_EQ(d.ParseError, "");
    // Maps the fixture's kind onto the method name: "text+qr" gives pdf-qr+text, "text" gives
    // pdf-text, and anything else gives pdf-qr.
    EXPECT_EQ(d.ParseMethod, kind == "text+qr" ? "pdf-qr+text" : kind == "text" ? "pdf-text" : "pdf-qr");
    const Json garbled = want.value("garbled", Json::array());
    for (const auto& [key, value] : want.items()) {
      if (key == "kind" || key == "notes" || key == "garbled") continue;
      Json expected = value;
      if (std::find(garbled.begin(), garbled.end(), key) != garbled.end()) {
        // The text layer carries it broken: left empty rather than wrong, unless the QR code
        // says it too.
        if (key == "invoiceNumber" || key == "invoiceDate" || key == "invoiceCode") {
          // A QR code supplies number, date and code, so the printed value is still expected when
          // qrRawText is present.
          expected = want.contains("qrRawText") ? value : Json("");
        } else if (key == "invoiceType") {
          // The QR type is looked up in the type table; .at throws for a code the table lacks.
          expected = want.contains("qrRawText") ? Json(invoiceTypeNames().at(want["qrInvoiceType"])) : Json("");
        } else if (key == "totalAmountWords") {
          expected = amountToChinese(want["totalAmount"].get<double>());  // written from the total
        } else {
          expected = "";
        }
      } else if (kind == "qr" && !key.starts_with("qr") && key != "invoiceNumber" && key != "invoiceDate" &&
          key != "invoiceCode" && key != "invoiceType") {
        // A scanned page has no text layer: the QR code is all there is. Its amount stands
        // where the invoice prints the same figure, and words are written from a total only.
        const Json& qrAmount = want["qrInvoiceAmount"];
        // Only the amount or total that equals the QR amount can be filled, since the QR's figure
        // is all there is.
        const bool fromQr = (key == "amount" || key == "totalAmount") && value == qrAmount;
        // Words are expected only where the QR amount became the total.
        if (key == "totalAmountWords" && want.value("totalAmount", Json()) == qrAmount) {
          expected = amountToChinese(qrAmount.get<double>());
        } else if (!fromQr) {
          expected = value.is_string() ? Json("") : Json(nullptr);
        }
      } else if (key == "invoiceType") {
        // A text invoice prints a title, which kTitleNames turns into the table's name; a QR-only
        // page takes the name of its QR code.
        expected = kind == "qr" ? Json(invoiceTypeNames().at(want["qrInvoiceType"])) : Json(kTitleNames.at(value));
      } else if (key == "totalAmountWords") {
        expected = amountToChinese(want["totalAmount"].get<double>());  // written from the total
      }
      EXPECT_EQ(got[key], expected) << key;
    }
    // Without a QR type, the code is looked up from the recognized name, the same lookup
    // fillFromQR uses.
    EXPECT_EQ(d.InvoiceTypeCode, want.contains("qrInvoiceType") ? want["qrInvoiceType"].get<std::string>()
                                                                : invoiceTypeCodeFor(d.InvoiceType));
  }
}

TEST(ParseFileFixturesTest, PhotosScansAndScreenshots) {
  const auto files = fixtures("images");
  // Guards against an empty or wrong images fixture directory.
  ASSERT_GE(files.size(), 11u);
  for (const auto& file : files) {
    const std::string name = file.stem().string();
    SCOPED_TRACE(name);
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    const std::string ext = file.extension().string();
    InvoiceData d;
    // ParseFile rejects these extensions, so the image reader and fillFromQR are called directly
    // in the order ParseFile uses them.
    if (ext == ".tif" || ext == ".webp") {
      // The library takes PNG and JPEG files only; these two show that the content decides
      // the decoder, through the same image path.
      EXPECT_EQ(ParseFile(file.string()).ParseError, "不支持的文件格式: " + ext);
      d = newInvoiceRecord(file.string());
      parseImageFile(file.string(), d);
      fillFromQR(d);
    } else {
      d = ParseFile(file.string());
    }
    if (want["kind"] == "none") {
      EXPECT_EQ(d.ParseError, "二维码解码失败: 未识别到二维码");
      continue;
    }
    // Its five fields fail the count check, and the message ends with the raw text read.
    if (name == "qr_five_fields") {
      EXPECT_EQ(d.ParseError, "二维码解码失败: 发票二维码字段数量不足，需要至少6个字段，当前5个: " +
                                  want["qrRawText"].get<std::string>());
      continue;
    }
    ASSERT_EQ(d.ParseError, "");
    EXPECT_EQ(d.ParseMethod, "qr");
    const Json got = toJson(d);
    // Only the QR code is machine-readable on a picture; the printed values beside it are
    // for a person (and for the page's own recognition).
    for (const char* key : kQrKeys) EXPECT_EQ(got[key], want[key]) << key;
    EXPECT_EQ(d.InvoiceNumber, want["qrInvoiceNumber"]);
    EXPECT_EQ(d.InvoiceDate, want["qrInvoiceDate"]);
    EXPECT_EQ(d.InvoiceCode, want["qrInvoiceCode"]);
    EXPECT_EQ(d.InvoiceTypeCode, want["qrInvoiceType"]);
    EXPECT_EQ(d.InvoiceType, invoiceTypeNames().at(want["qrInvoiceType"]));
    // The QR amount fills one of amount and total; on a picture of the whole invoice it is the
    // figure printed there.
    EXPECT_NE(d.Amount.has_value(), d.TotalAmount.has_value());
    const char* filled = d.Amount ? "amount" : "totalAmount";
    EXPECT_EQ(got[filled], want["qrInvoiceAmount"]);
    // The printed value is checked too, when the fixture lists one under that key.
    if (want.contains(filled)) {
      EXPECT_EQ(got[filled], want[filled]) << filled;
    }
  }
}

TEST(ParseFileTest, AQrCodeDrawnAsShapesIsReadFromAPictureOfThePage) {
  // No image holds the code and the number is drawn as shapes, so the text layer has none.
  const fs::path file = kFixtures / "page/vector_qr.pdf";
  const Json want = readJson(fs::path(file).replace_extension(".json"));
  const InvoiceData d = ParseFile(file.string());
  EXPECT_EQ(d.ParseError, "");
  // The code is found by rendering the page, yet the method still counts the text layer, which
  // supplied fields such as the seller.
  EXPECT_EQ(d.ParseMethod, "pdf-qr+text");
  EXPECT_EQ(d.QrRawText, want["qrRawText"]);
  EXPECT_EQ(d.InvoiceNumber, want["invoiceNumber"]);
  EXPECT_EQ(d.InvoiceDate, want["invoiceDate"]);
  EXPECT_EQ(d.SellerName, want["sellerName"]);  // the text layer still counts
}

}  // namespace
}  // namespace ivbk::parser
