// Values, JSON and the process-message codec of the engine layer.
#include <gtest/gtest.h>

#include "platform/engine/values.h"
#include "platform/engine/webkit/common/gobject_ptr.h"
#include "platform/engine/webkit/common/message_codec.h"
#include "platform/os/os.h"

namespace {

using engine::DictionaryValue;
using engine::ListValue;
using engine::Value;
using engine::ValueType;

// ASSERT_TRUE makes a null result a failure, so each listed input must still produce an object,
// just an empty one; parsing goes through os::FromUtf8 so the parser sees the same wide text the
// client hands it.
TEST(EngineJsonTest, ParseIsStrictAndNeverThrows) {
  // Text that is not strict JSON, or not an object, reads as an object without keys.
  const char* noKeys[] = {
      "", "   ", "[1,2]", "\"text\"", "42", "null", "{\"a\":1,}", "{'a':1}", "{a:1}",
      "// note\n{\"a\":1}", "{\"a\":1} trailing", "{\"a\":01}", "{\"a\":\"\\ud800\"}",
      "{\"a\":\"tab\there\"}", "{\"a\":NaN}", "{\"a\":1"};
  // SCOPED_TRACE tags any failure in this loop with the input text that caused it.
  for (const char* text : noKeys) {
    SCOPED_TRACE(text);
    auto dict = engine::ParseJSONObject(os::FromUtf8(text));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->GetSize(), 0u);
  }
  // Nesting far past anything we exchange is refused rather than overflowing the stack.
  const std::wstring deep = L"{\"a\":" + std::wstring(200000, L'[') + std::wstring(200000, L']') + L"}";
  // The object is well formed apart from its depth: 200000 opening brackets, then 200000 closing
  // ones. The result is dereferenced without a check, so the test also expects a non-null empty
  // object here.
  EXPECT_EQ(engine::ParseJSONObject(deep)->GetSize(), 0u);
  // ParseJSON, unlike ParseJSONObject, accepts a top-level array, and four levels must parse, so
  // whatever depth limit exists lies above four.
  EXPECT_FALSE(engine::ParseJSON(L"[[[[]]]]") == nullptr);
}

TEST(EngineJsonTest, ParseKeepsTypes) {
  auto d = engine::ParseJSONObject(
      LR"({"s":"\u6a21\u7248 x","i":12,"neg":-7,"big":3000000000,"f":1.5,"b":true,"z":null,)"
      LR"("o":{"k":[1,"x",false]}, "id":1001})");
  EXPECT_EQ(d->GetString(L"s"), L"模版 x");
  EXPECT_EQ(d->GetType(L"i"), ValueType::Int);
  EXPECT_EQ(d->GetInt(L"neg"), -7);
  // 3000000000 is above 2147483647, the largest signed 32-bit value, so it is expected as Double,
  // while 12 and -7 stay Int.
  EXPECT_EQ(d->GetType(L"big"), ValueType::Double);
  EXPECT_DOUBLE_EQ(d->GetValue(L"big")->GetDouble(), 3000000000.0);
  EXPECT_DOUBLE_EQ(d->GetValue(L"f")->GetDouble(), 1.5);
  EXPECT_TRUE(d->GetBool(L"b"));
  EXPECT_EQ(d->GetType(L"z"), ValueType::Null);
  // A JSON null still counts as a present key, even though its type is Null.
  EXPECT_TRUE(d->HasKey(L"z"));
  // Reads o.k through the nested accessors; element 1 of [1,"x",false] is the only string.
  auto list = d->GetValue(L"o")->GetDictionary()->GetValue(L"k")->GetList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetString(1), L"x");
  // A number where a string is expected reads as empty text, as the dispatcher relies on.
  EXPECT_EQ(d->GetString(L"id"), L"");
  // A missing key gives the same empty text as a key of the wrong type.
  EXPECT_EQ(d->GetString(L"absent"), L"");
}

TEST(EngineJsonTest, WriteIsCompactAndEscapes) {
  auto d = DictionaryValue::Create();
  d->SetString(L"path", L"D:\\T\\");
  EXPECT_EQ(engine::WriteJSON(*d), LR"({"path":"D:\\T\\"})");

  auto all = DictionaryValue::Create();
  all->SetString(L"q", L"say \"hi\"\n\t\x01/模版");
  all->SetInt(L"err", 2);
  all->SetBool(L"result", false);
  all->SetValue(L"n", Value::CreateNull());
  all->SetValue(L"d", Value::CreateDouble(0.5));
  auto inner = ListValue::Create();
  inner->SetString(0, L"a");
  inner->SetInt(1, 1);
  all->SetValue(L"l", Value::CreateList(inner));
  EXPECT_EQ(engine::WriteJSON(*all),
            LR"({"d":0.5,"err":2,"l":["a",1],"n":null,"q":"say \"hi\"\n\t\u0001/模版","result":false})");

  // Text that is not valid Unicode is replaced, not thrown, and the result parses again.
  auto bad = DictionaryValue::Create();
  // 0xD800 is a lone high surrogate and 0x110000 lies above the Unicode maximum 0x10FFFF; the
  // checks pin only that 'a' leads, 'b' survives and the surrogate is gone, not which replacement
  // is used.
  bad->SetString(L"s", std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0x110000));
  std::wstring text;
  ASSERT_NO_THROW(text = engine::WriteJSON(*bad));
  auto back = engine::ParseJSONObject(text);
  EXPECT_EQ(back->GetString(L"s").substr(0, 1), L"a");
  EXPECT_NE(back->GetString(L"s").find(L'b'), std::wstring::npos);
  EXPECT_EQ(back->GetString(L"s").find(wchar_t(0xD800)), std::wstring::npos);

  // Round trip of what the page receives.
  auto nested = DictionaryValue::Create();
  auto data = DictionaryValue::Create();
  data->SetString(L"id", L"1\"2\\3");
  nested->SetValue(L"data", Value::CreateDictionary(data));
  EXPECT_EQ(engine::WriteJSON(*nested), LR"({"data":{"id":"1\"2\\3"}})");
  // Parsing the writer's output restores the quote and backslash exactly.
  EXPECT_EQ(engine::ParseJSONObject(engine::WriteJSON(*nested))
                ->GetValue(L"data")->GetDictionary()->GetString(L"id"),
            L"1\"2\\3");
}

TEST(EngineMessageCodecTest, ArgumentsKeepTheirTypesAcrossTheBoundary) {
  // Ten arguments, at least one of each value type, are encoded to a WebKitUserMessage and decoded
  // again, then compared index by index.
  auto msg = engine::ProcessMessage::Create(L"clientMsg");
  auto args = msg->GetArgumentList();
  args->SetString(0, L"openFile");
  args->SetBool(1, false);
  args->SetInt(2, -5);
  args->SetValue(3, Value::CreateDouble(2.25));
  args->SetString(4, L"");          // empty text stays text
  args->SetString(5, L"模版 \"x\"");
  auto list = ListValue::Create();
  list->SetBool(0, true);
  list->SetString(1, L"s");
  args->SetValue(6, Value::CreateList(list));
  auto dict = DictionaryValue::Create();
  dict->SetInt(L"k", 3);
  args->SetValue(7, Value::CreateDictionary(dict));
  args->SetValue(8, Value::CreateNull());
  // The page's text may hold NUL characters; they arrive with the rest of it.
  const std::wstring withNul(L"{\"id\":\"5\"}\0tail", 15);
  args->SetString(9, withNul);

  using engine::webkit::GObjectPtr;
  auto wire = GObjectPtr<WebKitUserMessage>::Adopt(engine::webkit::EncodeProcessMessage(*msg));
  ASSERT_TRUE(wire);
  auto back = engine::webkit::DecodeProcessMessage(wire.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetName(), L"clientMsg");
  auto b = back->GetArgumentList();
  // ASSERT rather than EXPECT, because the loop below reads indexes up to 9.
  ASSERT_EQ(b->GetSize(), 10u);
  const ValueType types[] = {ValueType::String, ValueType::Bool,   ValueType::Int,
                             ValueType::Double, ValueType::String, ValueType::String,
                             ValueType::List,   ValueType::Dictionary, ValueType::Null,
                             ValueType::String};
  // Streaming i adds the failing index to the message.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(b->GetType(i), types[i]) << i;
  EXPECT_EQ(b->GetString(0), L"openFile");
  EXPECT_FALSE(b->GetBool(1));
  EXPECT_EQ(b->GetInt(2), -5);
  EXPECT_DOUBLE_EQ(b->GetValue(3)->GetDouble(), 2.25);
  EXPECT_EQ(b->GetString(5), L"模版 \"x\"");
  EXPECT_TRUE(b->GetValue(6)->GetList()->GetBool(0));
  EXPECT_EQ(b->GetValue(6)->GetList()->GetString(1), L"s");
  EXPECT_EQ(b->GetValue(7)->GetDictionary()->GetInt(L"k"), 3);
  EXPECT_EQ(b->GetString(9), withNul);

  // Parameters of another shape decode as an empty list; a bad item as null.
  auto notAList = engine::webkit::GVariantPtr::Adopt(g_variant_new_string("not a list"));
  // A plain string variant where an array is expected.
  auto odd = engine::webkit::DecodeList(notAList.get());
  EXPECT_EQ(odd->GetSize(), 0u);
  // Each item is boxed as a variant; a uint64 is not a type the decoder maps, so index 0 decodes
  // as Null while index 1 still decodes, and the list keeps both entries.
  GVariant* items[] = {g_variant_new_variant(g_variant_new_uint64(5)),
                       g_variant_new_variant(g_variant_new_string("x"))};
  engine::webkit::GVariantPtr av =
      engine::webkit::GVariantPtr::Adopt(g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2));
  auto mixed = engine::webkit::DecodeList(av.get());
  ASSERT_EQ(mixed->GetSize(), 2u);
  EXPECT_EQ(mixed->GetType(0), ValueType::Null);
  EXPECT_EQ(mixed->GetString(1), L"x");
}

}  // namespace
