#pragma once
// Plain records the invoice store reads and writes. JSON forms live in records_json.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ivbk::store {

// One row of the invoices table (every column but has_correction). Absent amounts are
// nullopt, never 0; ID is 0 and the time stamps are empty until the row is read back.
struct InvoiceRecord {
  int64_t ID = 0;
  std::string SourcePath;
  std::string FileName;
  std::string FileExt;
  int64_t FileSize = 0;
  std::string FileModTime;
  std::string SubDir;
  std::string RootDir;
  std::string InvoiceType;
  std::string InvoiceTypeCode;
  std::string InvoiceCode;
  std::string InvoiceNumber;
  std::string InvoiceDate;
  std::optional<double> TotalAmount;
  std::optional<double> Amount;
  std::optional<double> TaxAmount;
  std::string SellerName;
  std::string SellerTaxID;
  std::string SellerAddress;
  std::string SellerAccount;
  std::string BuyerName;
  std::string BuyerTaxID;
  std::string BuyerAddress;
  std::string BuyerAccount;
  std::string PassengerName;
  std::string PassengerIdNumber;
  std::string TripNumber;
  std::string DeparturePlace;
  std::string ArrivalPlace;
  std::string TravelDate;
  std::string DepartureTime;
  std::string SeatClass;
  std::string ETicketNumber;
  std::string Issuer;
  std::string ProjectName;
  std::string TotalAmountWords;
  std::string QrInvoiceType;
  std::string QrInvoiceCode;
  std::string QrInvoiceNumber;
  std::string QrInvoiceDate;
  std::optional<double> QrInvoiceAmount;
  std::string QrCheckCode;
  std::string QrRawText;
  std::string VerifyStatus;
  std::string VerifyTime;
  std::string VerifyMessage;
  std::string ParseMethod;
  std::string ParseError;
  std::string ParseVersion;
  std::string Remarks;
  std::string ManualFields;
  std::string CreatedAt;
  std::string UpdatedAt;

  bool operator==(const InvoiceRecord&) const = default;
};

// List filter; an empty field sets no condition.
struct Filter {
  std::string RootDir;
  std::string VerifyStatus;
  std::string DateFrom;
  std::string DateTo;
  std::string SellerName;
  std::string BuyerName;
  std::string InvoiceType;
  std::string SubDir;  // "__root" selects files lying directly in the root folder
  std::string Search;
  std::string SearchField;
};

struct QueryOption {
  store::Filter Filter;
  std::string SortBy;
  bool SortAsc = false;
  int64_t Offset = 0;
  int64_t Limit = 0;
};

struct QueryResult {
  std::vector<InvoiceRecord> Items;
  int64_t Total = 0;
};

struct Summary {
  int64_t Count = 0;
  std::optional<double> TotalAmount;
  std::optional<double> Amount;
  std::optional<double> TaxAmount;
};

struct MonthlyStat {
  std::string Month;  // YYYY-MM
  int64_t Count = 0;
  std::optional<double> TotalAmount;
};

struct SellerStat {
  std::string SellerName;
  int64_t Count = 0;
  std::optional<double> TotalAmount;
};

struct DirectoryStats {
  int64_t TotalFiles = 0;
  int64_t ParsedFiles = 0;
  int64_t FailedFiles = 0;
  int64_t DuplicateFiles = 0;
};

struct AuditLog {
  int64_t ID = 0;
  std::string EventType;
  std::optional<int64_t> InvoiceID;
  std::string Detail;  // JSON text, kept as stored
  std::string CreatedAt;
};

// The recogniser version written into every row saved from a recognition result. Rows
// with another version count as not recognised by the current recogniser.
inline constexpr const char* kParseVersion = "1";

}  // namespace ivbk::store
