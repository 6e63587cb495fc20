// JBIG2 pictures (the QR codes of older OFD invoices) with the system's JBIG2 decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "parser/image_codecs.h"

// Last: the decoder's header redefines inline when it thinks the compiler lacks it.
extern "C" {
#include <jbig2.h>
}

namespace ivbk::parser::codecs {

namespace {

// A 1-bit page of the largest picture we accept takes an eighth of a byte per pixel; the
// decoder's regions and symbol dictionaries get as much again and some room besides. A
// stream that asks for more is refused while it decodes, before its page exists.
constexpr size_t kMemoryBudget = kMaxImagePixels / 8 * 2 + (16u << 20);

// Every block carries its size in front, so that the budget follows frees and reallocs.
struct BudgetAllocator {
  Jbig2Allocator base;
  size_t used = 0;
  bool exhausted = false;
};

constexpr size_t kHeader = alignof(std::max_align_t);

void* budgetAlloc(Jbig2Allocator* a, size_t size) {
  auto* self = reinterpret_cast<BudgetAllocator*>(a);
  if (size > kMemoryBudget || self->used + size > kMemoryBudget) {
    self->exhausted = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  self->used += size;
  return block + kHeader;
}

void budgetFree(Jbig2Allocator* a, void* p) {
  if (p == nullptr) return;
  auto* self = reinterpret_cast<BudgetAllocator*>(a);
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  self->used -= size;
  std::free(block);
}

void* budgetRealloc(Jbig2Allocator* a, void* p, size_t size) {
  if (p == nullptr) return budgetAlloc(a, size);
  auto* self = reinterpret_cast<BudgetAllocator*>(a);
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > kMemoryBudget || self->used - old + size > kMemoryBudget) {
    self->exhausted = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  self->used = self->used - old + size;
  return grown + kHeader;
}

struct ErrorSink {
  std::string first;
};

void onError(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
  auto* sink = static_cast<ErrorSink*>(data);
  if (severity == JBIG2_SEVERITY_FATAL && sink->first.empty() && msg != nullptr) sink->first = msg;
}

}  // namespace

Result<ImagePtr> decodeJbig2(std::span<const uint8_t> data) {
  BudgetAllocator allocator{{budgetAlloc, budgetFree, budgetRealloc}};
  ErrorSink errors;
  Jbig2Ctx* raw = jbig2_ctx_new(&allocator.base, static_cast<Jbig2Options>(0), nullptr, onError, &errors);
  if (raw == nullptr) return fail("JBIG2 解码器初始化失败");
  const auto freeCtx = [](Jbig2Ctx* c) { jbig2_ctx_free(c); };
  std::unique_ptr<Jbig2Ctx, decltype(freeCtx)> ctx(raw, freeCtx);

  const int status = jbig2_data_in(ctx.get(), data.data(), data.size());
  if (allocator.exhausted) return fail("JBIG2 图片过大");
  if (status < 0) return wrap("JBIG2 数据有误", errors.first.empty() ? "无法解码" : errors.first);
  // Only a page the stream finishes is drawn: a cut stream gives half a picture, which
  // is worse than none for a QR code.
  Jbig2Image* page = jbig2_page_out(ctx.get());
  if (page == nullptr) return fail("JBIG2 数据有误: 数据不完整");
  const auto release = [&ctx](Jbig2Image* p) { jbig2_release_page(ctx.get(), p); };
  std::unique_ptr<Jbig2Image, decltype(release)> held(page, release);
  if (auto ok = checkImageSize(page->width, page->height); !ok) return std::unexpected(ok.error());

  // 1 is black.
  auto image = std::make_shared<Image>(
      PixelFormat::Gray8, Rect{0, 0, static_cast<int>(page->width), static_cast<int>(page->height)});
  for (uint32_t y = 0; y < page->height; ++y) {
    const uint8_t* in = page->data + static_cast<size_t>(y) * page->stride;
    uint8_t* out = image->row(static_cast<int>(y));
    for (uint32_t x = 0; x < page->width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
  }
  return image;
}

}  // namespace ivbk::parser::codecs
