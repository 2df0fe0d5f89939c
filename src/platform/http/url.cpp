#include "platform/http/url.h"

namespace platform::http {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A raw blank can never be part of a target, and control bytes would let a
// client smuggle line breaks or NULs past the request line.
bool HasForbiddenByte(std::string_view s) {
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control byte
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool HasBadEscape(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    // The length test comes first so that s[i + 1] and s[i + 2] exist: in "a%4", i is 1 and i + 2
    // equals the size, 3, so the text is refused.
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return true;
  }
  return false;
}

// Only called on text that passed HasBadEscape. Most paths hold no escape
// and are copied whole.
std::string Unescape(std::string_view s) {
  std::size_t i = s.find('%');
  if (i == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t plain = 0;
  for (; i != std::string_view::npos; i = s.find('%', plain)) {
    out.append(s.data() + plain, i - plain);
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    // The search goes on behind the escape, so decoded output is never decoded again: "%2541"
    // gives "%41", not "A".
    plain = i + 3;
  }
  out.append(s.data() + plain, s.size() - plain);
  return out;
}

ParsedTarget Fail(std::string_view why) {
  ParsedTarget t;
  // Only a view is stored, so the reason must outlive the result; the callers here pass string
  // literals.
  t.error = why;
  return t;
}

// Splits "path?query" into the result; the path is decoded.
ParsedTarget WithPathAndQuery(ParsedTarget t, std::string_view rest) {
  std::size_t q = rest.find('?');
  // Without a "?", q is npos and substr takes the whole text as the path.
  t.rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) {
    t.hasQuery = true;
    t.rawQuery = rest.substr(q + 1);
  }
  // Only the path is checked and decoded. The query stays raw, so "/a?x=%zz" still parses.
  if (HasBadEscape(t.rawPath)) return Fail("invalid percent-escape in path");
  t.path = Unescape(t.rawPath);
  t.ok = true;
  return t;
}

bool ValidAuthority(std::string_view a) {
  // Credentials in a request target are refused rather than silently dropped.
  return !a.empty() && a.find_first_of("@/?#") == std::string_view::npos && !HasBadEscape(a);
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
std::size_t SchemeLength(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() && (IsAlpha(s[i]) || IsDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  // A scheme has at least one letter, which leaves 0 free to mean that there is none.
  return (i < s.size() && s[i] == ':') ? i : 0;
}

bool IsPathByte(unsigned char c, bool segment) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                     // unreserved
    case '$': case '+': case ',': case ';': case '=':           // harmless sub-delims
    case ':': case '@':
      return true;
    case '!': case '&': case '\'': case '(': case ')': case '*': case '/':
      return !segment;
    // "%" ends up here too, so the input must be decoded text: "a%20" would come out as "a%2520".
    default:
      return false;
  }
}

// Every byte that `keep` refuses becomes %XX.
template <typename Keep>
std::string Escape(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (keep(u)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high half comes first: 0xE9 gives digits 14 and 9, hence "%E9".
      out.push_back(kUpperHex[u >> 4]);
      out.push_back(kUpperHex[u & 15]);
    }
  }
  return out;
}

}  // namespace

ParsedTarget ParseTarget(std::string_view method, std::string_view target) {
  if (target.empty()) return Fail("empty request target");
  if (HasForbiddenByte(target)) return Fail("control byte or blank in request target");

  ParsedTarget t;
  if (target[0] == '/') {
    t.form = TargetForm::Origin;
    return WithPathAndQuery(std::move(t), target);
  }
  if (target == "*") {
    t.form = TargetForm::Asterisk;
    t.rawPath = target;
    t.path = "*";
    t.ok = true;
    return t;
  }
  // This must precede the scheme test: "host:443" would be read as scheme "host" and refused for
  // having no "//".
  if (method == "CONNECT") {
    if (!ValidAuthority(target)) return Fail("invalid authority in CONNECT target");
    t.form = TargetForm::Authority;
    t.authority = target;
    t.ok = true;
    return t;
  }

  std::size_t schemeLen = SchemeLength(target);
  if (schemeLen == 0) return Fail("request target is neither a path nor an absolute URI");
  std::string_view rest = target.substr(schemeLen + 1);
  if (rest.substr(0, 2) != "//") return Fail("absolute URI without an authority");
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) end = rest.size();
  t.authority = rest.substr(0, end);
  if (!ValidAuthority(t.authority)) return Fail("invalid authority in absolute URI");
  t.form = TargetForm::Absolute;
  return WithPathAndQuery(std::move(t), rest.substr(end));
}

bool DecodeTarget(Request& request) {
  ParsedTarget parsed = ParseTarget(request.method, request.target);
  // A refused target leaves the request's path and query fields as they were.
  if (!parsed.ok) return false;
  request.path = std::move(parsed.path);
  request.rawQuery = parsed.rawQuery;
  request.hasQuery = parsed.hasQuery;
  return true;
}

std::string EscapePath(std::string_view path) {
  return Escape(path, [](unsigned char u) { return IsPathByte(u, false); });
}

std::string EscapePathSegment(std::string_view segment) {
  return Escape(segment, [](unsigned char u) { return IsPathByte(u, true); });
}

// "%" is below 0x80 and is kept, so existing escapes survive and a second pass changes nothing.
std::string EscapeNonAscii(std::string_view text) {
  return Escape(text, [](unsigned char u) { return u < 0x80; });
}

namespace {

// True when `path` is relative and its first element holds a ":".
bool ReadsAsScheme(std::string_view path) {
  if (!path.empty() && path[0] == '/') return false;
  return path.substr(0, path.find('/')).find(':') != std::string_view::npos;
}

}  // namespace

std::string RedirectLocation(std::string_view path, bool hasQuery, std::string_view rawQuery) {
  // Escaping the whole path, not only bytes above 127, keeps a "?" or "%" that
  // came in escaped from changing meaning, and a leading "/\" from reading as
  // a link to another host.
  std::string location = EscapePath(path);
  if (ReadsAsScheme(path)) {
    location.insert(0, "./");
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    location.insert(0, "/.");
  }
  if (hasQuery) {
    location.push_back('?');
    location += EscapeNonAscii(rawQuery);
  }
  return location;
}

}  // namespace platform::http
