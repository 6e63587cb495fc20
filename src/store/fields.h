#pragma once
// The one table of the invoice's fields. Column list, row reader, upsert values, JSON
// writer, editable-field lookup and the copy to and from the parser's record all read it,
// so a new field is one line here (plus its column in the schema, which a test compares).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "store/records.h"

namespace ivbk::store {

// How the upsert treats a column.
enum class Upsert {
  Always,      // written on insert and on update
  InsertOnly,  // written on insert, kept on update (the key, the first root, the corrections)
  // The user's verification result: kept on update while the invoice stays the same one
  // (code, number, date and total unchanged), else written like Always.
  SameInvoice,
  Never,       // left to the database (id and the time stamps)
};

enum class FieldKind { Integer, Text, Amount };

struct FieldInfo {
  const char* column;
  const char* key;  // JSON key, also the parser record's key for the fields both share
  bool editable = false;
  Upsert upsert = Upsert::Always;
  // The JSON writes this field after the next one: the columns list total_amount_words
  // before project_name, the record's JSON the other way round.
  bool jsonAfterNext = false;
};

template <class T>
constexpr FieldKind kindOf() {
  if constexpr (std::is_same_v<T, int64_t>) {
    return FieldKind::Integer;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return FieldKind::Text;
  } else {
    static_assert(std::is_same_v<T, std::optional<double>>);
    return FieldKind::Amount;
  }
}

// Calls visit(info, member) for every field in column order; member is a pointer to the
// InvoiceRecord member, so its type gives the kind.
template <class Visit>
constexpr void forEachInvoiceField(Visit&& v) {
  using R = InvoiceRecord;
  constexpr bool E = true;
  v(FieldInfo{"id", "id", false, Upsert::Never}, &R::ID);
  v(FieldInfo{"source_path", "sourcePath", false, Upsert::InsertOnly}, &R::SourcePath);
  v(FieldInfo{"file_name", "fileName"}, &R::FileName);
  v(FieldInfo{"file_ext", "fileExt"}, &R::FileExt);
  v(FieldInfo{"file_size", "fileSize"}, &R::FileSize);
  v(FieldInfo{"file_mod_time", "fileModTime"}, &R::FileModTime);
  v(FieldInfo{"sub_dir", "subDir"}, &R::SubDir);
  v(FieldInfo{"root_dir", "rootDir", false, Upsert::InsertOnly}, &R::RootDir);
  v(FieldInfo{"invoice_type", "invoiceType", E}, &R::InvoiceType);
  v(FieldInfo{"invoice_type_code", "invoiceTypeCode", E}, &R::InvoiceTypeCode);
  v(FieldInfo{"invoice_code", "invoiceCode", E}, &R::InvoiceCode);
  v(FieldInfo{"invoice_number", "invoiceNumber", E}, &R::InvoiceNumber);
  v(FieldInfo{"invoice_date", "invoiceDate", E}, &R::InvoiceDate);
  v(FieldInfo{"total_amount", "totalAmount", E}, &R::TotalAmount);
  v(FieldInfo{"amount", "amount", E}, &R::Amount);
  v(FieldInfo{"tax_amount", "taxAmount", E}, &R::TaxAmount);
  v(FieldInfo{"seller_name", "sellerName", E}, &R::SellerName);
  v(FieldInfo{"seller_tax_id", "sellerTaxId", E}, &R::SellerTaxID);
  v(FieldInfo{"seller_address", "sellerAddress", E}, &R::SellerAddress);
  v(FieldInfo{"seller_account", "sellerAccount", E}, &R::SellerAccount);
  v(FieldInfo{"buyer_name", "buyerName", E}, &R::BuyerName);
  v(FieldInfo{"buyer_tax_id", "buyerTaxId", E}, &R::BuyerTaxID);
  v(FieldInfo{"buyer_address", "buyerAddress", E}, &R::BuyerAddress);
  v(FieldInfo{"buyer_account", "buyerAccount", E}, &R::BuyerAccount);
  v(FieldInfo{"issuer", "issuer", E}, &R::Issuer);
  v(FieldInfo{"total_amount_words", "totalAmountWords", E, Upsert::Always, true}, &R::TotalAmountWords);
  v(FieldInfo{"project_name", "projectName", E}, &R::ProjectName);
  v(FieldInfo{"qr_invoice_type", "qrInvoiceType"}, &R::QrInvoiceType);
  v(FieldInfo{"qr_invoice_code", "qrInvoiceCode"}, &R::QrInvoiceCode);
  v(FieldInfo{"qr_invoice_number", "qrInvoiceNumber"}, &R::QrInvoiceNumber);
  v(FieldInfo{"qr_invoice_date", "qrInvoiceDate"}, &R::QrInvoiceDate);
  v(FieldInfo{"qr_invoice_amount", "qrInvoiceAmount"}, &R::QrInvoiceAmount);
  v(FieldInfo{"qr_check_code", "qrCheckCode"}, &R::QrCheckCode);
  v(FieldInfo{"qr_raw_text", "qrRawText"}, &R::QrRawText);
  v(FieldInfo{"verify_status", "verifyStatus", false, Upsert::SameInvoice}, &R::VerifyStatus);
  v(FieldInfo{"verify_time", "verifyTime", false, Upsert::SameInvoice}, &R::VerifyTime);
  v(FieldInfo{"verify_message", "verifyMessage", false, Upsert::SameInvoice}, &R::VerifyMessage);
  v(FieldInfo{"parse_method", "parseMethod", E}, &R::ParseMethod);
  v(FieldInfo{"parse_error", "parseError", E}, &R::ParseError);
  v(FieldInfo{"parse_version", "parseVersion"}, &R::ParseVersion);
  v(FieldInfo{"remarks", "remarks", E}, &R::Remarks);
  v(FieldInfo{"passenger_name", "passengerName", E}, &R::PassengerName);
  v(FieldInfo{"passenger_id_number", "passengerIdNumber", E}, &R::PassengerIdNumber);
  v(FieldInfo{"trip_number", "tripNumber", E}, &R::TripNumber);
  v(FieldInfo{"departure_place", "departurePlace", E}, &R::DeparturePlace);
  v(FieldInfo{"arrival_place", "arrivalPlace", E}, &R::ArrivalPlace);
  v(FieldInfo{"travel_date", "travelDate", E}, &R::TravelDate);
  v(FieldInfo{"departure_time", "departureTime", E}, &R::DepartureTime);
  v(FieldInfo{"seat_class", "seatClass", E}, &R::SeatClass);
  v(FieldInfo{"e_ticket_number", "eTicketNumber", E}, &R::ETicketNumber);
  v(FieldInfo{"manual_fields", "manualFields", false, Upsert::InsertOnly}, &R::ManualFields);
  v(FieldInfo{"created_at", "createdAt", false, Upsert::Never}, &R::CreatedAt);
  v(FieldInfo{"updated_at", "updatedAt", false, Upsert::Never}, &R::UpdatedAt);
}

// Calls visit(info, field) for every field of a record, in column order.
template <class Record, class Visit>
  requires std::is_same_v<std::remove_const_t<Record>, InvoiceRecord>
void forEachInvoiceField(Record& r, Visit&& visit) {
  forEachInvoiceField([&](const FieldInfo& info, auto member) { visit(info, r.*member); });
}

constexpr size_t countInvoiceFields(bool (*keep)(const FieldInfo&)) {
  size_t n = 0;
  forEachInvoiceField([&](const FieldInfo& f, auto) { n += keep(f) ? 1 : 0; });
  return n;
}

inline constexpr size_t kInvoiceFieldCount = countInvoiceFields([](const FieldInfo&) { return true; });
inline constexpr size_t kUpsertFieldCount =
    countInvoiceFields([](const FieldInfo& f) { return f.upsert != Upsert::Never; });

}  // namespace ivbk::store
