#pragma once
// Recognition of invoice files: one record per file, on a bounded set of workers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/types.h"

namespace ivbk::parser {

// At most this many files are recognised at once per call.
inline constexpr size_t kMaxParseWorkers = 6;

// One record per path, at the path's index, each recognised by a worker process (see
// pool.h). Never fails; an empty list starts nothing.
std::vector<InvoiceData> ParseFiles(const std::vector<std::string>& paths);

// The same with the per-file recognition supplied by the caller (tests watch the workers).
using FileParser = std::function<InvoiceData(const std::string& path)>;
std::vector<InvoiceData> ParseFiles(const std::vector<std::string>& paths, const FileParser& parse);

// Recognises one file by its extension: PDF (QR images and text layer), image (QR code),
// OFD (see parser/ofd/ofd.h) or the XML of a fully digital invoice, in a worker process.
// Never fails and never throws: every failure is the record's ParseError.
InvoiceData ParseFile(const std::string& path);

// The same in this process: what a worker runs. A hostile file can take the calling
// process down with it, so the program itself never calls this.
InvoiceData parseFileInProcess(const std::string& path);

// In this process, with the recognition step supplied by the caller (tests inject faults).
InvoiceData ParseFile(const std::string& path, const std::function<void(InvoiceData&)>& recognise);

// The record ParseFile starts from: source path, file name, lower-cased extension, "none".
InvoiceData newInvoiceRecord(const std::string& path);

// The steps of ParseFile, each filling the record in place.
void parseImageFile(const std::string& path, InvoiceData& record);
void parsePDFFile(const std::string& path, InvoiceData& record);
// Copies the QR values into still-empty main fields, derives type name or code, the
// amount from the QR and the amount in words.
void fillFromQR(InvoiceData& record);

// Whether none of the fields that make a record useful is set.
bool hasNoInvoiceFields(const InvoiceData& record);

// The QR payloads of the older VAT invoices (every code the type table names 增值税…, paper
// and electronic, 专票 and 普票) carry the amount before tax. Fully digital invoices (31, 32)
// carry the total with tax, and every other code is taken to do the same.
bool qrAmountIsBeforeTax(std::string_view typeCode);

}  // namespace ivbk::parser
