#pragma once
// Small PDFs that make a reader spend without end: a form that draws itself, streams that
// inflate to gigabytes, a page tree that loops. Each is a few hundred bytes to a megabyte.
#include <zlib.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "support/pdf_builder.h"

namespace ivbk::testing {

// A zlib stream that inflates to `mebibytes` MiB of zero bytes, made without compressing
// them all: a block of one MiB flushed so that it refers to nothing before it is valid
// anywhere in the stream, so copies of it are simply strung together.
inline std::string flateZeros(unsigned mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  deflateInit(&z, 9);
  auto run = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string head = run(zeros, Z_FULL_FLUSH);  // with the zlib header
  const std::string block = run(zeros, Z_FULL_FLUSH);
  std::string tail = run("", Z_FINISH);
  deflateEnd(&z);
  // The checksum at the end covers everything the copies add up to.
  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong sum = one;
  for (unsigned i = 1; i < mebibytes; ++i) sum = adler32_combine(sum, one, static_cast<z_off_t>(zeros.size()));
  tail.resize(tail.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8) tail.push_back(static_cast<char>((sum >> shift) & 0xFF));
  std::string out = head;
  for (unsigned i = 1; i < mebibytes; ++i) out += block;
  return out + tail;
}

// A page that draws form X1, which draws itself `calls` times: the expansion is
// calls^depth.
inline std::string selfDrawingFormPdf(int calls) {
  std::string body;
  for (int i = 0; i < calls; ++i) body += "/X1 Do ";
  const int form = PdfBuilder({PdfPageSpec{}}).firstExtraObject();
  PdfBuilder pdf({PdfPageSpec{"/X1 Do\n", 0, 595, 842, fmt::format("/XObject << /X1 {} 0 R >>", form)}});
  pdf.addObject(fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << "
                            "/X1 {0} 0 R >> >> /Length {1} >>\nstream\n{2}\nendstream",
                            form, body.size(), body));
  return pdf.build();
}

// A page whose content stream inflates to `mebibytes` MiB.
inline std::string contentBombPdf(unsigned mebibytes) {
  PdfPageSpec page{flateZeros(mebibytes)};
  page.contentEntries = "/Filter /FlateDecode";
  return PdfBuilder({page}).build();
}

// A page that draws one black image of side × side pixels (DeviceGray or DeviceRGB), stored
// as a small Flate stream.
inline std::string blackImagePdf(int side, bool rgb) {
  const uint64_t bytes = (rgb ? 3u : 1u) * static_cast<uint64_t>(side) * static_cast<uint64_t>(side);
  const std::string data = flateZeros(static_cast<unsigned>((bytes + (1 << 20) - 1) >> 20));
  const int image = PdfBuilder({PdfPageSpec{}}).firstExtraObject();
  PdfBuilder pdf({PdfPageSpec{"q 500 0 0 500 50 300 cm /Im1 Do Q\n", 0, 595, 842,
                              fmt::format("/XObject << /Im1 {} 0 R >>", image)}});
  pdf.addObject(fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace {1} "
                            "/BitsPerComponent 8 /Filter /FlateDecode /Length {2} >>\nstream\n{3}\nendstream",
                            side, rgb ? "/DeviceRGB" : "/DeviceGray", data.size(), data));
  return pdf.build();
}

// A page tree whose root lists itself as its only kid.
inline std::string loopingPageTreePdf() {
  std::string pdf = PdfBuilder({PdfPageSpec{pdfText("Hello")}}).build();
  // Same length, so the cross-reference offsets stay right.
  const std::string kids = "/Kids [4 0 R ]";
  pdf.replace(pdf.find(kids), kids.size(), "/Kids [2 0 R ]");
  return pdf;
}

}  // namespace ivbk::testing
