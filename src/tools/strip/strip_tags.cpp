#include "tools/strip/strip_tags.h"

#include <string>

#include "tools/strip/context.h"
#include "tools/strip/transition.h"

namespace tarn::strip {

namespace {

bool isTextState(state s) { return s == stateText || s == stateRCDATA; }

// The kept text. As long as it is one run of the input it is only marked, not
// copied: a text with no markup, or with one run of text in it, costs no copy.
class keptText {
 public:
  explicit keptText(std::string_view s) : s_(s) {}

  void keep(std::size_t from, std::size_t to) {
    if (from == to) return;
    if (copied_) {
      out_.append(s_.substr(from, to - from));
    } else if (start_ == end_) {
      start_ = from;
      end_ = to;
    } else if (from == end_) {
      end_ = to;
    } else {
      out_.reserve(s_.size());
      out_.append(s_.substr(start_, end_ - start_));
      out_.append(s_.substr(from, to - from));
      copied_ = true;
    }
  }

  Text result(Text html) && {
    if (copied_) return Text(std::move(out_));
    if (!html.owns()) return Text(s_.substr(start_, end_ - start_));
    std::string whole = std::move(html).str();
    whole.erase(end_);
    whole.erase(0, start_);
    return Text(std::move(whole));
  }

 private:
  std::string_view s_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool copied_ = false;
  std::string out_;
};

}  // namespace

Text StripTags(Text html) {
  const std::string_view s = html.view();
  keptText kept(s);
  context c;
  std::size_t i = 0;
  bool allText = true;
  while (i < s.size()) {
    if (c.delim == delimNone) {
      state st = c.state;
      // Raw-text element content is only searched for its end tag, never
      // walked as script or style.
      if (c.element != elementNone && !isInTag(st)) st = stateRCDATA;
      const transitionResult step = transitionFunc[st](c, s.substr(i));
      const std::size_t i1 = i + step.consumed;
      if (isTextState(c.state)) {
        std::size_t j = i1;
        if (step.c.state != c.state) {
          // The last '<' passed over opened the tag, end tag or comment that
          // ended the text; it and what follows it are markup.
          const std::size_t lt = s.substr(i, i1 - i).rfind('<');
          if (lt != std::string_view::npos) j = i + lt;
        }
        kept.keep(i, j);
      } else {
        allText = false;
      }
      c = step.c;
      i = i1;
    } else {
      // Attribute values are skipped whole, up to the byte that ends them.
      const std::size_t end = s.find_first_of(delimEnds[c.delim], i);
      if (end == std::string_view::npos) break;
      // A closing quote belongs to the value; the white space or '>' that ends
      // an unquoted value belongs to the tag.
      i = c.delim == delimSpaceOrTagEnd ? end : end + 1;
      const element e = c.element;
      c = context{};
      c.state = stateTag;
      c.element = e;
    }
  }
  if (allText) return html;
  if (isTextState(c.state)) kept.keep(i, s.size());
  return std::move(kept).result(std::move(html));
}

}  // namespace tarn::strip
