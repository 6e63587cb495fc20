#pragma once
// An invoice file turned into a PDF of the pages a person prints of it: every page of a PDF
// with what its annotations show (issuers often put the seal in a stamp annotation), a
// picture upright as its camera recorded it and at its own resolution, an OFD's pages as the
// program draws them. The file is untrusted, so this runs in a recognition worker; the
// result is a small PDF written by the engine itself, one page per printed page, each page
// as large as it is shown.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "parser/pdfwrite.h"

namespace ivbk::parser {

// The bytes of that PDF; the error is the reason the file cannot be printed. skipped, when
// given, gets what the drawing of an OFD had to leave out.
Result<std::string> printPagesOf(const std::filesystem::path& path, std::vector<std::string>* skipped = nullptr);

// The EXIF orientation of a JPEG (1 to 8), 1 when it has none.
int jpegOrientation(std::span<const unsigned char> jpeg);

// The map that draws a picture stored in that orientation upright, filling a page of
// width × height points (its sides already swapped for orientations 5 to 8).
PdfMatrix orientationMatrix(int orientation, double width, double height);

}  // namespace ivbk::parser
