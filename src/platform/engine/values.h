// Values that cross the process boundary and the JSON edge: a value, a list, a
// dictionary. Text is native (wide); JSON is read strictly and written compactly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace engine {

enum class ValueType { Null, Bool, Int, Double, String, List, Dictionary };

class ListValue;
class DictionaryValue;

class Value {
 public:
  Value() = default;  // null
  static std::shared_ptr<Value> CreateNull();
  static std::shared_ptr<Value> CreateBool(bool v);
  static std::shared_ptr<Value> CreateInt(int v);
  static std::shared_ptr<Value> CreateDouble(double v);
  static std::shared_ptr<Value> CreateString(const std::wstring& v);
  static std::shared_ptr<Value> CreateList(std::shared_ptr<ListValue> v);
  static std::shared_ptr<Value> CreateDictionary(std::shared_ptr<DictionaryValue> v);

  ValueType GetType() const;
  bool GetBool() const;      // false unless Bool
  int GetInt() const;        // 0 unless Int (a Double is truncated)
  double GetDouble() const;  // 0 unless Int/Double
  std::wstring GetString() const;  // empty unless String
  std::shared_ptr<ListValue> GetList() const;              // null unless List
  std::shared_ptr<DictionaryValue> GetDictionary() const;  // null unless Dictionary

 private:
  std::variant<std::monostate, bool, int, double, std::wstring, std::shared_ptr<ListValue>,
               std::shared_ptr<DictionaryValue>>
      v_;
};

class ListValue {
 public:
  static std::shared_ptr<ListValue> Create();
  size_t GetSize() const { return items_.size(); }
  void SetSize(size_t n);
  ValueType GetType(size_t i) const;  // Null when out of range
  std::shared_ptr<Value> GetValue(size_t i) const;  // null when out of range
  bool GetBool(size_t i) const;
  int GetInt(size_t i) const;
  std::wstring GetString(size_t i) const;
  void SetValue(size_t i, std::shared_ptr<Value> v);  // grows the list as needed
  void SetBool(size_t i, bool v);
  void SetInt(size_t i, int v);
  void SetString(size_t i, const std::wstring& v);

 private:
  std::vector<std::shared_ptr<Value>> items_;
};

class DictionaryValue {
 public:
  static std::shared_ptr<DictionaryValue> Create();
  bool HasKey(const std::wstring& key) const;
  size_t GetSize() const { return items_.size(); }
  std::vector<std::wstring> GetKeys() const;
  ValueType GetType(const std::wstring& key) const;  // Null when absent
  std::shared_ptr<Value> GetValue(const std::wstring& key) const;
  bool GetBool(const std::wstring& key) const;
  int GetInt(const std::wstring& key) const;
  // Empty when absent or not a string.
  std::wstring GetString(const std::wstring& key) const;
  void SetValue(const std::wstring& key, std::shared_ptr<Value> v);
  void SetBool(const std::wstring& key, bool v);
  void SetInt(const std::wstring& key, int v);
  void SetString(const std::wstring& key, const std::wstring& v);

 private:
  std::map<std::wstring, std::shared_ptr<Value>> items_;
};

// Strict RFC 8259 parse. Never throws: text that is not JSON, or JSON that is not an
// object, gives a dictionary without keys.
std::shared_ptr<DictionaryValue> ParseJSONObject(const std::wstring& text);
// Any value; null for text that is not JSON.
std::shared_ptr<Value> ParseJSON(const std::wstring& text);
// Compact JSON. Strings escaped (every backslash doubled); text that is not valid
// Unicode is replaced, never thrown.
std::wstring WriteJSON(const Value& v);
std::wstring WriteJSON(const DictionaryValue& d);

}  // namespace engine
