#pragma once
// The seals of an OFD's signatures: where each is stamped and the picture it carries.
// Nothing here checks a signature; a seal is drawn because the file places it, not because
// it is valid.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace ivbk::parser::ofd {

// The seal's picture in an electronic seal structure (DER): its declared type ("ofd", "png",
// "jpg", "gif", ...) in lower case, the picture's bytes and its size in millimetres.
struct SealPicture {
  std::string type;
  std::string data;
  double widthMm = 0, heightMm = 0;
};

// Reads the DER of a signed value (or of a seal on its own) and finds the seal's picture in
// it, in either version of the structure. Fails when the bytes are not DER or hold none.
Result<SealPicture> readSealPicture(std::span<const uint8_t> der);

}  // namespace ivbk::parser::ofd
