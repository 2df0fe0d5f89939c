// Building escaper arguments in tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collections/value.h"

namespace tarn::strip::testing {

template <typename... T>
std::vector<Value> args(T&&... values) {
  return std::vector<Value>{Value(std::forward<T>(values))...};
}

// A value of a type that offers a text form of its own.
inline Value stringer(std::string text) {
  static const Type type{"test.Stringer", Kind::Record, nullptr,
                         [](const Value& v) { return v.Text(); }, {}, {}};
  return Value::OfCustom(&type, std::move(text));
}

// A value of a type that supplies its own JSON text (the payload), or fails
// with the payload as its message when the payload starts with '!'.
inline Value ownJSON(std::string json) {
  static const Type type{"test.OwnJSON", Kind::Record, nullptr, {}, {}, [](const Value& v) {
                           if (!v.Text().empty() && v.Text()[0] == '!') return JSONText{{}, v.Text().substr(1)};
                           return JSONText{v.Text(), {}};
                         }};
  return Value::OfCustom(&type, std::move(json));
}

// A reference to a cell that holds a reference to itself. The loop is broken
// again when the fixture goes, so that the cell is freed.
struct selfReference {
  std::shared_ptr<Value> cell = std::make_shared<Value>();
  Value ref;
  selfReference() {
    *cell = Value::Ref(types::Int(), cell);
    ref = Value::Ref(types::Int(), cell);
  }
  ~selfReference() { *cell = Value(); }
  selfReference(const selfReference&) = delete;
  selfReference& operator=(const selfReference&) = delete;
};

}  // namespace tarn::strip::testing
