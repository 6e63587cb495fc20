/*
 * Cuts a font down with HarfBuzz: the bytes are wrapped read-only in a blob, each code point of
 * the text goes into the subset input's unicode set, and the cut face's bytes are copied out. Each
 * HarfBuzz object is owned by an Hb pointer, so every early return releases what was made.
 */
#include "parser/fontsubset.h"

#include <hb-subset.h>

#include <memory>

#include "common/text.h"

namespace ivbk::parser {

namespace {

// A unique_ptr whose deleter calls the given destroy function; the deleter holds no state, so an
// Hb is built from the pointer alone.
template <class T, void (*Destroy)(T*)>
using Hb = std::unique_ptr<T, decltype([](T* p) { Destroy(p); })>;

}  // namespace

Result<std::vector<unsigned char>> subsetFont(std::span<const unsigned char> font, std::string_view text) {
  const Hb<hb_blob_t, hb_blob_destroy> blob(hb_blob_create(reinterpret_cast<const char*>(font.data()),
                                                           static_cast<unsigned>(font.size()),
                                                           HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  const Hb<hb_face_t, hb_face_destroy> face(hb_face_create(blob.get(), 0));
  const Hb<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
  if (!input) return fail("字体裁剪失败");
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  for (size_t i = 0; i < text.size();) hb_set_add(unicodes, decodeUtf8(text, i));
  const Hb<hb_face_t, hb_face_destroy> cut(hb_subset_or_fail(face.get(), input.get()));
  if (!cut) return fail("字体裁剪失败");
  const Hb<hb_blob_t, hb_blob_destroy> out(hb_face_reference_blob(cut.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(out.get(), &length);
  if (data == nullptr || length == 0) return fail("字体裁剪失败");
  // Copied here because the bytes live in the blob that out releases on return.
  return std::vector<unsigned char>(data, data + length);
}

}  // namespace ivbk::parser
