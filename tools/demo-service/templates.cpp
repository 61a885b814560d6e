/*
 * Generates each catalogue template as a complete Office Open XML presentation in memory. String
 * builders produce the package parts: content types, relationship files, presentation, theme,
 * master, layout, slides and document properties. BuildPresentation gathers them in a list, zips
 * them with libzip into a memory buffer and returns its bytes. Relationship ids are positional, so
 * the order of each relationship list must match the rIds the XML refers to. The template colours
 * and titles also feed an SVG thumbnail, and a deterministic byte generator fills the installer.
 */
#include "templates.h"

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace demo {
namespace {

// Same time stamp on every entry so that the archives are reproducible.
constexpr time_t kEntryTime = 1704067200;  // 2024-01-01 00:00:00 UTC

// One inch is 914400 EMU, so the slide is 13.333 by 7.5 inches; every shape position below uses
// the same unit.
constexpr long kSlideWidth = 12192000;  // 16:9 in EMU
constexpr long kSlideHeight = 6858000;

// Six upper-case hex digits for a 0xRRGGBB value, with higher bits masked off, so 0x1F2937 gives
// "1F2937". The buffer holds the six digits and the terminator.
std::string Hex(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return buf;
}

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kNsPresentation[] =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
const char kRelBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char kTypeBase[] = "application/vnd.openxmlformats-officedocument.";

// The group-shape header every shape tree needs. It takes shape id 1, which is why Slide numbers
// its own shapes from 2.
const char kEmptyTree[] =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
    "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
    "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";

struct Rel {
  std::string type;  // relative to kRelBase unless it starts with "http"
  std::string target;
};

// Numbers relationships rId1, rId2 and so on in list order, so callers fix each target's id by its
// position. A type starting with "http" is used whole; any other gets kRelBase prefixed, so
// "theme" becomes kRelBase + "theme".
std::string Relationships(const std::vector<Rel>& rels) {
  std::string x = kXmlHead;
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < rels.size(); ++i) {
    const std::string type =
        rels[i].type.rfind("http", 0) == 0 ? rels[i].type : kRelBase + rels[i].type;
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + type +
         "\" Target=\"" + rels[i].target + "\"/>";
  }
  return x + "</Relationships>";
}

// Declares a type for every part BuildPresentation writes. slides must equal the number of slide
// parts, and picture must match whether image1.bmp is added.
std::string ContentTypes(int slides, bool picture) {
  std::string x = kXmlHead;
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  if (picture) x += "<Default Extension=\"bmp\" ContentType=\"image/bmp\"/>";
  auto over = [&](const std::string& part, const std::string& type) {
    x += "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
  };
  const std::string pml = std::string(kTypeBase) + "presentationml.";
  over("/ppt/presentation.xml", pml + "presentation.main+xml");
  over("/ppt/slideMasters/slideMaster1.xml", pml + "slideMaster+xml");
  over("/ppt/slideLayouts/slideLayout1.xml", pml + "slideLayout+xml");
  for (int i = 1; i <= slides; ++i)
    over("/ppt/slides/slide" + std::to_string(i) + ".xml", pml + "slide+xml");
  over("/ppt/theme/theme1.xml", std::string(kTypeBase) + "theme+xml");
  over("/ppt/presProps.xml", pml + "presProps+xml");
  over("/ppt/viewProps.xml", pml + "viewProps+xml");
  over("/ppt/tableStyles.xml", pml + "tableStyles+xml");
  over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  over("/docProps/app.xml", std::string(kTypeBase) + "extended-properties+xml");
  return x + "</Types>";
}

// The master is rId1 and slide i is rId(5+i), both fixed by the order PresentationRels uses. Slide
// ids begin at 256, so a 6-page template lists ids 256 to 261 with rId6 to rId11.
std::string Presentation(int slides) {
  std::string x = kXmlHead;
  x += std::string("<p:presentation") + kNsPresentation + " saveSubsetFonts=\"1\">";
  x += "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>";
  x += "<p:sldIdLst>";
  // rId1..rId5 are master, theme and the three property parts (PresentationRels).
  for (int i = 0; i < slides; ++i)
    x += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + std::to_string(6 + i) +
         "\"/>";
  x += "</p:sldIdLst>";
  x += "<p:sldSz cx=\"" + std::to_string(kSlideWidth) + "\" cy=\"" + std::to_string(kSlideHeight) +
       "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/>";
  return x + "</p:presentation>";
}

// Keep this order in step with Presentation: adding a part before the slides would shift every
// slide's rId.
std::string PresentationRels(int slides) {
  std::vector<Rel> rels = {{"slideMaster", "slideMasters/slideMaster1.xml"},
                           {"theme", "theme/theme1.xml"},
                           {"presProps", "presProps.xml"},
                           {"viewProps", "viewProps.xml"},
                           {"tableStyles", "tableStyles.xml"}};
  for (int i = 1; i <= slides; ++i) rels.push_back({"slide", "slides/slide" + std::to_string(i) + ".xml"});
  return Relationships(rels);
}

// accent1 and accent2 take the template's two colours, and the other scheme colours are fixed. The
// same font trio serves headings and body text. Three fill, line, effect and background styles
// each are written, all based on the placeholder colour. The title is escaped because it goes into
// an attribute.
std::string Theme(const TemplateInfo& t) {
  auto srgb = [](uint32_t c) { return "<a:srgbClr val=\"" + Hex(c) + "\"/>"; };
  std::string x = kXmlHead;
  x += "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"" +
       XmlEscape(t.title) + "\"><a:themeElements>";
  x += "<a:clrScheme name=\"Corvella\">"
       "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
       "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
       "<a:dk2>" + srgb(0x1F2937) + "</a:dk2><a:lt2>" + srgb(0xF3F4F6) + "</a:lt2>"
       "<a:accent1>" + srgb(t.color1) + "</a:accent1><a:accent2>" + srgb(t.color2) + "</a:accent2>"
       "<a:accent3>" + srgb(0xA5A5A5) + "</a:accent3><a:accent4>" + srgb(0xFFC000) + "</a:accent4>"
       "<a:accent5>" + srgb(0x5B9BD5) + "</a:accent5><a:accent6>" + srgb(0x70AD47) + "</a:accent6>"
       "<a:hlink>" + srgb(0x0563C1) + "</a:hlink><a:folHlink>" + srgb(0x954F72) + "</a:folHlink>"
       "</a:clrScheme>";
  const std::string fonts =
      "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"微软雅黑\"/><a:cs typeface=\"\"/>";
  x += "<a:fontScheme name=\"Corvella\"><a:majorFont>" + fonts + "</a:majorFont><a:minorFont>" +
       fonts + "</a:minorFont></a:fontScheme>";
  const std::string ph = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  const std::string tint = "<a:solidFill><a:schemeClr val=\"phClr\"><a:tint val=\"50000\"/></a:schemeClr></a:solidFill>";
  const std::string shade = "<a:solidFill><a:schemeClr val=\"phClr\"><a:shade val=\"80000\"/></a:schemeClr></a:solidFill>";
  x += "<a:fmtScheme name=\"Corvella\">";
  x += "<a:fillStyleLst>" + ph + tint + shade + "</a:fillStyleLst>";
  x += "<a:lnStyleLst>";
  for (const char* w : {"6350", "12700", "19050"})
    x += std::string("<a:ln w=\"") + w + "\">" + ph + "</a:ln>";
  x += "</a:lnStyleLst><a:effectStyleLst>";
  for (int i = 0; i < 3; ++i) x += "<a:effectStyle><a:effectLst/></a:effectStyle>";
  x += "</a:effectStyleLst><a:bgFillStyleLst>" + ph + tint + shade + "</a:bgFillStyleLst>";
  x += "</a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
  return x;
}

// One master with an empty shape tree. Its only layout is rId1 in the master's relationship file
// that BuildPresentation writes, where the theme is rId2.
std::string SlideMaster() {
  std::string x = kXmlHead;
  x += std::string("<p:sldMaster") + kNsPresentation + ">";
  x += "<p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>";
  x += kEmptyTree;
  x += "</p:spTree></p:cSld>"
       "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
       "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
       "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>"
       "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>";
  return x + "</p:sldMaster>";
}

// The single blank layout every slide uses; it keeps the master's colour mapping.
std::string SlideLayout() {
  std::string x = kXmlHead;
  x += std::string("<p:sldLayout") + kNsPresentation + " type=\"blank\" preserve=\"1\">";
  x += "<p:cSld name=\"Blank\"><p:spTree>";
  x += kEmptyTree;
  x += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
  return x + "</p:sldLayout>";
}

// One text box; `id` must be unique on its slide.
std::string TextBox(int id, long x, long y, long cx, long cy, const std::string& text, int size,
                    bool bold, uint32_t color, const char* align) {
  // size is in hundredths of a point, as DrawingML's sz expects, so 5400 is a 54 pt title. The
  // text is escaped, but align goes in unescaped, and callers pass "ctr" or "l".
  std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"文本 " +
                  std::to_string(id) + "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>";
  s += "<p:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
       "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
       "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>";
  s += "<p:txBody><a:bodyPr wrap=\"square\" anchor=\"ctr\"><a:normAutofit/></a:bodyPr><a:lstStyle/>";
  s += std::string("<a:p><a:pPr algn=\"") + align + "\"/><a:r><a:rPr lang=\"zh-CN\" sz=\"" +
       std::to_string(size) + "\"" + (bold ? " b=\"1\"" : "") + "><a:solidFill><a:srgbClr val=\"" +
       Hex(color) + "\"/></a:solidFill><a:ea typeface=\"微软雅黑\"/></a:rPr><a:t>" +
       XmlEscape(text) + "</a:t></a:r></a:p>";
  return s + "</p:txBody></p:sp>";
}

// A filled rectangle without an outline, used as a colour band or a thin rule.
std::string Bar(int id, long x, long y, long cx, long cy, uint32_t color) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"色块 " +
         std::to_string(id) + "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" +
         std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"" +
         Hex(color) + "\"/></a:solidFill><a:ln><a:noFill/></a:ln></p:spPr></p:sp>";
}

// Titles for the body slides, used in turn and started over after the last.
const std::vector<std::string>& Sections() {
  static const std::vector<std::string> s = {"目录", "背景与概述", "主要内容", "数据与成果",
                                             "问题与思考", "下一步计划", "总结"};
  return s;
}

// Slide 1 is the cover. When pages > 1, the last slide is a closing slide, and both use color1 as
// background. A 1-page template has only the cover. Body slides are white with a section header,
// and slide index takes Sections()[(index-2) % 7]. In a 12-page template, slides 2–8 use the seven
// titles and slides 9–11 start again from the first.
std::string Slide(const TemplateInfo& t, int index, bool picture) {
  std::string x = kXmlHead;
  x += std::string("<p:sld") + kNsPresentation + "><p:cSld>";
  const bool cover = index == 1;
  const bool last = index == t.pages && t.pages > 1;
  const uint32_t bg = (cover || last) ? t.color1 : 0xFFFFFF;
  x += "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"" + Hex(bg) +
       "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg><p:spTree>";
  x += kEmptyTree;
  int id = 2;
  // The picture is added first so the text drawn later sits on top. Its r:embed rId2 must match
  // the image relationship BuildPresentation adds second on slide 1.
  if (cover && picture) {
    x += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id++) +
         "\" name=\"封面图片\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/>"
         "</p:nvPicPr><p:blipFill><a:blip r:embed=\"rId2\"/><a:stretch><a:fillRect/></a:stretch>"
         "</p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
         std::to_string(kSlideWidth) + "\" cy=\"" + std::to_string(kSlideHeight) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
  }
  if (cover) {
    x += TextBox(id++, 914400, 2286000, 10363200, 1371600, t.title, 5400, true, 0xFFFFFF, "ctr");
    // x 5486400 plus half the width, 609600, gives 6096000, half the slide width, so the rule is
    // centred under the title.
    x += Bar(id++, 5486400, 3733800, 1219200, 76200, t.color2);
    x += TextBox(id++, 914400, 3962400, 10363200, 685800, "Corvella模版 · " + t.category, 2000,
                 false, 0xFFFFFF, "ctr");
  } else if (last) {
    x += TextBox(id++, 914400, 2514600, 10363200, 1371600, "谢谢观看", 6000, true, 0xFFFFFF, "ctr");
  } else {
    const std::string& section = Sections()[(index - 2) % Sections().size()];
    x += Bar(id++, 0, 0, kSlideWidth, 1143000, t.color1);
    x += TextBox(id++, 609600, 152400, 9144000, 838200, section, 3200, true, 0xFFFFFF, "l");
    x += Bar(id++, 609600, 1600200, 76200, 3962400, t.color2);
    for (int line = 0; line < 3; ++line) {
      x += TextBox(id++, 914400, 1676400 + line * 1295400, 10058400, 914400,
                   section + "要点 " + std::to_string(line + 1) + "：在此输入具体内容", 2000, false,
                   0x374151, "l");
    }
  }
  x += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
  return x + "</p:sld>";
}

// The fixed creation and modification times keep the generated bytes identical between runs.
std::string CoreProperties(const TemplateInfo& t) {
  std::string x = kXmlHead;
  x += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
       " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
       " xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\""
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  x += "<dc:title>" + XmlEscape(t.title) + "</dc:title><dc:creator>Corvella模版</dc:creator>"
       "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
       "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:modified>";
  return x + "</cp:coreProperties>";
}

// The slide count is pages, the same value the slide parts and relationships are built from.
std::string AppProperties(const TemplateInfo& t) {
  std::string x = kXmlHead;
  x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\""
       " xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
       "<Application>Corvella模版</Application><Slides>" +
       std::to_string(t.pages) + "</Slides>";
  return x + "</Properties>";
}

// Returns one byte of a 0xRRGGBB value: shift 0 is blue, 8 green and 16 red, which is also the
// order BMP pixels use.
uint8_t Channel(uint32_t rgb, int shift) { return static_cast<uint8_t>((rgb >> shift) & 0xFF); }

// An uncompressed 24-bit picture: a diagonal blend of the theme colours with soft rings, the
// kind of cover art that makes real templates several MiB.
std::string CoverPicture(const TemplateInfo& t) {
  // Rows are padded to a multiple of four bytes, as BMP requires: width 1600 gives 4800 bytes,
  // already aligned, while width 1 gives (3+3)&~3 = 4. The 1920×1080 picture holds 5760×1080 =
  // 6220800 pixel bytes plus the 54-byte header.
  const int w = t.pictureWidth, h = t.pictureHeight;
  const int row = (w * 3 + 3) & ~3;
  const uint32_t pixels = static_cast<uint32_t>(row) * static_cast<uint32_t>(h);
  std::string bmp(54 + pixels, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    bmp[at] = static_cast<char>(v & 0xFF);
    bmp[at + 1] = static_cast<char>(v >> 8);
  };
  // A 14-byte file header then a 40-byte info header, little-endian: file size at 2, pixel offset
  // at 10, width, height, one plane, 24 bits and image size. Compression at offset 30 stays 0 from
  // the zero fill.
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));  // positive: rows stored bottom-up
  put16(26, 1);
  put16(28, 24);
  put32(34, pixels);
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);
  // The blend runs from color1 at the top-left to color2 at the bottom-right. ring lightens by up
  // to 8% towards white in waves around (0.78w, 0.3h) and fades with distance.
  const double cx = w * 0.78, cy = h * 0.3;
  for (int y = 0; y < h; ++y) {
    // y counts from the top, so row y is stored at h-1-y in the bottom-up layout.
    char* p = bmp.data() + 54 + static_cast<size_t>(h - 1 - y) * row;
    for (int x = 0; x < w; ++x) {
      const double mix = (static_cast<double>(x) / w + static_cast<double>(y) / h) / 2;
      const double d = std::hypot(x - cx, y - cy);
      const double ring = 0.08 * (0.5 + 0.5 * std::cos(d / 18.0)) * std::exp(-d / (w * 0.35));
      for (int c = 0; c < 3; ++c) {  // BMP stores blue, green, red
        const int shift = 8 * c;
        double v = Channel(t.color1, shift) * (1 - mix) + Channel(t.color2, shift) * mix;
        v = v + (255 - v) * ring;
        // Clamped to 255 before narrowing, so rounding near white cannot wrap to a dark byte.
        p[x * 3 + c] = static_cast<char>(static_cast<uint8_t>(v < 255 ? v : 255));
      }
    }
  }
  return bmp;
}

// Discards an archive still open when an exception leaves BuildPresentation; the pointer is set to
// null once zip_close has consumed it.
struct ZipArchive {
  zip_t* za = nullptr;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

// Releases the output buffer's remaining reference on every exit, after the bytes have been copied
// out.
struct ZipSource {
  zip_source_t* src = nullptr;
  ~ZipSource() {
    if (src) zip_source_free(src);
  }
};

// Turns a libzip error into the exception that Prepare reports.
[[noreturn]] void Fail(const std::string& what, zip_error_t* error) {
  throw std::runtime_error(what + ": " + zip_error_strerror(error));
}

}  // namespace

// Escapes the five XML special characters byte by byte. Bytes of multi-byte UTF-8 characters never
// match these cases and pass through unchanged, so Chinese titles stay intact.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

const std::vector<std::string>& Categories() {
  static const std::vector<std::string> c = {"工作总结", "教育课件", "商务计划",
                                             "企业宣传", "节日活动", "个人简历"};
  return c;
}

// Zero picture dimensions mean no cover picture, since BuildPresentation needs both to be
// positive. Ids must be decimal, because BuildThumbnailSvg derives its layout from them.
const std::vector<TemplateInfo>& Catalogue() {
  // Three of them carry a large cover picture (about 2.7, 4.1 and 6.0 MiB in all).
  static const std::vector<TemplateInfo> c = {
      {"1001", "年终工作总结汇报", "工作总结", "年终工作总结汇报.pptx", 8, 0xC0392B, 0xF39C12, 0, 0},
      {"1002", "季度销售数据分析", "工作总结", "季度销售数据分析.pptx", 6, 0x1F4E79, 0x2E86C1, 0, 0},
      {"1003", "毕业论文答辩", "教育课件", "毕业论文答辩.pptx", 10, 0x145A32, 0x27AE60, 1600, 900},
      {"1004", "小学语文公开课", "教育课件", "小学语文公开课.pptx", 7, 0xD35400, 0xF5B041, 0, 0},
      {"1005", "商业计划书路演", "商务计划", "商业计划书路演.pptx", 12, 0x17202A, 0x5D6D7E, 1920, 1080},
      {"1006", "新品发布会", "商务计划", "新品发布会.pptx", 6, 0x4A235A, 0x8E44AD, 0, 0},
      {"1007", "企业宣传介绍", "企业宣传", "企业宣传介绍.pptx", 9, 0x0B5345, 0x48C9B0, 1280, 720},
      {"1008", "团队建设活动方案", "企业宣传", "团队建设活动方案.pptx", 5, 0x1A5276, 0x5DADE2, 0, 0},
      {"1009", "春节联欢晚会", "节日活动", "春节联欢晚会.pptx", 6, 0x922B21, 0xF4D03F, 0, 0},
      {"1010", "中秋佳节", "节日活动", "中秋佳节.pptx", 5, 0x283747, 0xF8C471, 0, 0},
      {"1011", "个人求职简历", "个人简历", "个人求职简历.pptx", 4, 0x2C3E50, 0x3498DB, 0, 0},
      {"1012", "项目进度周报", "工作总结", "项目进度周报.pptx", 6, 0x6E2C00, 0xDC7633, 0, 0},
  };
  return c;
}

// Builds every part's text first, writes the parts into an in-memory zip in list order, then reads
// the finished archive back as one string.
std::string BuildPresentation(const TemplateInfo& info) {
  const bool picture = info.pictureWidth > 0 && info.pictureHeight > 0;
  // The archive keeps pointers into these strings until it is closed.
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", ContentTypes(info.pages, picture));
  parts.emplace_back("_rels/.rels",
                     Relationships({{"officeDocument", "ppt/presentation.xml"},
                                    {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                                     "docProps/core.xml"},
                                    {"extended-properties", "docProps/app.xml"}}));
  parts.emplace_back("docProps/core.xml", CoreProperties(info));
  parts.emplace_back("docProps/app.xml", AppProperties(info));
  parts.emplace_back("ppt/presentation.xml", Presentation(info.pages));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", PresentationRels(info.pages));
  parts.emplace_back("ppt/presProps.xml", std::string(kXmlHead) + "<p:presentationPr" +
                                              kNsPresentation + "/>");
  parts.emplace_back("ppt/viewProps.xml",
                     std::string(kXmlHead) + "<p:viewPr" + kNsPresentation + "/>");
  parts.emplace_back("ppt/tableStyles.xml",
                     std::string(kXmlHead) +
                         "<a:tblStyleLst xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                         " def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>");
  parts.emplace_back("ppt/theme/theme1.xml", Theme(info));
  parts.emplace_back("ppt/slideMasters/slideMaster1.xml", SlideMaster());
  parts.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                     Relationships({{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                                    {"theme", "../theme/theme1.xml"}}));
  parts.emplace_back("ppt/slideLayouts/slideLayout1.xml", SlideLayout());
  parts.emplace_back("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                     Relationships({{"slideMaster", "../slideMasters/slideMaster1.xml"}}));
  for (int i = 1; i <= info.pages; ++i) {
    const std::string n = std::to_string(i);
    std::vector<Rel> rels = {{"slideLayout", "../slideLayouts/slideLayout1.xml"}};
    // Slide 1 gets the image as rId2, the id its picture element embeds.
    if (i == 1 && picture) rels.push_back({"image", "../media/image1.bmp"});
    parts.emplace_back("ppt/slides/slide" + n + ".xml", Slide(info, i, picture));
    parts.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", Relationships(rels));
  }
  if (picture) parts.emplace_back("ppt/media/image1.bmp", CoverPicture(info));

  zip_error_t error;
  zip_error_init(&error);
  ZipSource out;
  // An empty, growable memory source becomes the archive's destination.
  out.src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out.src) Fail("zip buffer", &error);
  zip_source_keep(out.src);  // survives zip_close so that the bytes can be read back
  ZipArchive archive;
  // ZIP_TRUNCATE starts an empty archive in the buffer.
  archive.za = zip_open_from_source(out.src, ZIP_TRUNCATE, &error);
  if (!archive.za) {
    zip_source_free(out.src);  // drop the extra reference taken above
    Fail("zip open", &error);
  }
  for (const auto& [name, data] : parts) {
    // With freep 0, libzip does not take ownership of the part's bytes.
    zip_source_t* s = zip_source_buffer(archive.za, data.data(), data.size(), 0);
    if (!s) Fail("zip part " + name, zip_get_error(archive.za));
    const zip_int64_t index = zip_file_add(archive.za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    // A source that zip_file_add rejected still belongs to the caller, so it is freed here.
    if (index < 0) {
      zip_source_free(s);
      Fail("zip add " + name, zip_get_error(archive.za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Pictures are stored as they are, as office programs do with already dense media.
    const bool media = name.rfind("ppt/media/", 0) == 0;
    if (zip_set_file_compression(archive.za, i, media ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_mtime(archive.za, i, kEntryTime, 0) < 0)
      Fail("zip entry " + name, zip_get_error(archive.za));
  }
  // zip_close writes the archive into out.src and, on success, frees the handle; za is cleared so
  // the destructor does not discard it again.
  if (zip_close(archive.za) < 0) Fail("zip close", zip_get_error(archive.za));
  archive.za = nullptr;

  // Reopens the kept source and copies the written archive out in 64 KiB chunks. A negative read
  // is an error, and the source is closed before it is reported.
  if (zip_source_open(out.src) < 0) Fail("zip read", zip_source_error(out.src));
  std::string bytes;
  char buf[1 << 16];
  zip_int64_t n;
  while ((n = zip_source_read(out.src, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  const bool failed = n < 0;
  zip_source_close(out.src);
  if (failed) Fail("zip read", zip_source_error(out.src));
  return bytes;
}

std::string BuildThumbnailSvg(const TemplateInfo& t) {
  const std::string c1 = "#" + Hex(t.color1), c2 = "#" + Hex(t.color2);
  const std::string title = XmlEscape(t.title);
  const char* font = "font-family=\"'Noto Sans CJK SC','Microsoft YaHei','WenQuanYi Micro Hei','Droid Sans Fallback',sans-serif\"";
  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" viewBox=\"0 0 320 180\">"
      "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
      c1 + "\"/><stop offset=\"1\" stop-color=\"" + c2 + "\"/></linearGradient></defs>";
  // Style is the id modulo 3: "1002" gives 0 (gradient with circles), "1003" gives 1 (white with a
  // coloured header band) and "1001" gives 2 (gradient with a frame and centred title). std::stoi
  // throws if the id is not a number.
  const int style = std::stoi(t.id) % 3;
  if (style == 0) {
    s += "<rect width=\"320\" height=\"180\" fill=\"url(#g)\"/>"
         "<circle cx=\"278\" cy=\"26\" r=\"70\" fill=\"#fff\" fill-opacity=\"0.12\"/>"
         "<circle cx=\"30\" cy=\"176\" r=\"54\" fill=\"#fff\" fill-opacity=\"0.10\"/>"
         "<text x=\"26\" y=\"92\" font-size=\"24\" font-weight=\"bold\" fill=\"#fff\" " + std::string(font) +
         ">" + title + "</text><rect x=\"26\" y=\"106\" width=\"46\" height=\"4\" rx=\"2\" fill=\"#fff\"/>";
  } else if (style == 1) {
    s += "<rect width=\"320\" height=\"180\" fill=\"#fff\"/><rect width=\"320\" height=\"46\" fill=\"" + c1 +
         "\"/><rect x=\"0\" y=\"46\" width=\"320\" height=\"4\" fill=\"" + c2 +
         "\"/><rect x=\"26\" y=\"112\" width=\"120\" height=\"6\" rx=\"3\" fill=\"#e5e7eb\"/>"
         "<rect x=\"26\" y=\"126\" width=\"170\" height=\"6\" rx=\"3\" fill=\"#e5e7eb\"/>"
         "<rect x=\"220\" y=\"70\" width=\"74\" height=\"74\" rx=\"8\" fill=\"url(#g)\"/>"
         "<text x=\"26\" y=\"92\" font-size=\"20\" font-weight=\"bold\" fill=\"" + c1 + "\" " + font +
         ">" + title + "</text>";
  } else {
    s += "<rect width=\"320\" height=\"180\" fill=\"url(#g)\"/><rect x=\"20\" y=\"20\" width=\"280\" "
         "height=\"140\" fill=\"none\" stroke=\"#fff\" stroke-opacity=\"0.6\" stroke-width=\"2\"/>"
         "<text x=\"160\" y=\"96\" text-anchor=\"middle\" font-size=\"24\" font-weight=\"bold\" fill=\"#fff\" " +
         std::string(font) + ">" + title + "</text>";
  }
  // The footer is grey on the white style and white on the two gradient styles.
  s += "<text x=\"26\" y=\"160\" font-size=\"11\" fill=\"" + std::string(style == 1 ? "#6b7280" : "#fff") +
       "\" fill-opacity=\"0.9\" " + font + ">Corvella模版 · " + XmlEscape(t.category) + "</text>";
  return s + "</svg>";
}

// Fills with bytes from a 32-bit xorshift generator (shifts 13, 17 and 5) until the string reaches
// 196608 bytes, 192 KiB. The fixed seed makes every run produce the same installer.
std::string BuildInstaller() {
  std::string s =
      "Corvella模版 setup (demo service)\n"
      "This stands in for the real installer: the client only fetches it and starts its updater.\n";
  // Deterministic filler so that the transfer is of a believable size.
  uint32_t state = 0x2545F491u;
  s.reserve(192 * 1024);
  while (s.size() < 192 * 1024) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    s.push_back(static_cast<char>(state & 0xFF));
  }
  return s;
}

}  // namespace demo
