// A value of any kind: what the keyed maps store and what the markup escapers
// take. A value knows its exact type (so named text types such as HTML are told
// apart from plain text and from each other), the kind that type is built on,
// and the capabilities its type declares: an own text form, being an error, an
// own JSON text. A default-constructed value is absent (has no type at all).
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarn {

// The kinds a type can be built on. Names (KindName) are the lower-case ones the
// library's messages use, e.g. "unsupported type map".
enum class Kind : std::uint8_t {
  Absent,  // only for the absent value, which has no type
  Bool,
  Int, Int8, Int16, Int32, Int64,
  Uint, Uint8, Uint16, Uint32, Uint64, Uintptr,
  Float32, Float64,
  Complex64, Complex128,
  Array, Queue, Function, Any, Map, Reference, List, String, Record,
  RawAddress,
};

std::string_view KindName(Kind kind);

class Value;

// What a type may declare about its values.
enum class Capability : std::uint8_t {
  TextForm,  // offers a text form of its own
  Error,     // is an error; its text form is the error's message
  OwnJSON,   // supplies its own JSON text
};

// The result of asking a value for its own JSON text.
struct JSONText {
  std::string text;
  std::string error;  // non-empty: producing the text failed
};

// A type, compared by identity (address). The built-in ones come from the
// functions in namespace types; user types are defined as objects of static
// storage duration and must outlive every value that names them.
struct Type {
  std::string name;
  Kind kind = Kind::Absent;
  const Type* elem = nullptr;  // target of a reference; element of a list or array; value of a map

  std::function<std::string(const Value&)> textForm;
  std::function<std::string(const Value&)> errorText;
  std::function<JSONText(const Value&)> jsonText;

  bool Has(Capability c) const;
};

namespace types {
const Type* String();
const Type* Bool();
const Type* Int();
const Type* Int8();
const Type* Int16();
const Type* Int32();
const Type* Int64();
const Type* Uint();
const Type* Uint8();
const Type* Uint16();
const Type* Uint32();
const Type* Uint64();
const Type* Uintptr();
const Type* Float32();
const Type* Float64();
const Type* Complex64();
const Type* Complex128();
const Type* Bytes();       // a byte string: a list of uint8
const Type* List();        // a list of values of any kind
const Type* Map();         // a map from values to values of any kind
const Type* Function();
const Type* Queue();
const Type* RawAddress();  // an address with no type behind it
const Type* ErrorText();   // a plain error that carries only a message

// The interned reference type to `elem`: the same elem always gives the same
// type. Named "reference to " and elem's name ("any" for none); past 16
// references in a row the name shows "... " in place of the further ones.
const Type* ReferenceTo(const Type* elem);
// A named type built on `kind` with no capabilities, e.g. a user's own text type.
// Interned by name and kind.
const Type* Named(std::string_view name, Kind kind);
}  // namespace types

// A field of a record; only exported fields are visible to encoders.
struct Field;

class Value {
 public:
  using List = std::vector<Value>;
  using Members = std::vector<std::pair<Value, Value>>;
  using Fields = std::vector<Field>;

  Value() = default;  // absent
  // Copies share the nested storage; only the last owner of a list, map,
  // record or cell takes it apart, with a few levels of nested calls at most
  // however deeply values nest in it.
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() {
    if (payload_.index() >= firstNested) takeApart();
  }

  // Plain values, by their C++ type.
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(bool b);
  Value(int v);               // native-width signed integer
  Value(long v);              // 64-bit signed integer
  Value(long long v);         // 64-bit signed integer
  Value(unsigned v);          // native-width unsigned integer
  Value(unsigned long v);     // 64-bit unsigned integer
  Value(unsigned long long v);
  Value(double v);
  Value(float v);

  static Value OfText(const Type* type, std::string s);       // a String-kind type (named or not)
  static Value OfInt(const Type* type, std::int64_t v);       // any signed integer kind
  static Value OfUint(const Type* type, std::uint64_t v);     // any unsigned integer kind
  static Value OfFloat(const Type* type, double v);           // Float32 or Float64
  static Value OfComplex(const Type* type, std::complex<double> v);
  static Value OfBytes(std::string bytes);
  static Value OfList(List items, const Type* type = nullptr);
  static Value OfMap(Members members, const Type* type = nullptr);
  static Value OfRecord(const Type* type, Fields fields);
  static Value OfFunction();
  static Value OfQueue();
  static Value OfRawAddress(std::uintptr_t address);
  static Value OfError(std::string message);
  // A reference to a copy of `target` (a fresh cell).
  static Value Ref(Value target);
  // A reference to a shared cell; several references may share one, and the
  // cell may hold a value that refers back to it.
  static Value Ref(const Type* elem, std::shared_ptr<Value> cell);
  static Value EmptyRef(const Type* elem);
  // A reference of a type of its own (reference kind), e.g. one that declares
  // capabilities that the plain reference type to its target lacks. An empty
  // `cell` makes an empty reference.
  static Value OfReference(const Type* type, std::shared_ptr<Value> cell);
  // A value of a type with no payload of its own beyond a text (for stringers
  // and the like); the type decides what it means.
  static Value OfCustom(const Type* type, std::string payload = {});

  bool IsAbsent() const { return type_ == nullptr; }
  const Type* type() const { return type_; }
  Kind kind() const;

  bool IsSignedInt() const;
  bool IsUnsignedInt() const;
  bool IsFloat() const;

  // Payload accessors; each is valid only for the matching kind.
  const std::string& Text() const;  // String kind, byte strings and custom payloads
  bool Bool() const;
  std::int64_t Int() const;
  std::uint64_t Uint() const;
  double Float() const;
  std::complex<double> Complex() const;
  const List& Items() const;
  const Members& MapMembers() const;
  const Fields& RecordFields() const;
  std::uintptr_t Address() const;

  bool IsReference() const { return kind() == Kind::Reference; }
  bool IsEmptyReference() const;
  const Value& Target() const;  // a non-empty reference's target
  const std::shared_ptr<Value>& Cell() const;

  bool Has(Capability c) const { return type_ != nullptr && type_->Has(c); }
  std::string OwnText() const;   // TextForm
  std::string ErrorText() const; // Error
  JSONText OwnJSON() const;      // OwnJSON

 private:
  using Payload = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::complex<double>, std::string, std::shared_ptr<List>,
                               std::shared_ptr<Members>, std::shared_ptr<Fields>,
                               std::shared_ptr<Value>>;
  // The payload is made in place from `value`, the alternative it is
  // (made in a variant of its own and moved, GCC 12 takes the other
  // alternatives' bytes for read before they are written).
  template <typename T>
  Value(const Type* type, T&& value) : type_(type), payload_(std::forward<T>(value)) {}

  // The payloads from here on hold other values.
  static constexpr std::size_t firstNested = 7;
  static_assert(std::is_same_v<std::variant_alternative_t<firstNested, Payload>, std::shared_ptr<List>>);

  // Whether the payload is storage of nested values that this value alone owns.
  bool ownsNested() const;
  // Deletes that storage, with a bounded depth of nested calls.
  void takeApart();

  const Type* type_ = nullptr;
  Payload payload_;
};

struct Field {
  std::string name;
  Value value;
  bool exported = true;
};

}  // namespace tarn
