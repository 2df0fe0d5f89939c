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
//
// `isSep` is taken by type so that the scan over every byte of a path, which
// runs for each request, calls no function through a pointer.
template <class IsSep>
class RestCleaner {
 public:
  RestCleaner(std::string& out, char sep, IsSep isSep)
      : out_(out), sep_(sep), isSep_(isSep), floor_(out.size()), keptUps_(out.size()) {}

  void Add(std::string_view piece) {
    if (!started_ && !piece.empty()) {
      started_ = true;
      if (isSep_(piece.front())) {
        rooted_ = true;
        out_ += sep_;
        floor_ = keptUps_ = out_.size();
      }
    }
    std::size_t i = 0;
    while (i < piece.size()) {
      if (isSep_(piece[i])) {
        EndElement();
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < piece.size() && !isSep_(piece[end])) ++end;
      if (!inElement_) StartElement();
      out_.append(piece.data() + i, end - i);
      i = end;
    }
  }

  // Ends the last element; call once, after the last piece.
  void Finish() { EndElement(); }

 private:
  void StartElement() {
    inElement_ = true;
    elementSep_ = out_.size();
    if (out_.size() > floor_) out_ += sep_;
    elementStart_ = out_.size();
  }

  // The element is written already; "." and ".." are taken back out again.
  void EndElement() {
    if (!inElement_) return;
    inElement_ = false;
    const std::string_view element(out_.data() + elementStart_, out_.size() - elementStart_);
    if (element == ".") {
      out_.resize(elementSep_);
    } else if (element == "..") {
      if (elementSep_ > keptUps_) {
        out_.resize(elementSep_);
        DropLastElement();
      } else if (rooted_) {
        out_.resize(elementSep_);  // nothing lies above the root
      } else {
        keptUps_ = out_.size();
      }
    }
  }

  // Elements never hold a separator, so the last one starts after the last
  // separator at or above the floor (or at the floor itself).
  void DropLastElement() {
    std::size_t end = out_.size();
    while (end > floor_ && out_[end - 1] != sep_) --end;
    out_.resize(end > floor_ ? end - 1 : floor_);
  }

  std::string& out_;
  const char sep_;
  const IsSep isSep_;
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
