// The demo service's template catalogue and the files it hands out.
//
// Every template is a real presentation package (an Office Open XML zip) built here, byte for
// byte the same on every start, so a file downloaded yesterday still matches today's service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct TemplateInfo {
  std::string id;        // what the page hands to the client; never holds "@"
  std::string title;
  std::string category;
  std::string fileName;  // the local file name the page asks for
  int pages = 1;
  uint32_t color1 = 0;   // 0xRRGGBB, the template's two theme colours
  uint32_t color2 = 0;
  // A full-slide picture makes the heavy templates heavy, as real ones are; 0 means none.
  int pictureWidth = 0;
  int pictureHeight = 0;
};

// The fixed catalogue, in gallery order.
const std::vector<TemplateInfo>& Catalogue();

// The categories in tab order (each template's category is one of them).
const std::vector<std::string>& Categories();

// The .pptx bytes of one template. Throws std::runtime_error if the archive cannot be built.
std::string BuildPresentation(const TemplateInfo& info);

// A 320x180 preview picture of the template's title slide.
std::string BuildThumbnailSvg(const TemplateInfo& info);

// The bytes served as the installer; stable, so an updater can compare what it fetched.
std::string BuildInstaller();

// Escapes text for XML character data and attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace demo
