/*
 * Turns the engine's value trees into GVariants and back, so process messages can travel as WebKit
 * user messages. EncodeValue, EncodeList and EncodeDictionary call one another down the tree, and
 * each item is wrapped in its own variant so that its type survives. DecodeValue mirrors them,
 * recursing through boxed variants, lists and dictionaries. The two process-message functions only
 * pair the message name with its encoded argument list.
 */
#include "platform/engine/webkit/common/message_codec.h"

// The web-process header set declares WebKitUserMessage exactly as the browser-process
// set does, and the functions live in the one WebKit library both halves link.
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "platform/engine/webkit/common/gobject_ptr.h"
#include "platform/os/os.h"

namespace engine::webkit {

namespace {

// Declared ahead because EncodeDictionary, defined first, recurses into it.
GVariant* EncodeValue(const Value* v);

GVariant* EncodeDictionary(const DictionaryValue& dict) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& key : dict.GetKeys()) {
    auto item = dict.GetValue(key);
    // Wrapping each item as "v" keeps its own type, so one dictionary may hold mixed values.
    g_variant_builder_add(&b, "{sv}", os::ToUtf8(key).c_str(), EncodeValue(item.get()));
  }
  return g_variant_builder_end(&b);
}

GVariant* EncodeValue(const Value* v) {
  switch (v ? v->GetType() : ValueType::Null) {
    case ValueType::Bool:
      return g_variant_new_boolean(v->GetBool());
    case ValueType::Int:
      return g_variant_new_int32(v->GetInt());
    case ValueType::Double:
      return g_variant_new_double(v->GetDouble());
    case ValueType::String: {
      // ToUtf8 replaces invalid text, so the variant is always valid UTF-8. A GVariant
      // string ends at its first NUL; text that holds one travels as bytes, whole.
      const std::string utf8 = os::ToUtf8(v->GetString());
      if (utf8.find('\0') == std::string::npos) return g_variant_new_string(utf8.c_str());
      // For example, a four-character text with a NUL in the middle goes as four bytes of type
      // "ay", which DecodeValue turns back into the same four characters.
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, utf8.data(), utf8.size(), 1);
    }
    case ValueType::List:
      return EncodeList(*v->GetList());
    case ValueType::Dictionary:
      return EncodeDictionary(*v->GetDictionary());
    default:
      // Null and any other type become the empty tuple; DecodeValue has no case for it and so
      // falls through to a null value.
      return g_variant_new_tuple(nullptr, 0);
  }
}

std::shared_ptr<Value> DecodeValue(GVariant* v) {
  // List and dictionary items arrive boxed in a variant; unboxing first lets the type tests below
  // see the real value.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariantPtr inner = GVariantPtr::Adopt(g_variant_get_variant(v));
    return DecodeValue(inner.get());
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
    return Value::CreateBool(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
    return Value::CreateInt(g_variant_get_int32(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE))
    return Value::CreateDouble(g_variant_get_double(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
    return Value::CreateString(os::FromUtf8(g_variant_get_string(v, nullptr)));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
    // The length n, not a terminator, bounds the copy, so an embedded NUL survives.
    return Value::CreateString(os::FromUtf8(std::string(bytes ? bytes : "", n)));
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) return Value::CreateList(DecodeList(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) {
    auto dict = DictionaryValue::Create();
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const char* key = nullptr;
    GVariant* item = nullptr;
    // The key is borrowed from the variant, while the item comes back with its own reference,
    // adopted so that each one is released on its turn.
    while (g_variant_iter_next(&it, "{&sv}", &key, &item)) {
      GVariantPtr owned = GVariantPtr::Adopt(item);
      dict->SetValue(os::FromUtf8(key), DecodeValue(owned.get()));
    }
    return Value::CreateDictionary(dict);
  }
  return Value::CreateNull();
}

}  // namespace

GVariant* EncodeList(const ListValue& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  for (size_t i = 0; i < list.GetSize(); ++i) {
    auto item = list.GetValue(i);
    g_variant_builder_add(&b, "v", EncodeValue(item.get()));
  }
  return g_variant_builder_end(&b);
}

std::shared_ptr<ListValue> DecodeList(GVariant* variant) {
  auto list = ListValue::Create();
  // A null variant or one that is not "av" yields an empty list rather than an error.
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return list;
  const size_t n = g_variant_n_children(variant);
  // Sizing first lets SetValue fill each index in place.
  list->SetSize(n);
  for (size_t i = 0; i < n; ++i) {
    GVariantPtr item = GVariantPtr::Adopt(g_variant_get_child_value(variant, i));
    list->SetValue(i, DecodeValue(item.get()));
  }
  return list;
}

WebKitUserMessage* EncodeProcessMessage(const ProcessMessage& msg) {
  return webkit_user_message_new(os::ToUtf8(msg.GetName()).c_str(),
                                 EncodeList(*msg.GetArgumentList()));
}

std::shared_ptr<ProcessMessage> DecodeProcessMessage(WebKitUserMessage* msg) {
  const char* name = msg ? webkit_user_message_get_name(msg) : nullptr;
  if (!name) return nullptr;
  auto out = ProcessMessage::Create(os::FromUtf8(name));
  auto args = DecodeList(webkit_user_message_get_parameters(msg));
  auto target = out->GetArgumentList();
  // The decoded items are copied one by one into the argument list the new message already owns.
  target->SetSize(args->GetSize());
  for (size_t i = 0; i < args->GetSize(); ++i) target->SetValue(i, args->GetValue(i));
  return out;
}

}  // namespace engine::webkit
