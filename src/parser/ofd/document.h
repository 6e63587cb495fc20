#pragma once
// The structure of an OFD document and the drawing objects of its first page, in the page's
// millimetres (origin at the top left, y growing downwards).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/ofd/package.h"
#include "parser/xml.h"

namespace ivbk::parser::ofd {

// x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // This transform applied after inner.
  Matrix operator*(const Matrix& inner) const;
  void apply(double x, double y, double& ox, double& oy) const;
  bool rotates() const { return b != 0 || c != 0; }
  // How much lengths grow on average (the square root of the determinant).
  double scale() const;
};

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Color {
  int r = 0, g = 0, b = 0;
  int alpha = 255;
};

struct Glyph {
  std::string text;  // one character, UTF-8
  double x = 0, y = 0;  // baseline origin in object space
  double advance = 0;   // to the next glyph, object space
};

// A clip area: a path in its own space; only what lies inside is drawn.
struct Clip {
  Matrix m;           // to the page
  std::string path;   // abbreviated path data
  bool evenOdd = false;  // the inside by the even-odd rule, by non-zero winding otherwise
};

struct PageObject {
  enum class Kind { Text, Path, Image } kind = Kind::Text;
  std::string id;
  Matrix m;            // object space to page
  Box boundary;        // in page space before m's own part (its origin is part of m)
  std::vector<Clip> clips;
  // Text
  double fontSize = 0;   // object space
  std::string fontName;
  std::vector<Glyph> glyphs;
  // Path
  std::string path;
  bool stroke = false, fill = false;
  bool evenOdd = false;  // the fill rule
  double lineWidth = 0.353;
  // Text and path colours
  std::optional<Color> strokeColor, fillColor;
  int alpha = 255;
  // Image: the unit square of object space. The picture's bytes (any format the decoders
  // know, told by its content); none when the resource is missing or unreadable.
  std::string resourceId;
  std::shared_ptr<const std::string> imageData;
};

struct MediaFile {
  std::string part;   // normalised package path
  std::string format;
};

struct Page {
  Box area;  // physical box
  // In drawing order: background templates, page, foreground templates, annotations, seals.
  std::vector<PageObject> objects;
  std::string id;
  // What could not be drawn and why ("签章 2: 签章数据不是有效的 DER 编码"), for the log.
  std::vector<std::string> skipped;
};

// An open OFD document: its package and what its main parts say.
class Document {
 public:
  // Reads OFD.xml and the first document's Document.xml and resources. Errors name the part
  // that is missing or broken. A seal's own picture (isSeal) draws no seals of its own.
  static Result<Document> open(Package package, bool isSeal = false);

  Package& package() { return pkg_; }
  const std::string& documentPart() const { return docPart_; }

  // Parts named by Document.xml, normalised; "" when absent.
  std::string attachmentsPart() const;
  std::string customTagsPart() const;

  // Custom data of the document information (OFD.xml: DocInfo/CustomDatas), by name.
  const std::map<std::string, std::string, std::less<>>& customData() const { return customData_; }

  // Page IDs in document order, and their content parts.
  const std::vector<std::pair<std::string, std::string>>& pages() const { return pages_; }

  // The drawing objects of a page, templates, annotations and the seals of the document's
  // signatures included (unless seals is false). Objects that cannot be read are skipped.
  Result<Page> loadPage(size_t index, bool seals = true);

  const MediaFile* media(std::string_view id) const;

 private:
  Document() = default;
  struct DrawParam {
    std::string relative;
    std::optional<double> lineWidth;
    std::optional<Color> stroke, fill;
  };
  struct State;
  void readResources(std::string_view part);
  void readObjects(const pugi::xml_node& parent, const Matrix& outer, State& state, std::vector<PageObject>& out,
                   int nesting);
  void readObject(const pugi::xml_node& node, const Matrix& outer, State& state, std::vector<PageObject>& out,
                  int nesting);
  void readAnnotations(const std::string& pageId, std::vector<PageObject>& out);
  void applyDrawParam(std::string_view id, State& state, int nesting) const;
  // The seals stamped on the page, on top of everything (signatures.cpp).
  void readSeals(const std::string& pageId, Page& page);

  Package pkg_;
  bool isSeal_ = false;  // the picture of a seal: it has no seals of its own to draw
  std::string docPart_, docDir_;
  xml::Document ofdXml_, docXml_;
  std::vector<xml::Document> resXml_;
  Box defaultArea_{0, 0, 210, 297};
  std::vector<std::pair<std::string, std::string>> pages_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> templates_;  // id → part, z-order
  std::map<std::string, std::string, std::less<>> customData_;
  std::map<std::string, std::string, std::less<>> fonts_;
  std::map<std::string, MediaFile, std::less<>> media_;
  std::map<std::string, DrawParam, std::less<>> drawParams_;
  std::map<std::string, pugi::xml_node, std::less<>> compositeUnits_;
};

// A package part parsed as XML; errors name the part.
Result<xml::Document> readXml(Package& pkg, std::string_view part);
// "x y w h"; fallback when it has fewer numbers.
Box parseBox(std::string_view text, Box fallback = {});

// East Asian wide characters take a whole em, the rest about half of one.
bool isWide(char32_t c);

// Numbers of an attribute such as "0 0 210 140"; unreadable tokens are skipped.
std::vector<double> numbers(std::string_view text);
// One step of abbreviated path data: M moves, L draws a line, Q a quadratic and C a cubic
// Bézier, A an elliptical arc (rx ry rotation large-arc sweep x y, as in SVG), Z closes the
// figure. The file's own letters are S and M, L, Q, B, A and C.
struct PathStep {
  char op = 'M';
  double v[7] = {};
};
// The steps of the data; unknown tokens are skipped and a step missing its numbers ends it.
std::vector<PathStep> pathSteps(std::string_view data);

// "g 3 1.5 2" → 1.5 1.5 1.5 2.
std::vector<double> deltas(std::string_view text);
std::optional<Color> parseColor(const pugi::xml_node& colorElement);

}  // namespace ivbk::parser::ofd
