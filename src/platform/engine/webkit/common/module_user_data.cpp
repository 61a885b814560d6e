#include "platform/engine/webkit/common/module_user_data.h"

#include "platform/os/os.h"

namespace engine::webkit {

namespace {
constexpr char kExePath[] = "exe-path";
}

GVariant* EncodeModuleUserData(const ModuleUserData& data) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, kExePath, "s", os::ToUtf8(data.executablePath).c_str());
  return g_variant_dict_end(&dict);
}

ModuleUserData DecodeModuleUserData(GVariant* variant) {
  ModuleUserData data;
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_VARDICT)) return data;
  const char* path = nullptr;
  if (g_variant_lookup(variant, kExePath, "&s", &path) && path)
    data.executablePath = os::FromUtf8(path);
  return data;
}

}  // namespace engine::webkit
