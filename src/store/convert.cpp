#include "store/convert.h"

namespace ivbk::store {

namespace {

// The fields both records share under the same name, so both directions copy the same set.
template <class From, class To>
void copyShared(const From& f, To& t) {
  t.FileName = f.FileName;
  t.FileExt = f.FileExt;
  t.InvoiceType = f.InvoiceType;
  t.InvoiceTypeCode = f.InvoiceTypeCode;
  t.InvoiceCode = f.InvoiceCode;
  t.InvoiceNumber = f.InvoiceNumber;
  t.InvoiceDate = f.InvoiceDate;
  t.TotalAmount = f.TotalAmount;
  t.Amount = f.Amount;
  t.TaxAmount = f.TaxAmount;
  t.SellerName = f.SellerName;
  t.SellerTaxID = f.SellerTaxID;
  t.SellerAddress = f.SellerAddress;
  t.SellerAccount = f.SellerAccount;
  t.BuyerName = f.BuyerName;
  t.BuyerTaxID = f.BuyerTaxID;
  t.BuyerAddress = f.BuyerAddress;
  t.BuyerAccount = f.BuyerAccount;
  t.Issuer = f.Issuer;
  t.ProjectName = f.ProjectName;
  t.TotalAmountWords = f.TotalAmountWords;
  t.QrInvoiceType = f.QrInvoiceType;
  t.QrInvoiceCode = f.QrInvoiceCode;
  t.QrInvoiceNumber = f.QrInvoiceNumber;
  t.QrInvoiceDate = f.QrInvoiceDate;
  t.QrInvoiceAmount = f.QrInvoiceAmount;
  t.QrCheckCode = f.QrCheckCode;
  t.QrRawText = f.QrRawText;
  t.Remarks = f.Remarks;
  t.ParseMethod = f.ParseMethod;
  t.ParseError = f.ParseError;
}

}  // namespace

InvoiceRecord FromParserInvoiceData(const parser::InvoiceData& d, int64_t fileSize, std::string fileModTime,
                                    std::string subDir, std::string rootDir) {
  InvoiceRecord r;
  r.SourcePath = d.SourceFile;
  copyShared(d, r);
  r.FileSize = fileSize;
  r.FileModTime = std::move(fileModTime);
  r.SubDir = std::move(subDir);
  r.RootDir = std::move(rootDir);
  r.ParseVersion = kParseVersion;
  r.ManualFields = "[]";
  return r;
}

parser::InvoiceData ToParserInvoiceData(const InvoiceRecord& r) {
  parser::InvoiceData d;
  d.SourceFile = r.SourcePath;
  copyShared(r, d);
  d.ManualFields = r.ManualFields;
  return d;
}

}  // namespace ivbk::store
