// JSON text form of TLXDictionary and the XMP-to-dictionary parse. Both
// parse untrusted text (persistence streams, image metadata): every access
// is bounds-checked and nesting is limited.
#include "core/dictionary.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lx {

namespace {

// Nesting limit shared by the JSON and XML parsers. Input nested deeper than this makes the parse
// return false instead of recursing further.
constexpr int kMaxDepth = 200;

void DumpString(const std::string& s, std::string& out) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

// Declared ahead because DumpValue and DumpDict call each other for nested values.
void DumpDict(const TLXDictionary& d, std::string& out);

// Writes by whichever variant alternative is held. NaN and the infinities are written as the bare
// words that ParseValue accepts back.
void DumpValue(const TLXDictValue& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v.v)) {
    DumpString(*s, out);
  } else if (auto* i = std::get_if<int64_t>(&v.v)) {
    out += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&v.v)) {
    if (std::isnan(*d)) out += "NaN";
    else if (std::isinf(*d)) out += *d > 0 ? "Infinity" : "-Infinity";
    else {
      char buf[40];
      // %.17g gives enough digits to round-trip a double. ".0" is appended when the text has no
      // point or exponent, so 3.0 is written as "3.0"; ParseNumber then reads it back as a double
      // rather than an int64.
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      out += buf;
      if (!std::strpbrk(buf, ".eE")) out += ".0";
    }
  } else if (auto* b = std::get_if<bool>(&v.v)) {
    out += *b ? "true" : "false";
  } else if (auto* l = std::get_if<TLXDictValue::List>(&v.v)) {
    out += '[';
    for (size_t k = 0; k < l->size(); ++k) {
      if (k) out += ',';
      DumpValue((*l)[k], out);
    }
    out += ']';
  } else if (auto* n = std::get_if<std::shared_ptr<TLXDictionary>>(&v.v)) {
    // A null nested dictionary is written as an empty object.
    if (*n) DumpDict(**n, out);
    else out += "{}";
  }
}

void DumpDict(const TLXDictionary& d, std::string& out) {
  out += '{';
  bool first = true;
  // Keys are written in whatever order Items() yields them, each as an escaped string followed by
  // ':'.
  for (const auto& [k, v] : d.Items()) {
    if (!first) out += ',';
    first = false;
    DumpString(k, out);
    out += ':';
    DumpValue(v, out);
  }
  out += '}';
}

// Encodes a code point as 1 to 4 UTF-8 bytes; for example, 0xE9 becomes C3 A9. The callers never
// pass a value above 0x10FFFF: Hex4 yields at most 0xFFFF, a surrogate pair at most 0x10FFFF, and
// DecodeEntities replaces larger values.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Recursive-descent JSON reader over a borrowed string, which must outlive the parser. p_ is the
// cursor and never passes the end of the text.
class TJsonParser {
 public:
  explicit TJsonParser(const std::string& s) : s_(s) {}

  // Expects '{' at the cursor, since the caller skips leading blanks. On failure, d may already
  // hold some entries; TLXDictionary::Parse reads into a temporary for that reason. Depth grows by
  // one for each value nested inside.
  bool ParseObject(TLXDictionary& d, int depth) {
    if (depth > kMaxDepth || !Eat('{')) return false;
    Ws();
    if (Eat('}')) return true;
    for (;;) {
      std::string key;
      Ws();
      if (!ParseString(key)) return false;
      Ws();
      if (!Eat(':')) return false;
      TLXDictValue v;
      if (!ParseValue(v, depth + 1)) return false;
      d.Insert(key, std::move(v));
      Ws();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  // Skips trailing blanks and reports whether all of the text has been consumed.
  bool AtEnd() {
    Ws();
    return p_ == s_.size();
  }

 private:
  // Only space, tab, newline and carriage return count as blanks.
  void Ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  bool Eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Matches a literal at the cursor. std::string::compare limits the count to the text that
  // remains, so a shorter tail fails the match instead of reading past the end.
  bool Word(const char* w) {
    size_t n = std::strlen(w);
    if (s_.compare(p_, n, w) != 0) return false;
    p_ += n;
    return true;
  }
  // Reads exactly four hex digits in either case, e.g. "00e9" gives 0xE9. It fails on short input
  // or on a character that is not a hex digit.
  bool Hex4(uint32_t& v) {
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // Unescaped bytes, including raw control characters, are kept as they are. A missing closing
  // quote or an unknown escape makes the parse fail.
  bool ParseString(std::string& out) {
    if (!Eat('"')) return false;
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && p_ + 1 < s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u') {
            size_t save = p_;
            p_ += 2;
            uint32_t lo;
            if (Hex4(lo) && lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else p_ = save;
          }
          AppendUtf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool ParseValue(TLXDictValue& v, int depth) {
    Ws();
    // Depth is checked here as well, so arrays count towards the nesting limit just as objects do.
    if (p_ >= s_.size() || depth > kMaxDepth) return false;
    char c = s_[p_];
    if (c == '"') {
      std::string s;
      if (!ParseString(s)) return false;
      v.v = std::move(s);
      return true;
    }
    if (c == '{') {
      auto d = std::make_shared<TLXDictionary>();
      if (!ParseObject(*d, depth)) return false;
      v.v = std::move(d);
      return true;
    }
    if (c == '[') {
      ++p_;
      TLXDictValue::List list;
      Ws();
      if (!Eat(']')) {
        for (;;) {
          TLXDictValue item;
          if (!ParseValue(item, depth + 1)) return false;
          list.push_back(std::move(item));
          Ws();
          if (Eat(']')) break;
          if (!Eat(',')) return false;
        }
      }
      v.v = std::move(list);
      return true;
    }
    // The words are tried before the number rule. "-Infinity" in particular has to come first,
    // because ParseNumber would take the '-' as a sign and then fail for lack of digits.
    if (Word("true")) { v.v = true; return true; }
    if (Word("false")) { v.v = false; return true; }
    if (Word("NaN")) { v.v = std::nan(""); return true; }
    if (Word("Infinity")) { v.v = HUGE_VAL; return true; }
    if (Word("-Infinity")) { v.v = -HUGE_VAL; return true; }
    return ParseNumber(v);
  }
  // Collects a sign, digits, '.', 'e' and 'E', and accepts a later sign only once one of those
  // three has been seen. For example, "1e+5" is read as the double 100000, while "12-3" stops
  // before the '-'. The whole token must convert; "1.2.3" fails because strtod stops at the second
  // '.'.
  bool ParseNumber(TLXDictValue& v) {
    size_t start = p_;
    bool isDouble = false;
    if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+')) ++p_;
    size_t digits = p_;
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c >= '0' && c <= '9') {
        ++p_;
      } else if (c == '.' || c == 'e' || c == 'E' || ((c == '-' || c == '+') && isDouble)) {
        isDouble = true;
        ++p_;
      } else {
        break;
      }
    }
    if (p_ == digits) return false;
    std::string text = s_.substr(start, p_ - start);
    char* end = nullptr;
    if (isDouble) {
      double d = std::strtod(text.c_str(), &end);
      if (!end || *end) return false;
      v.v = d;
    } else {
      // errno is cleared first so that an earlier ERANGE is not mistaken for an overflow here. An
      // integer too large for int64, such as 99999999999999999999, is stored as a double of about
      // 1e20.
      errno = 0;
      long long i = std::strtoll(text.c_str(), &end, 10);
      if (!end || *end) return false;
      if (errno == ERANGE) v.v = std::strtod(text.c_str(), nullptr);
      else v.v = int64_t(i);
    }
    return true;
  }

  const std::string& s_;
  size_t p_ = 0;
};

// ---- XMP ----

struct TXmlNode {
  // Names keep their prefix as written, e.g. "dc:title"; no namespace is resolved.
  std::string name;
  // Attributes are kept in document order with entities decoded, and a repeated name is kept
  // twice.
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<TXmlNode> children;
  // Character data and CDATA from the whole element, including the parts between children, joined
  // together and trimmed only at the ends.
  std::string text;
};

// Decodes the five named entities and decimal or hex numeric references; for example, "&#233;"
// becomes C3 A9, and code points above 0x10FFFF become U+FFFD. An unknown entity such as "&nbsp;"
// is kept verbatim. An '&' with no ';' within the next 10 bytes is copied as a plain character.
std::string DecodeEntities(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      uint32_t cp = uint32_t(ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, nullptr, 16)
                                           : std::strtoul(ent.c_str() + 1, nullptr, 10));
      AppendUtf8(cp > 0x10FFFF ? 0xFFFD : cp, out);
    } else {
      out += s.substr(i, semi - i + 1);
    }
    // Jumps to the ';' so that the loop's increment resumes right after the entity.
    i = semi;
  }
  return out;
}

// Small XML reader over a borrowed string, which must outlive the parser. It builds a TXmlNode
// tree for the XMP conversion below.
class TXmlParser {
 public:
  explicit TXmlParser(const std::string& s) : s_(s) {}

  /// Parses the first element of the text (skipping declarations, comments
  /// and processing instructions).
  bool Root(TXmlNode& root) {
    // The body returns on its first pass.
    for (;;) {
      SkipMisc();
      if (p_ >= s_.size() || s_[p_] != '<') return false;
      return Element(root, 0);
    }
  }

 private:
  // Bytes from 0x80 up count as name characters, so names written in UTF-8 are accepted.
  static bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.' || (c & 0x80); }
  void Ws() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  // Moves past the terminator and returns true. When the terminator is missing, it moves to the
  // end of the text and returns false.
  bool SkipPast(const char* end) {
    size_t e = s_.find(end, p_);
    if (e == std::string::npos) {
      p_ = s_.size();
      return false;
    }
    p_ = e + std::strlen(end);
    return true;
  }
  /// Skips text, comments, processing instructions and declarations up to
  /// the next element tag.
  void SkipMisc() {
    // Skips plain text one byte at a time and skips each comment, processing instruction or
    // declaration whole, stopping at the next '<' that starts none of them.
    while (p_ < s_.size()) {
      if (s_[p_] != '<') {
        ++p_;
      } else if (s_.compare(p_, 4, "<!--") == 0) {
        SkipPast("-->");
      } else if (s_.compare(p_, 2, "<?") == 0) {
        SkipPast("?>");
      } else if (s_.compare(p_, 2, "<!") == 0) {
        SkipPast(">");
      } else {
        return;
      }
    }
  }
  // Returns an empty string when the cursor is not on a name character; callers treat that as a
  // failure.
  std::string Name() {
    size_t b = p_;
    while (p_ < s_.size() && NameChar(s_[p_])) ++p_;
    return s_.substr(b, p_ - b);
  }
  // Reads the tag name and the attributes, then the content up to a closing tag. A self-closing
  // tag returns with no content. The parse fails if the text ends first or if the depth goes over
  // kMaxDepth.
  bool Element(TXmlNode& n, int depth) {
    if (depth > kMaxDepth || p_ >= s_.size() || s_[p_] != '<') return false;
    ++p_;
    n.name = Name();
    if (n.name.empty()) return false;
    for (;;) {
      Ws();
      if (p_ >= s_.size()) return false;
      if (s_.compare(p_, 2, "/>") == 0) {
        p_ += 2;
        return true;
      }
      if (s_[p_] == '>') {
        ++p_;
        break;
      }
      std::string an = Name();
      if (an.empty()) return false;
      Ws();
      if (!(p_ < s_.size() && s_[p_] == '=')) return false;
      ++p_;
      Ws();
      if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return false;
      char q = s_[p_++];
      // An attribute value runs up to the next occurrence of its own quote character, so the other
      // quote may appear inside it.
      size_t e = s_.find(q, p_);
      if (e == std::string::npos) return false;
      n.attrs.emplace_back(an, DecodeEntities(s_.substr(p_, e - p_)));
      p_ = e + 1;
    }
    // Content
    std::string text;
    while (p_ < s_.size()) {
      if (s_[p_] != '<') {
        size_t e = s_.find('<', p_);
        if (e == std::string::npos) e = s_.size();
        text += DecodeEntities(s_.substr(p_, e - p_));
        p_ = e;
      } else if (s_.compare(p_, 2, "</") == 0) {
        p_ += 2;
        Name();
        SkipPast(">");
        // Text from before and after children is joined; for example, "<a> x <b/> y </a>" gives
        // the text "x  y".
        n.text = Trim(text);
        return true;
      } else if (s_.compare(p_, 9, "<![CDATA[") == 0) {
        // CDATA content is added without entity decoding.
        size_t b = p_ + 9, e = s_.find("]]>", b);
        if (e == std::string::npos) return false;
        text += s_.substr(b, e - b);
        p_ = e + 3;
      } else if (s_.compare(p_, 4, "<!--") == 0) {
        SkipPast("-->");
      } else if (s_.compare(p_, 2, "<?") == 0 || s_.compare(p_, 2, "<!") == 0) {
        SkipPast(">");
      } else {
        // The child is added first and then parsed in place, so its subtree is built directly
        // inside n.
        n.children.emplace_back();
        if (!Element(n.children.back(), depth + 1)) return false;
      }
    }
    return false;
  }
  static std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
  }

  const std::string& s_;
  size_t p_ = 0;
};

// Matches "xmlns" and any name that starts with "xmlns:"; rfind with position 0 acts as a prefix
// test.
bool IsNamespaceDecl(const std::string& name) { return name == "xmlns" || name.rfind("xmlns:", 0) == 0; }
// The RDF container elements whose children become list items.
bool IsListContainer(const std::string& name) { return name == "rdf:Seq" || name == "rdf:Bag" || name == "rdf:Alt"; }

// Declared ahead because NodeValue and FillDict call each other.
TLXDictValue NodeValue(const TXmlNode& n);

/// Adds the node's attributes and children to d (repeated names become lists).
void FillDict(const TXmlNode& n, TLXDictionary& d) {
  // Attributes go in first as string values, with namespace declarations dropped.
  for (const auto& [k, v] : n.attrs)
    if (!IsNamespaceDecl(k)) d.Insert(k, TLXDictValue{v});
  // A repeated child name turns into a list: the first value is stored as it is, the second turns
  // the entry into [first, second], and later ones are appended. If the first value is already a
  // list, such as one built from rdf:Seq, later values are appended to that list.
  for (const TXmlNode& c : n.children) {
    TLXDictValue v = NodeValue(c);
    if (const TLXDictValue* old = d.Get(c.name)) {
      TLXDictValue merged = *old;
      if (auto* l = std::get_if<TLXDictValue::List>(&merged.v)) l->push_back(std::move(v));
      else merged.v = TLXDictValue::List{*old, std::move(v)};
      d.Insert(c.name, std::move(merged));
    } else {
      d.Insert(c.name, std::move(v));
    }
  }
}

// Chooses the shape of a node: a container becomes a list of its children's values, and a bare
// leaf becomes its text. A property that only wraps a container becomes that list. For example,
// dc:subject holding an rdf:Bag of "a" and "b" becomes ["a","b"]. Anything else becomes a nested
// dictionary, with the text under "#text".
TLXDictValue NodeValue(const TXmlNode& n) {
  if (IsListContainer(n.name)) {
    TLXDictValue::List list;
    for (const TXmlNode& c : n.children) list.push_back(NodeValue(c));
    return TLXDictValue{std::move(list)};
  }
  bool hasAttrs = false;
  for (const auto& a : n.attrs) hasAttrs |= !IsNamespaceDecl(a.first);
  if (!hasAttrs && n.children.empty()) return TLXDictValue{n.text};
  // A property holding a single list container is that list.
  if (!hasAttrs && n.children.size() == 1 && IsListContainer(n.children[0].name)) return NodeValue(n.children[0]);
  auto d = std::make_shared<TLXDictionary>();
  FillDict(n, *d);
  if (!n.text.empty()) d->Insert("#text", TLXDictValue{n.text});
  return TLXDictValue{std::move(d)};
}

}  // namespace

// Writes the dictionary as a single line of text with no spaces, using the JSON form read back by
// Parse.
std::string TLXDictionary::Dump() const {
  std::string out;
  DumpDict(*this, out);
  return out;
}

// Parses into a temporary, so on failure this dictionary is left unchanged. The text must be one
// object with nothing but blanks after it; "[1]" and "{} x" both fail.
bool TLXDictionary::Parse(const std::string& json) {
  TLXDictionary d;
  TJsonParser p(json);
  // Called only to skip leading blanks; its result is ignored.
  p.AtEnd();  // skips leading blanks
  if (!p.ParseObject(d, 0) || !p.AtEnd()) return false;
  items_ = std::move(d.items_);
  return true;
}

// out is cleared only once a root element has been parsed. The root's own name is not a key: its
// attributes and children go directly into out. Returns false when that leaves out empty.
bool LXParseXmp(const std::string& xmp, TLXDictionary& out) {
  TXmlNode root;
  TXmlParser p(xmp);
  if (!p.Root(root)) return false;
  out.Clear();
  FillDict(root, out);
  return !out.Empty();
}

}  // namespace lx
