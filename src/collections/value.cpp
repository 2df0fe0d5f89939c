/*
 * Builds typed values and takes them apart. A value pairs a pointer to a type, compared by
 * address, with one payload alternative; the factories choose the alternative and the accessors
 * look for that same one, giving an empty default when they find another. Types are therefore made
 * once per identity and kept for the life of the process. Nested lists, maps, records and cells
 * are shared between copies, and the last owner's destructor goes through takeApart(), which uses
 * per-thread state to bound the call depth.
 */
#include "collections/value.h"

#include <map>
#include <mutex>
#include <tuple>

namespace tarn {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Absent: return "absent";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Uintptr: return "uintptr";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    case Kind::Array: return "array";
    case Kind::Queue: return "queue";
    case Kind::Function: return "function";
    case Kind::Any: return "any";
    case Kind::Map: return "map";
    case Kind::Reference: return "reference";
    case Kind::List: return "list";
    case Kind::String: return "string";
    case Kind::Record: return "record";
    case Kind::RawAddress: return "raw address";
  }
  // Reached only when a number outside the enumerators was cast to Kind.
  return "absent";
}

// A capability is declared simply by filling in its function, so there is no separate flag to keep
// in step.
bool Type::Has(Capability c) const {
  switch (c) {
    case Capability::TextForm: return static_cast<bool>(textForm);
    case Capability::Error: return static_cast<bool>(errorText);
    case Capability::OwnJSON: return static_cast<bool>(jsonText);
  }
  return false;
}

namespace types {
namespace {
// Each call makes a distinct type, so a caller must keep the result in a static or a map. The
// three empty braces leave the capability functions unset, so Has() is false for all of them.
const Type* Builtin(Kind kind, std::string_view name, const Type* elem = nullptr) {
  // Never freed: types live as long as the process, like the values that name them.
  return new Type{std::string(name), kind, elem, {}, {}, {}};
}
}  // namespace

// The local static is initialised once even when threads race on the first call, so the address
// that serves as the type's identity stays the same.
#define TARN_BUILTIN(fn, kind, name)          \
  const Type* fn() {                          \
    static const Type* t = Builtin(kind, name); \
    return t;                                 \
  }
TARN_BUILTIN(String, Kind::String, "string")
TARN_BUILTIN(Bool, Kind::Bool, "bool")
TARN_BUILTIN(Int, Kind::Int, "int")
TARN_BUILTIN(Int8, Kind::Int8, "int8")
TARN_BUILTIN(Int16, Kind::Int16, "int16")
TARN_BUILTIN(Int32, Kind::Int32, "int32")
TARN_BUILTIN(Int64, Kind::Int64, "int64")
TARN_BUILTIN(Uint, Kind::Uint, "uint")
TARN_BUILTIN(Uint8, Kind::Uint8, "uint8")
TARN_BUILTIN(Uint16, Kind::Uint16, "uint16")
TARN_BUILTIN(Uint32, Kind::Uint32, "uint32")
TARN_BUILTIN(Uint64, Kind::Uint64, "uint64")
TARN_BUILTIN(Uintptr, Kind::Uintptr, "uintptr")
TARN_BUILTIN(Float32, Kind::Float32, "float32")
TARN_BUILTIN(Float64, Kind::Float64, "float64")
TARN_BUILTIN(Complex64, Kind::Complex64, "complex64")
TARN_BUILTIN(Complex128, Kind::Complex128, "complex128")
TARN_BUILTIN(List, Kind::List, "list")
TARN_BUILTIN(Map, Kind::Map, "map")
TARN_BUILTIN(Function, Kind::Function, "function")
TARN_BUILTIN(Queue, Kind::Queue, "queue")
TARN_BUILTIN(RawAddress, Kind::RawAddress, "raw address")
#undef TARN_BUILTIN

const Type* Bytes() {
  // The kind is List but OfBytes stores a std::string, so the content is read with Text(); Items()
  // gives an empty list.
  static const Type* t = Builtin(Kind::List, "byte string", Uint8());
  return t;
}

const Type* ErrorText() {
  // Has the Reference kind but holds its message as text, without a cell or an elem. Cell() is
  // thus null and IsEmptyReference() true even when there is a message, so Has(Capability::Error)
  // is what tells such a value apart.
  static const Type* t = [] {
    auto* type = new Type{"error text", Kind::Reference, nullptr, {}, {}, {}};
    type->errorText = [](const Value& v) { return v.Text(); };
    return type;
  }();
  return t;
}

namespace {
// A reference type's name spells out at most this many references; the rest
// stand as one "... ". Each level of a chain of references has a type of its
// own, so names spelt out in full would take memory growing with the square
// of the chain's length, and never given back.
constexpr std::size_t shownReferences = 16;
constexpr std::string_view referencePrefix = "reference to ";
constexpr std::string_view moreReferences = "... ";

// Derives the name from elem's name alone, without walking the chain. Beyond the limit, different
// types share one name, so a name does not identify a reference type.
std::string referenceName(const Type* elem) {
  if (elem == nullptr) return std::string(referencePrefix) + "any";
  std::string_view rest = elem->name;
  std::size_t shown = 0;
  while (shown < shownReferences && rest.starts_with(referencePrefix)) {
    rest.remove_prefix(referencePrefix.size());
    ++shown;
  }
  // With 15 prefixes in elem's name the new one is the 16th and is still spelt out.
  if (shown < shownReferences) return std::string(referencePrefix) + elem->name;
  // Already shortened: one more reference leaves the name as it is.
  if (rest.starts_with(moreReferences)) return elem->name;
  // The 17th reference comes here: for an int at the end, the 16 prefixes (16 * 13 = 208
  // characters) are kept, then "... " and "int" follow.
  std::string name = elem->name.substr(0, shownReferences * referencePrefix.size());
  name += moreReferences;
  name += rest;
  return name;
}
}  // namespace

const Type* ReferenceTo(const Type* elem) {
  static std::mutex mu;
  // Never destroyed, like the types it holds, so that they stay reachable.
  static auto* interned = new std::map<const Type*, const Type*>;
  // Held across both lookup and creation; otherwise two threads could make two types for one elem
  // and break comparison by address.
  std::lock_guard lock(mu);
  // A new key starts with a null slot, filled on the next line. A null elem is a valid key too,
  // the one named "reference to any".
  auto& slot = (*interned)[elem];
  if (slot == nullptr) slot = Builtin(Kind::Reference, referenceName(elem), elem);
  return slot;
}

// The kind is part of the key, so one name on two kinds gives two types. Built-in types are not in
// this map: Named("string", Kind::String) differs from String().
const Type* Named(std::string_view name, Kind kind) {
  static std::mutex mu;
  static auto* interned = new std::map<std::pair<std::string, Kind>, const Type*>;
  std::lock_guard lock(mu);
  auto& slot = (*interned)[{std::string(name), kind}];
  if (slot == nullptr) slot = Builtin(kind, name);
  return slot;
}
}  // namespace types

// Without this overload a string literal would convert to bool rather than to a string. The
// pointer must not be null.
Value::Value(const char* s) : Value(types::String(), std::string(s)) {}
Value::Value(std::string s) : Value(types::String(), std::move(s)) {}
Value::Value(std::string_view s) : Value(types::String(), std::string(s)) {}
Value::Value(bool b) : Value(types::Bool(), b) {}
// Every signed width is stored as int64 and every unsigned one as uint64, the alternatives Int()
// and Uint() look for; only the type remembers the width.
Value::Value(int v) : Value(types::Int(), std::int64_t{v}) {}
Value::Value(long v) : Value(types::Int64(), std::int64_t{v}) {}
Value::Value(long long v) : Value(types::Int64(), std::int64_t{v}) {}
Value::Value(unsigned v) : Value(types::Uint(), std::uint64_t{v}) {}
Value::Value(unsigned long v) : Value(types::Uint64(), std::uint64_t{v}) {}
Value::Value(unsigned long long v) : Value(types::Uint64(), std::uint64_t{v}) {}
Value::Value(double v) : Value(types::Float64(), v) {}
Value::Value(float v) : Value(types::Float32(), double{v}) {}

Value Value::OfText(const Type* type, std::string s) { return Value(type, std::move(s)); }
// Neither the kind nor the range is checked here: OfInt(types::Int8(), 300) keeps 300.
Value Value::OfInt(const Type* type, std::int64_t v) { return Value(type, v); }
Value Value::OfUint(const Type* type, std::uint64_t v) { return Value(type, v); }
Value Value::OfFloat(const Type* type, double v) {
  // Rounds to what a 32-bit float can hold, so 0.1 is stored as about 0.100000001, just as the
  // float constructor would store it. The type must not be null.
  if (type->kind == Kind::Float32) v = static_cast<double>(static_cast<float>(v));
  return Value(type, v);
}
Value Value::OfComplex(const Type* type, std::complex<double> v) { return Value(type, v); }
Value Value::OfBytes(std::string bytes) { return Value(types::Bytes(), std::move(bytes)); }
Value Value::OfList(List items, const Type* type) {
  return Value(type ? type : types::List(), std::make_shared<List>(std::move(items)));
}
Value Value::OfMap(Members members, const Type* type) {
  return Value(type ? type : types::Map(), std::make_shared<Members>(std::move(members)));
}
Value Value::OfRecord(const Type* type, Fields fields) {
  return Value(type, std::make_shared<Fields>(std::move(fields)));
}
Value Value::OfFunction() { return Value(types::Function(), std::monostate{}); }
Value Value::OfQueue() { return Value(types::Queue(), std::monostate{}); }
Value Value::OfRawAddress(std::uintptr_t address) {
  return Value(types::RawAddress(), std::uint64_t{address});
}
Value Value::OfError(std::string message) { return Value(types::ErrorText(), std::move(message)); }
Value Value::Ref(Value target) {
  // Taken before the move below, so it does not depend on the order in which the arguments are
  // evaluated. An absent target gives a null elem.
  const Type* elem = target.type_;
  return Value(types::ReferenceTo(elem), std::make_shared<Value>(std::move(target)));
}
Value Value::Ref(const Type* elem, std::shared_ptr<Value> cell) {
  return Value(types::ReferenceTo(elem), std::move(cell));
}
Value Value::EmptyRef(const Type* elem) {
  return Value(types::ReferenceTo(elem), std::shared_ptr<Value>());
}
Value Value::OfReference(const Type* type, std::shared_ptr<Value> cell) {
  return Value(type, std::move(cell));
}
Value Value::OfCustom(const Type* type, std::string payload) { return Value(type, std::move(payload)); }

Kind Value::kind() const { return type_ ? type_->kind : Kind::Absent; }

bool Value::IsSignedInt() const {
  switch (kind()) {
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
      return true;
    default:
      return false;
  }
}

// Includes the pointer-sized kind; a caller that treats it differently must check kind() itself.
bool Value::IsUnsignedInt() const {
  switch (kind()) {
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Uintptr:
      return true;
    default:
      return false;
  }
}

bool Value::IsFloat() const { return kind() == Kind::Float32 || kind() == Kind::Float64; }

namespace {
// Returns a reference to a shared empty object on a mismatch instead of throwing as std::get
// would: Int() on a value holding uint64 gives 0.
template <typename T, typename P>
const T& Get(const P& payload) {
  static const T empty{};
  const T* p = std::get_if<T>(&payload);
  return p ? *p : empty;
}
}  // namespace

const std::string& Value::Text() const { return Get<std::string>(payload_); }
bool Value::Bool() const { return Get<bool>(payload_); }
std::int64_t Value::Int() const { return Get<std::int64_t>(payload_); }
std::uint64_t Value::Uint() const { return Get<std::uint64_t>(payload_); }
double Value::Float() const { return Get<double>(payload_); }
std::complex<double> Value::Complex() const { return Get<std::complex<double>>(payload_); }
std::uintptr_t Value::Address() const {
  return static_cast<std::uintptr_t>(Get<std::uint64_t>(payload_));
}

// Two fallbacks: another alternative yields a null pointer, and a null pointer yields the empty
// list.
const Value::List& Value::Items() const {
  static const List empty;
  const auto& p = Get<std::shared_ptr<List>>(payload_);
  return p ? *p : empty;
}
const Value::Members& Value::MapMembers() const {
  static const Members empty;
  const auto& p = Get<std::shared_ptr<Members>>(payload_);
  return p ? *p : empty;
}
const Value::Fields& Value::RecordFields() const {
  static const Fields empty;
  const auto& p = Get<std::shared_ptr<Fields>>(payload_);
  return p ? *p : empty;
}

const std::shared_ptr<Value>& Value::Cell() const { return Get<std::shared_ptr<Value>>(payload_); }
bool Value::IsEmptyReference() const { return IsReference() && Cell() == nullptr; }
const Value& Value::Target() const {
  static const Value absent;
  const auto& cell = Cell();
  return cell ? *cell : absent;
}

namespace {
// The storage when no other owner shares it, so that it goes with this value.
// A count of one cannot rise meanwhile: only a copy of this very value could
// raise it, and this value is going.
template <typename T>
T* alone(const std::shared_ptr<T>* p) {
  return p != nullptr && *p != nullptr && p->use_count() == 1 ? p->get() : nullptr;
}
}  // namespace

// False for null storage and for storage with other owners; then the payload's own destructor
// merely drops a count.
bool Value::ownsNested() const {
  return alone(std::get_if<std::shared_ptr<List>>(&payload_)) != nullptr ||
         alone(std::get_if<std::shared_ptr<Members>>(&payload_)) != nullptr ||
         alone(std::get_if<std::shared_ptr<Fields>>(&payload_)) != nullptr ||
         alone(std::get_if<std::shared_ptr<Value>>(&payload_)) != nullptr;
}

// Deleting a list the ordinary way deletes its items, which delete theirs in
// turn: one nested call per level, enough to end the thread on a value nested
// some ten thousand levels deep. So only the first few levels go that way;
// a value reached deeper is moved to a list that the outermost deletion works
// through afterwards, each taken apart in the same way from the top again.
namespace {
constexpr int directLevels = 8;
thread_local int levelsBeingDeleted = 0;
thread_local std::vector<Value>* leftForLater = nullptr;
}  // namespace

// The count is 0 outside any deletion. The outermost call frees its storage at count 1, nested
// calls run at 2 to 8, and a value met at 8 is put off, so eight levels go directly in each round.
void Value::takeApart() {
  if (!ownsNested()) return;
  if (levelsBeingDeleted >= directLevels) {
    // Moving leaves a null pointer here, so the destructor that called this has nothing left to
    // free.
    leftForLater->push_back(std::move(*this));
    return;
  }
  if (levelsBeingDeleted > 0) {
    // Raised only while the payload is being deleted, since the nested values' destructors run
    // inside that assignment.
    ++levelsBeingDeleted;
    payload_ = std::monostate{};
    --levelsBeingDeleted;
    return;
  }
  std::vector<Value> later;
  leftForLater = &later;
  levelsBeingDeleted = 1;
  payload_ = std::monostate{};
  while (!later.empty()) {
    // Moved out and popped first, because emptying it can append to the same vector and relocate
    // its elements.
    Value next = std::move(later.back());
    later.pop_back();
    next.payload_ = std::monostate{};
  }
  // Both are reset before the local vector goes, so the next deletion on this thread starts as an
  // outermost one.
  levelsBeingDeleted = 0;
  leftForLater = nullptr;
}

// The check also keeps an unset function from being called, which would throw. An empty result may
// be a real one, so ask Has() to tell the cases apart.
std::string Value::OwnText() const {
  return Has(Capability::TextForm) ? type_->textForm(*this) : std::string();
}
std::string Value::ErrorText() const {
  return Has(Capability::Error) ? type_->errorText(*this) : std::string();
}
JSONText Value::OwnJSON() const {
  return Has(Capability::OwnJSON) ? type_->jsonText(*this) : JSONText{};
}

}  // namespace tarn
