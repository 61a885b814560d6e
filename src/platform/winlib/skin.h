// The skin archive that is linked into the executable (library quenda_skin): a zip
// archive holding the window layouts, the resource list and the images, its entries
// protected with the archive password. The bytes live as long as the process.
#pragma once

#include <cstddef>

namespace winlib {

struct EmbeddedSkin {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

EmbeddedSkin GetEmbeddedSkin();

}  // namespace winlib
