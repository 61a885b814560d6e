/*
 * Holds dynamically typed values (null, bool, int, double, string, list, dictionary) in one
 * variant and converts them to and from JSON text through nlohmann::json. ParseJSON parses text
 * and FromJson turns the parsed tree into Values, while WriteJSON walks a Value back through
 * ToJson and Dump. Lists and dictionaries sit behind shared pointers, so a container read out of a
 * Value is shared with it, not copied. The setters and creators store a Null value wherever they
 * are given a null pointer. Readers asked for the wrong type return a default (false, 0, empty,
 * null) instead of failing.
 */
#include "platform/engine/values.h"

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/os/os.h"

namespace engine {

namespace {

using Json = nlohmann::json;

// Deeper text is refused as a whole: nothing we exchange nests anywhere near this, and
// the conversion below recurses.
constexpr int kMaxDepth = 200;

// Returns the alternative only when the variant holds exactly T; no int/double conversion happens
// here, which is why GetInt and GetDouble check both alternatives themselves.
template <typename T>
T Get(const std::variant<std::monostate, bool, int, double, std::wstring,
                         std::shared_ptr<ListValue>, std::shared_ptr<DictionaryValue>>& v,
      T def) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  return def;
}

std::shared_ptr<Value> FromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return Value::CreateBool(j.get<bool>());
    // Integers outside int range become doubles, e.g. -3000000000 is below INT_MIN and is stored
    // as a Double, so GetInt on it later clamps to INT_MIN.
    case Json::value_t::number_integer: {
      const int64_t n = j.get<int64_t>();
      if (n >= INT_MIN && n <= INT_MAX) return Value::CreateInt(static_cast<int>(n));
      return Value::CreateDouble(static_cast<double>(n));
    }
    // nlohmann reports non-negative integer literals as unsigned, so most positive integers take
    // this branch; 3000000000 exceeds INT_MAX (2147483647) and becomes a Double.
    case Json::value_t::number_unsigned: {
      const uint64_t n = j.get<uint64_t>();
      if (n <= static_cast<uint64_t>(INT_MAX)) return Value::CreateInt(static_cast<int>(n));
      return Value::CreateDouble(static_cast<double>(n));
    }
    case Json::value_t::number_float:
      return Value::CreateDouble(j.get<double>());
    case Json::value_t::string:
      return Value::CreateString(os::FromUtf8(j.get_ref<const std::string&>()));
    case Json::value_t::array: {
      auto list = ListValue::Create();
      // Sizing first fills every slot with Null, and each converted item then replaces its slot by
      // index.
      list->SetSize(j.size());
      size_t i = 0;
      for (const auto& item : j) list->SetValue(i++, FromJson(item));
      return Value::CreateList(list);
    }
    case Json::value_t::object: {
      auto dict = DictionaryValue::Create();
      for (const auto& [key, item] : j.items()) dict->SetValue(os::FromUtf8(key), FromJson(item));
      return Value::CreateDictionary(dict);
    }
    // JSON null and any kind not handled above become a Null value.
    default:
      return Value::CreateNull();
  }
}

// Declared ahead because the Value and dictionary overloads call each other recursively.
Json ToJson(const Value& v);

Json ToJson(const DictionaryValue& d) {
  Json j = Json::object();
  for (const auto& key : d.GetKeys()) {
    auto item = d.GetValue(key);
    // A missing item writes JSON null; keys and strings are converted from wide text to UTF-8.
    j[os::ToUtf8(key)] = item ? ToJson(*item) : Json();
  }
  return j;
}

Json ToJson(const Value& v) {
  switch (v.GetType()) {
    case ValueType::Bool:
      return v.GetBool();
    case ValueType::Int:
      return v.GetInt();
    case ValueType::Double: {
      const double d = v.GetDouble();
      // NaN and infinities have no JSON spelling, so they are written as null and read back as a
      // Null value rather than a Double.
      return std::isfinite(d) ? Json(d) : Json();
    }
    case ValueType::String:
      return os::ToUtf8(v.GetString());
    case ValueType::List: {
      Json j = Json::array();
      auto list = v.GetList();
      // A Value holding a null list pointer writes as an empty array.
      for (size_t i = 0; list && i < list->GetSize(); ++i) {
        auto item = list->GetValue(i);
        j.push_back(item ? ToJson(*item) : Json());
      }
      return j;
    }
    case ValueType::Dictionary: {
      auto dict = v.GetDictionary();
      return dict ? ToJson(*dict) : Json::object();
    }
    default:
      return Json();
  }
}

// An indent of -1 gives compact output with no newlines.
std::wstring Dump(const Json& j) {
  // The replace handler keeps a write from ever throwing on text that slipped past the
  // conversion; non-ASCII text stays UTF-8 rather than \u escapes.
  return os::FromUtf8(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// ---- Value -------------------------------------------------------------------------------

std::shared_ptr<Value> Value::CreateNull() { return std::make_shared<Value>(); }

std::shared_ptr<Value> Value::CreateBool(bool v) {
  auto r = std::make_shared<Value>();
  r->v_ = v;
  return r;
}

std::shared_ptr<Value> Value::CreateInt(int v) {
  auto r = std::make_shared<Value>();
  r->v_ = v;
  return r;
}

std::shared_ptr<Value> Value::CreateDouble(double v) {
  auto r = std::make_shared<Value>();
  r->v_ = v;
  return r;
}

std::shared_ptr<Value> Value::CreateString(const std::wstring& v) {
  auto r = std::make_shared<Value>();
  r->v_ = v;
  return r;
}

std::shared_ptr<Value> Value::CreateList(std::shared_ptr<ListValue> v) {
  auto r = std::make_shared<Value>();
  // A null argument becomes an empty list, so a List value built here never holds a null pointer;
  // CreateDictionary does the same.
  r->v_ = v ? std::move(v) : ListValue::Create();
  return r;
}

std::shared_ptr<Value> Value::CreateDictionary(std::shared_ptr<DictionaryValue> v) {
  auto r = std::make_shared<Value>();
  r->v_ = v ? std::move(v) : DictionaryValue::Create();
  return r;
}

ValueType Value::GetType() const {
  // The indices follow the order of the variant's alternatives, index 0 being the empty state;
  // changing that order means changing this switch too.
  switch (v_.index()) {
    case 1: return ValueType::Bool;
    case 2: return ValueType::Int;
    case 3: return ValueType::Double;
    case 4: return ValueType::String;
    case 5: return ValueType::List;
    case 6: return ValueType::Dictionary;
    default: return ValueType::Null;
  }
}

bool Value::GetBool() const { return Get<bool>(v_, false); }

int Value::GetInt() const {
  if (const int* p = std::get_if<int>(&v_)) return *p;
  if (const double* d = std::get_if<double>(&v_)) {
    // Truncation of a value outside int range is undefined; clamp it instead.
    if (std::isnan(*d)) return 0;
    if (*d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (*d <= static_cast<double>(INT_MIN)) return INT_MIN;
    // Conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int>(*d);
  }
  return 0;
}

double Value::GetDouble() const {
  // An Int is widened so integers read as numbers too, e.g. 5 gives 5.0; a Bool still reads as
  // 0.0.
  if (const int* p = std::get_if<int>(&v_)) return *p;
  return Get<double>(v_, 0.0);
}

std::wstring Value::GetString() const { return Get<std::wstring>(v_, std::wstring()); }

std::shared_ptr<ListValue> Value::GetList() const {
  // The returned pointer shares the list, so changes made through it show up in this value.
  return Get<std::shared_ptr<ListValue>>(v_, nullptr);
}

std::shared_ptr<DictionaryValue> Value::GetDictionary() const {
  return Get<std::shared_ptr<DictionaryValue>>(v_, nullptr);
}

// ---- ListValue ---------------------------------------------------------------------------

std::shared_ptr<ListValue> ListValue::Create() { return std::make_shared<ListValue>(); }

// Shrinking drops the tail; growing fills only the new slots with Null values, so every index
// below the size reads as a non-null Value.
void ListValue::SetSize(size_t n) {
  const size_t old = items_.size();
  items_.resize(n);
  for (size_t i = old; i < n; ++i) items_[i] = Value::CreateNull();
}

ValueType ListValue::GetType(size_t i) const {
  auto v = GetValue(i);
  return v ? v->GetType() : ValueType::Null;
}

std::shared_ptr<Value> ListValue::GetValue(size_t i) const {
  // An index past the end yields null, which the typed readers below turn into their defaults.
  return i < items_.size() ? items_[i] : nullptr;
}

bool ListValue::GetBool(size_t i) const {
  auto v = GetValue(i);
  return v && v->GetBool();
}

int ListValue::GetInt(size_t i) const {
  auto v = GetValue(i);
  return v ? v->GetInt() : 0;
}

std::wstring ListValue::GetString(size_t i) const {
  auto v = GetValue(i);
  return v ? v->GetString() : std::wstring();
}

void ListValue::SetValue(size_t i, std::shared_ptr<Value> v) {
  // Writing past the end grows the list: SetValue(5, x) on an empty list leaves size 6 with slots
  // 0 to 4 Null.
  if (i >= items_.size()) SetSize(i + 1);
  items_[i] = v ? std::move(v) : Value::CreateNull();
}

void ListValue::SetBool(size_t i, bool v) { SetValue(i, Value::CreateBool(v)); }
void ListValue::SetInt(size_t i, int v) { SetValue(i, Value::CreateInt(v)); }
void ListValue::SetString(size_t i, const std::wstring& v) { SetValue(i, Value::CreateString(v)); }

// ---- DictionaryValue ---------------------------------------------------------------------

std::shared_ptr<DictionaryValue> DictionaryValue::Create() {
  return std::make_shared<DictionaryValue>();
}

bool DictionaryValue::HasKey(const std::wstring& key) const { return items_.count(key) != 0; }

// Keys come in the order the container iterates them.
std::vector<std::wstring> DictionaryValue::GetKeys() const {
  std::vector<std::wstring> keys;
  keys.reserve(items_.size());
  for (const auto& [k, v] : items_) keys.push_back(k);
  return keys;
}

ValueType DictionaryValue::GetType(const std::wstring& key) const {
  auto v = GetValue(key);
  return v ? v->GetType() : ValueType::Null;
}

std::shared_ptr<Value> DictionaryValue::GetValue(const std::wstring& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second;
}

bool DictionaryValue::GetBool(const std::wstring& key) const {
  auto v = GetValue(key);
  return v && v->GetBool();
}

int DictionaryValue::GetInt(const std::wstring& key) const {
  auto v = GetValue(key);
  return v ? v->GetInt() : 0;
}

std::wstring DictionaryValue::GetString(const std::wstring& key) const {
  auto v = GetValue(key);
  return v ? v->GetString() : std::wstring();
}

void DictionaryValue::SetValue(const std::wstring& key, std::shared_ptr<Value> v) {
  // An existing key is overwritten; a null pointer is stored as a Null value.
  items_[key] = v ? std::move(v) : Value::CreateNull();
}

void DictionaryValue::SetBool(const std::wstring& key, bool v) {
  SetValue(key, Value::CreateBool(v));
}
void DictionaryValue::SetInt(const std::wstring& key, int v) { SetValue(key, Value::CreateInt(v)); }
void DictionaryValue::SetString(const std::wstring& key, const std::wstring& v) {
  SetValue(key, Value::CreateString(v));
}

// ---- JSON --------------------------------------------------------------------------------

std::shared_ptr<Value> ParseJSON(const std::wstring& text) {
  bool tooDeep = false;
  // The flag latches, because nlohmann only discards the element a callback rejects and keeps
  // parsing; the latch lets ParseJSON refuse the whole text instead.
  Json::parser_callback_t limit = [&tooDeep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  // Strict: no comments, no trailing commas, exactly one value; never throws.
  Json j = Json::parse(os::ToUtf8(text), limit, false, false);
  // Syntax errors leave a discarded value, so text such as "[1," or an empty string gives null.
  if (tooDeep || j.is_discarded()) return nullptr;
  return FromJson(j);
}

std::shared_ptr<DictionaryValue> ParseJSONObject(const std::wstring& text) {
  auto v = ParseJSON(text);
  auto dict = v ? v->GetDictionary() : nullptr;
  // Failure and a top level that is not an object both give a fresh empty dictionary, so callers
  // cannot tell "[1]" or bad text apart from "{}".
  return dict ? dict : DictionaryValue::Create();
}

std::wstring WriteJSON(const Value& v) { return Dump(ToJson(v)); }

// The dictionary overload writes an object directly, without wrapping it in a Value first.
std::wstring WriteJSON(const DictionaryValue& d) { return Dump(ToJson(d)); }

}  // namespace engine
