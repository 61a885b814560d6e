/*
 * Packs the data handed to the web-process module into a string-keyed dictionary variant, with the
 * executable path under one key and the extra strings as a string array under another, and reads
 * it back. Decoding tolerates anything: absent keys or a variant of another shape leave the
 * defaults.
 */
#include "platform/engine/webkit/common/module_user_data.h"

#include "platform/os/os.h"

namespace engine::webkit {

namespace {
constexpr char kExePath[] = "exe-path";
constexpr char kExtraInfo[] = "extra-info";
}

GVariant* EncodeModuleUserData(const ModuleUserData& data) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, kExePath, "s", os::ToUtf8(data.executablePath).c_str());
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::wstring& item : data.extraInfo)
    g_variant_builder_add(&info, "s", os::ToUtf8(item).c_str());
  g_variant_dict_insert_value(&dict, kExtraInfo, g_variant_builder_end(&info));
  return g_variant_dict_end(&dict);
}

ModuleUserData DecodeModuleUserData(GVariant* variant) {
  ModuleUserData data;
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_VARDICT)) return data;
  const char* path = nullptr;
  if (g_variant_lookup(variant, kExePath, "&s", &path) && path)
    data.executablePath = os::FromUtf8(path);
  GVariantIter* items = nullptr;
  // The "as" lookup hands over a new iterator, freed below once every string is read.
  if (g_variant_lookup(variant, kExtraInfo, "as", &items) && items) {
    const char* item = nullptr;
    while (g_variant_iter_next(items, "&s", &item)) data.extraInfo.push_back(os::FromUtf8(item));
    g_variant_iter_free(items);
  }
  return data;
}

}  // namespace engine::webkit
