/*
 * Declares the slice of PDFium's C interface that the program reaches through a run-time-loaded
 * library: opaque handle types, the structs and constants the calls exchange, and one table of
 * function pointers. Every call goes through an Api instance, grouped by use: opening documents
 * and pages, reading the text layer, walking page objects and images, attachments, rendering, and
 * building and saving new documents. Handles come in a nesting order (document, then page, then
 * text page or objects), and each has its matching close or destroy entry in the same table.
 */
#pragma once
// The part of PDFium's public C API this program calls, declared here because the library
// is a prebuilt binary loaded at run time. Types and signatures follow PDFium's fpdfview.h,
// fpdf_text.h, fpdf_edit.h and their neighbours.
#include <cstddef>

namespace ivbk::parser::pdfium {

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;

// Each handle points at a struct that is declared but never defined, so handles of different kinds
// cannot be mixed up or dereferenced, only passed back to the library.
struct fpdf_document_t__;
struct fpdf_page_t__;
struct fpdf_textpage_t__;
struct fpdf_pageobject_t__;
struct fpdf_bitmap_t__;
struct fpdf_font_t__;
struct fpdf_xobject_t__;
struct fpdf_attachment_t__;
using FPDF_DOCUMENT = fpdf_document_t__*;
using FPDF_PAGE = fpdf_page_t__*;
using FPDF_TEXTPAGE = fpdf_textpage_t__*;
using FPDF_PAGEOBJECT = fpdf_pageobject_t__*;
using FPDF_BITMAP = fpdf_bitmap_t__*;
using FPDF_FONT = fpdf_font_t__*;
using FPDF_XOBJECT = fpdf_xobject_t__*;
using FPDF_ATTACHMENT = fpdf_attachment_t__*;
using FPDF_WCHAR = unsigned short;
using FPDF_WIDESTRING = const unsigned short*;  // UTF-16LE, NUL-terminated

// Where FPDF_SaveAsCopy writes: called with each block of the file in order.
struct FPDF_FILEWRITE {
  int version;  // 1
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

// Where an image is read from: GetBlock copies size bytes at position into buf.
struct FPDF_FILEACCESS {
  // m_Param is handed back unchanged as param on every m_GetBlock call, which is how the callback
  // finds the caller's source data.
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* m_Param;
};

// Sizes are in PDF points as floats; FPDF_GetPageSizeByIndexF fills one without loading the page.
struct FS_SIZEF {
  float width;
  float height;
};

// The field order here (left, top, right, bottom) differs from FPDFText_GetCharBox (left, right,
// bottom, top) and FPDFPageObj_GetBounds (left, bottom, right, top), so copy between them by name.
// In page coordinates top is greater than bottom.
struct FS_RECTF {
  float left;
  float top;
  float right;
  float bottom;
};

// Version 2 of the configuration: no user font paths, no V8 isolate.
struct FPDF_LIBRARY_CONFIG {
  // The layout must match the library's own struct exactly, since only a pointer to it crosses
  // into the binary.
  int version;
  const char** m_pUserFontPaths;
  void* m_pIsolate;
  unsigned int m_v8EmbedderSlot;
};

// FPDF_GetLastError codes.
inline constexpr FPDF_DWORD FPDF_ERR_SUCCESS = 0;
// A code means something only right after a call has failed, such as FPDF_LoadMemDocument
// returning null; PASSWORD is the answer for an encrypted file opened with no password.
inline constexpr FPDF_DWORD FPDF_ERR_UNKNOWN = 1;
inline constexpr FPDF_DWORD FPDF_ERR_FILE = 2;
inline constexpr FPDF_DWORD FPDF_ERR_FORMAT = 3;
inline constexpr FPDF_DWORD FPDF_ERR_PASSWORD = 4;
inline constexpr FPDF_DWORD FPDF_ERR_SECURITY = 5;
inline constexpr FPDF_DWORD FPDF_ERR_PAGE = 6;

// FPDFPageObj_GetType values.
inline constexpr int FPDF_PAGEOBJ_TEXT = 1;
// A form object holds further objects, reached with FPDFFormObj_CountObjects and
// FPDFFormObj_GetObject, so finding every image on a page means descending into type 5.
inline constexpr int FPDF_PAGEOBJ_PATH = 2;
inline constexpr int FPDF_PAGEOBJ_IMAGE = 3;
inline constexpr int FPDF_PAGEOBJ_SHADING = 4;
inline constexpr int FPDF_PAGEOBJ_FORM = 5;

// FPDFBitmap_GetFormat values.
inline constexpr int FPDFBitmap_Unknown = 0;
// Gray uses 1 byte per pixel, BGR 3, BGRx and BGRA 4; rows must be stepped by
// FPDFBitmap_GetStride, which can exceed the width times that.
inline constexpr int FPDFBitmap_Gray = 1;
inline constexpr int FPDFBitmap_BGR = 2;
inline constexpr int FPDFBitmap_BGRx = 3;
inline constexpr int FPDFBitmap_BGRA = 4;

// Every entry is resolved when the library is loaded; a missing one fails the load.
struct Api {
  // Library and documents.
  void (*FPDF_InitLibraryWithConfig)(const FPDF_LIBRARY_CONFIG* config);
  FPDF_DWORD (*FPDF_GetLastError)();
  // The size is an int, so the buffer must fit in one. The library reads from data until
  // FPDF_CloseDocument, which is why PdfDocument keeps the bytes next to the handle.
  FPDF_DOCUMENT (*FPDF_LoadMemDocument)(const void* data, int size, FPDF_BYTESTRING password);
  void (*FPDF_CloseDocument)(FPDF_DOCUMENT document);
  int (*FPDF_GetPageCount)(FPDF_DOCUMENT document);
  FPDF_BOOL (*FPDF_GetPageSizeByIndexF)(FPDF_DOCUMENT document, int page_index, FS_SIZEF* size);
  // page_index counts from zero, so page 1 is index 0.
  FPDF_PAGE (*FPDF_LoadPage)(FPDF_DOCUMENT document, int page_index);
  void (*FPDF_ClosePage)(FPDF_PAGE page);
  int (*FPDFPage_GetRotation)(FPDF_PAGE page);
  FPDF_BOOL (*FPDF_GetPageBoundingBox)(FPDF_PAGE page, FS_RECTF* rect);

  // Text layer.
  FPDF_TEXTPAGE (*FPDFText_LoadPage)(FPDF_PAGE page);
  void (*FPDFText_ClosePage)(FPDF_TEXTPAGE text_page);
  int (*FPDFText_CountChars)(FPDF_TEXTPAGE text_page);
  unsigned int (*FPDFText_GetUnicode)(FPDF_TEXTPAGE text_page, int index);
  FPDF_BOOL (*FPDFText_GetCharBox)(FPDF_TEXTPAGE text_page, int index, double* left,
                                   double* right, double* bottom, double* top);
  // The origin is the glyph's point on its baseline, unlike the box, which spans the glyph's ink.
  FPDF_BOOL (*FPDFText_GetCharOrigin)(FPDF_TEXTPAGE text_page, int index, double* x, double* y);

  // Page objects and images.
  int (*FPDFPage_CountObjects)(FPDF_PAGE page);
  FPDF_PAGEOBJECT (*FPDFPage_GetObject)(FPDF_PAGE page, int index);
  int (*FPDFPageObj_GetType)(FPDF_PAGEOBJECT page_object);
  FPDF_BOOL (*FPDFImageObj_GetImagePixelSize)(FPDF_PAGEOBJECT image_object, unsigned int* width,
                                              unsigned int* height);
  FPDF_BITMAP (*FPDFImageObj_GetBitmap)(FPDF_PAGEOBJECT image_object);
  // Both image data calls report the length needed; with a null buffer or a too-small buflen they
  // copy nothing, so call once to size a buffer, then again to fill it.
  unsigned long (*FPDFImageObj_GetImageDataRaw)(FPDF_PAGEOBJECT image_object, void* buffer,
                                                unsigned long buflen);
  unsigned long (*FPDFImageObj_GetImageDataDecoded)(FPDF_PAGEOBJECT image_object, void* buffer,
                                                    unsigned long buflen);
  int (*FPDFImageObj_GetImageFilterCount)(FPDF_PAGEOBJECT image_object);
  unsigned long (*FPDFImageObj_GetImageFilter)(FPDF_PAGEOBJECT image_object, int index,
                                               void* buffer, unsigned long buflen);
  int (*FPDFFormObj_CountObjects)(FPDF_PAGEOBJECT form_object);
  // The index here is unsigned long, unlike the int of FPDFPage_GetObject.
  FPDF_PAGEOBJECT (*FPDFFormObj_GetObject)(FPDF_PAGEOBJECT form_object, unsigned long index);

  // Bitmaps handed out by FPDFImageObj_GetBitmap.
  int (*FPDFBitmap_GetFormat)(FPDF_BITMAP bitmap);
  int (*FPDFBitmap_GetWidth)(FPDF_BITMAP bitmap);
  int (*FPDFBitmap_GetHeight)(FPDF_BITMAP bitmap);
  int (*FPDFBitmap_GetStride)(FPDF_BITMAP bitmap);
  void* (*FPDFBitmap_GetBuffer)(FPDF_BITMAP bitmap);
  // Releases bitmaps from FPDFImageObj_GetBitmap and FPDFBitmap_CreateEx alike; PdfBitmap calls it
  // on destruction.
  void (*FPDFBitmap_Destroy)(FPDF_BITMAP bitmap);

  // Files attached to the document (fpdf_attachment.h). Names are UTF-16LE.
  int (*FPDFDoc_GetAttachmentCount)(FPDF_DOCUMENT document);
  FPDF_ATTACHMENT (*FPDFDoc_GetAttachment)(FPDF_DOCUMENT document, int index);
  // Returns the byte length of the UTF-16LE name including its terminator, and copies only when
  // buflen is large enough.
  unsigned long (*FPDFAttachment_GetName)(FPDF_ATTACHMENT attachment, FPDF_WCHAR* buffer, unsigned long buflen);
  FPDF_BOOL (*FPDFAttachment_GetFile)(FPDF_ATTACHMENT attachment, void* buffer, unsigned long buflen,
                                      unsigned long* out_buflen);

  // Drawing a page.
  float (*FPDF_GetPageWidthF)(FPDF_PAGE page);
  float (*FPDF_GetPageHeightF)(FPDF_PAGE page);
  // With a null first_scan the library allocates the pixels itself; a caller's buffer must outlive
  // the bitmap.
  FPDF_BITMAP (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan, int stride);
  // color is 0xAARRGGBB, so 0xFFFFFFFF fills with opaque white.
  FPDF_BOOL (*FPDFBitmap_FillRect)(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
  // rotate counts clockwise quarter turns, 0 to 3. flags combine the render bits below, for
  // example FPDF_ANNOT | FPDF_RENDER_NO_SMOOTHTEXT gives 0x1001.
  void (*FPDF_RenderPageBitmap)(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                int size_y, int rotate, int flags);

  // Writing documents: new pages, page objects (text, paths, images, pages of other
  // documents as form objects), annotations flattened into the page, saving.
  FPDF_DOCUMENT (*FPDF_CreateNewDocument)();
  FPDF_PAGE (*FPDFPage_New)(FPDF_DOCUMENT document, int page_index, double width, double height);
  // Once inserted, the page owns the object; FPDFPageObj_Destroy is only for objects never
  // inserted.
  void (*FPDFPage_InsertObject)(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
  // Inserted or changed objects reach the saved file only after this regenerates the page's
  // content stream.
  FPDF_BOOL (*FPDFPage_GenerateContent)(FPDF_PAGE page);
  int (*FPDFPage_Flatten)(FPDF_PAGE page, int flag);
  void (*FPDFPageObj_Destroy)(FPDF_PAGEOBJECT page_object);
  // Applies the affine matrix x' = a·x + c·y + e, y' = b·x + d·y + f; (1, 0, 0, 1, 10, 20) moves
  // an object 10 points right and 20 up.
  void (*FPDFPageObj_Transform)(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d, double e,
                                double f);
  FPDF_BOOL (*FPDFPageObj_GetBounds)(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right,
                                     float* top);
  // Components run from 0 to 255, alpha included.
  FPDF_BOOL (*FPDFPageObj_SetFillColor)(FPDF_PAGEOBJECT page_object, unsigned int r, unsigned int g,
                                        unsigned int b, unsigned int a);
  FPDF_BOOL (*FPDFPageObj_SetStrokeColor)(FPDF_PAGEOBJECT page_object, unsigned int r, unsigned int g,
                                          unsigned int b, unsigned int a);
  FPDF_BOOL (*FPDFPageObj_SetStrokeWidth)(FPDF_PAGEOBJECT page_object, float width);
  FPDF_BOOL (*FPDFPageObj_SetDashArray)(FPDF_PAGEOBJECT page_object, const float* dash_array, size_t dash_count,
                                        float phase);
  FPDF_BOOL (*FPDFPageObj_SetLineCap)(FPDF_PAGEOBJECT page_object, int line_cap);
  FPDF_BOOL (*FPDFPageObj_SetLineJoin)(FPDF_PAGEOBJECT page_object, int line_join);
  FPDF_PAGEOBJECT (*FPDFPageObj_CreateNewPath)(float x, float y);
  FPDF_BOOL (*FPDFPath_MoveTo)(FPDF_PAGEOBJECT path, float x, float y);
  FPDF_BOOL (*FPDFPath_LineTo)(FPDF_PAGEOBJECT path, float x, float y);
  FPDF_BOOL (*FPDFPath_BezierTo)(FPDF_PAGEOBJECT path, float x1, float y1, float x2, float y2, float x3,
                                 float y3);
  FPDF_BOOL (*FPDFPath_Close)(FPDF_PAGEOBJECT path);
  FPDF_BOOL (*FPDFPath_SetDrawMode)(FPDF_PAGEOBJECT path, int fill_mode, FPDF_BOOL stroke);
  FPDF_FONT (*FPDFText_LoadFont)(FPDF_DOCUMENT document, const unsigned char* data, unsigned int size,
                                 int font_type, FPDF_BOOL cid);
  FPDF_FONT (*FPDFText_LoadStandardFont)(FPDF_DOCUMENT document, FPDF_BYTESTRING font);
  void (*FPDFFont_Close)(FPDF_FONT font);
  FPDF_PAGEOBJECT (*FPDFPageObj_CreateTextObj)(FPDF_DOCUMENT document, FPDF_FONT font, float font_size);
  FPDF_BOOL (*FPDFText_SetText)(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text);
  FPDF_PAGEOBJECT (*FPDFPageObj_NewImageObj)(FPDF_DOCUMENT document);
  FPDF_BOOL (*FPDFImageObj_LoadJpegFileInline)(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                               FPDF_FILEACCESS* file_access);
  FPDF_BOOL (*FPDFImageObj_SetBitmap)(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                      FPDF_BITMAP bitmap);
  // An image is drawn into the unit square, so (w, 0, 0, h, x, y) places a w by h point image with
  // its lower left corner at (x, y).
  FPDF_BOOL (*FPDFImageObj_SetMatrix)(FPDF_PAGEOBJECT image_object, double a, double b, double c, double d,
                                      double e, double f);
  // src_page_index counts from zero; the XObject can be closed with FPDF_CloseXObject once its
  // form objects are made.
  FPDF_XOBJECT (*FPDF_NewXObjectFromPage)(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc, int src_page_index);
  void (*FPDF_CloseXObject)(FPDF_XOBJECT xobject);
  FPDF_PAGEOBJECT (*FPDF_NewFormObjectFromXObject)(FPDF_XOBJECT xobject);
  // With FPDF_NO_INCREMENTAL the whole file is written through WriteBlock, block by block in
  // order.
  FPDF_BOOL (*FPDF_SaveAsCopy)(FPDF_DOCUMENT document, FPDF_FILEWRITE* file_write, FPDF_DWORD flags);
  FPDF_BOOL (*FPDF_ImportPagesByIndex)(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc, const int* page_indices,
                                       unsigned long length, int index);
};

// FPDFText_LoadFont font types.
inline constexpr int FPDF_FONT_TYPE1 = 1;
inline constexpr int FPDF_FONT_TRUETYPE = 2;

// FPDFPath_SetDrawMode fill modes.
inline constexpr int FPDF_FILLMODE_NONE = 0;
// ALTERNATE fills by the even-odd rule, WINDING by the nonzero winding rule; NONE draws the
// outline only when stroke is set.
inline constexpr int FPDF_FILLMODE_ALTERNATE = 1;
inline constexpr int FPDF_FILLMODE_WINDING = 2;

// FPDFPage_Flatten: what to flatten for, and its answers.
inline constexpr int FLAT_NORMALDISPLAY = 0;
inline constexpr int FLAT_PRINT = 1;
inline constexpr int FLATTEN_FAIL = 0;
inline constexpr int FLATTEN_SUCCESS = 1;
inline constexpr int FLATTEN_NOTHINGTODO = 2;

// FPDF_SaveAsCopy flags.
inline constexpr FPDF_DWORD FPDF_NO_INCREMENTAL = 2;

// FPDF_RenderPageBitmap flags.
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_RENDER_NO_SMOOTHTEXT = 0x1000;
inline constexpr int FPDF_RENDER_NO_SMOOTHIMAGE = 0x2000;
inline constexpr int FPDF_RENDER_NO_SMOOTHPATH = 0x4000;

}  // namespace ivbk::parser::pdfium
