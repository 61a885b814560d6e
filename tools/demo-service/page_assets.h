// The start page and its files, compiled into the service from tools/demo-service/page.
#pragma once

#include <string_view>

namespace demo::assets {
extern const std::string_view kGalleryHtml;  // holds the mark {{CATALOGUE}}
extern const std::string_view kGalleryCss;
extern const std::string_view kGalleryJs;
extern const std::string_view kHelpHtml;
}  // namespace demo::assets
