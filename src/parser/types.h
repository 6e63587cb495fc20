#pragma once
// The invoice record produced by recognition and used throughout the program.
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.h"

namespace ivbk::parser {

struct InvoiceData {
  std::string QrInvoiceType;
  std::string QrInvoiceCode;
  std::string QrInvoiceNumber;
  std::string QrInvoiceDate;
  std::optional<double> QrInvoiceAmount;
  std::string QrCheckCode;
  std::string QrRawText;
  std::string SellerName;
  std::string BuyerName;
  std::optional<double> TotalAmount;
  std::optional<double> Amount;
  std::optional<double> TaxAmount;
  std::string InvoiceDate;
  std::string InvoiceCode;
  std::string InvoiceNumber;
  std::string InvoiceType;
  std::string InvoiceTypeCode;
  std::string SellerTaxID;
  std::string BuyerTaxID;
  std::string TotalAmountWords;
  std::string Issuer;
  std::string ProjectName;
  std::string SellerAddress;
  std::string SellerAccount;
  std::string BuyerAddress;
  std::string BuyerAccount;
  // Travel tickets (railway e-tickets, air itineraries); empty for other invoices.
  std::string PassengerName;
  std::string PassengerIdNumber;
  std::string TripNumber;  // train number; for air the flight numbers joined by "/"
  std::string DeparturePlace;
  std::string ArrivalPlace;
  std::string TravelDate;     // YYYY-MM-DD
  std::string DepartureTime;  // HH:MM
  std::string SeatClass;
  std::string ETicketNumber;
  std::string Remarks;
  std::string ManualFields;
  std::string SourceFile;
  std::string FileName;
  std::string FileExt;
  std::string ParseMethod;
  std::string ParseError;

  bool operator==(const InvoiceData&) const = default;
};

// Calls visit(key, field) for every field, in the order of the JSON keys. One table drives
// every conversion, so names and order cannot drift apart.
template <class Record, class Visit>
  requires std::same_as<std::remove_const_t<Record>, InvoiceData>
void forEachField(Record& d, Visit&& visit) {
  visit("qrInvoiceType", d.QrInvoiceType);
  visit("qrInvoiceCode", d.QrInvoiceCode);
  visit("qrInvoiceNumber", d.QrInvoiceNumber);
  visit("qrInvoiceDate", d.QrInvoiceDate);
  visit("qrInvoiceAmount", d.QrInvoiceAmount);
  visit("qrCheckCode", d.QrCheckCode);
  visit("qrRawText", d.QrRawText);
  visit("sellerName", d.SellerName);
  visit("buyerName", d.BuyerName);
  visit("totalAmount", d.TotalAmount);
  visit("amount", d.Amount);
  visit("taxAmount", d.TaxAmount);
  visit("invoiceDate", d.InvoiceDate);
  visit("invoiceCode", d.InvoiceCode);
  visit("invoiceNumber", d.InvoiceNumber);
  visit("invoiceType", d.InvoiceType);
  visit("invoiceTypeCode", d.InvoiceTypeCode);
  visit("sellerTaxId", d.SellerTaxID);
  visit("buyerTaxId", d.BuyerTaxID);
  visit("totalAmountWords", d.TotalAmountWords);
  visit("issuer", d.Issuer);
  visit("projectName", d.ProjectName);
  visit("sellerAddress", d.SellerAddress);
  visit("sellerAccount", d.SellerAccount);
  visit("buyerAddress", d.BuyerAddress);
  visit("buyerAccount", d.BuyerAccount);
  visit("passengerName", d.PassengerName);
  visit("passengerIdNumber", d.PassengerIdNumber);
  visit("tripNumber", d.TripNumber);
  visit("departurePlace", d.DeparturePlace);
  visit("arrivalPlace", d.ArrivalPlace);
  visit("travelDate", d.TravelDate);
  visit("departureTime", d.DepartureTime);
  visit("seatClass", d.SeatClass);
  visit("eTicketNumber", d.ETicketNumber);
  visit("remarks", d.Remarks);
  visit("manualFields", d.ManualFields);
  visit("sourceFile", d.SourceFile);
  visit("fileName", d.FileName);
  visit("fileExt", d.FileExt);
  visit("parseMethod", d.ParseMethod);
  visit("parseError", d.ParseError);
}

// Every key always present, in the fixed order; absent amounts as null.
Json toJson(const InvoiceData& d);
// The same object appended as JSON text, without building it as a tree first.
void appendJson(std::string& out, const InvoiceData& d);

// A JSON array of records written as they come: a library's records are too many to build
// as a tree first.
class RecordsJsonText {
 public:
  void add(const InvoiceData& d);
  // The array; `emptyAs` when nothing was added.
  std::string finish(std::string_view emptyAs = "[]") &&;

 private:
  std::string text_;
};

// The same records as a table, {"keys":[...],"rows":[[...],...]}: the keys once, in the fixed
// order, and each record's values in that order, in ASCII. A library's records travel in
// half the bytes of the objects, and the page reads them back into objects with every key.
class RecordsTableText {
 public:
  RecordsTableText();
  void add(const InvoiceData& d);
  std::string finish() &&;

 private:
  std::string text_;
  bool empty_ = true;
};
// Reads the JSON form back; missing keys keep their empty values.
InvoiceData invoiceDataFromJson(const Json& j);

// Invoice type code (as in the QR payload) to type name. Several codes share a name.
const std::map<std::string, std::string, std::less<>>& invoiceTypeNames();

// The smallest code whose name is exactly `name`; "" when none is.
std::string invoiceTypeCodeFor(std::string_view name);

}  // namespace ivbk::parser
