// The GLib owning types under the names both WebKit halves use.
#pragma once

#include "platform/glib/glib_ptr.h"

namespace engine::webkit {
using glib::GFreeDeleter;
using glib::GObjectPtr;
using glib::GVariantPtr;
}  // namespace engine::webkit
