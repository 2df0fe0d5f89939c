// The lexical steps both path flavours share. Internal to the path rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::pathrules {

// Cleans the part of a path after its volume name, writing straight onto the
// end of `out` (which may already hold the volume): separators (as told by
// `isSep`) collapse and become `sep`, "." elements vanish, ".." removes the
// element before it, is dropped at the root and kept at the start of a relative
// path. A rooted rest keeps one leading separator; an unrooted rest that comes
// out empty adds nothing (the caller decides what stands for it).
//
// The rest may be handed over in several pieces, read as one text, so that a
// join cleans its elements without first gluing them together. `sep` must be
// one of the separators.
class RestCleaner {
 public:
  RestCleaner(std::string& out, char sep, bool (*isSep)(char));

  void Add(std::string_view piece);
  // Ends the last element; call once, after the last piece.
  void Finish();

 private:
  void StartElement();
  void EndElement();
  void DropLastElement();

  std::string& out_;
  const char sep_;
  bool (*const isSep_)(char);
  bool started_ = false;   // the first byte (which tells whether the rest is rooted) is read
  bool rooted_ = false;
  bool inElement_ = false;
  std::size_t floor_;      // where the cleaned elements begin: ".." never reaches below
  std::size_t keptUps_;    // end of the leading ".." elements a relative path keeps
  std::size_t elementSep_ = 0;    // where the element being read begins, with its separator
  std::size_t elementStart_ = 0;  // where its own bytes begin
};

// Whether `cleanInto`, which writes the clean form of a path into an empty
// string, gives `path` back unchanged. The cleaned copy is written into a
// per-thread buffer that keeps its room from one call to the next.
bool CleansToItself(void (*cleanInto)(std::string&, std::string_view), std::string_view path);

}  // namespace platform::pathrules
