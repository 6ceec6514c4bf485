/*
 * Turns JSON text into record fields and strings into JSON text. On reading, Parse first passes
 * the text through Scan, which repairs bad UTF-8 and lone surrogates and measures the nesting, and
 * only then runs the parser. DecodeObject walks the parsed object and hands each known member to
 * its rule, while one Decoder carries the path and the first type error through the nested calls.
 * Decoding goes on after a type error, so the caller has to look at Decoder::Error at the end.
 */
#include "vekbotapi/json_codec.h"

#include <algorithm>
#include <cstdio>

#include "vektext/json_escape.h"
#include "vektext/utf8.h"

namespace vek::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr int kMaxDepth = 10000;                           // deeper nesting is refused

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
int EscapeUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(s[k]);
    if (h < 0) return -1;
    // Each digit shifts the earlier ones by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    v = v * 16 + h;
  }
  return v;
}

// Normalises the text (see Normalize) and measures its deepest nesting outside strings. Text
// that needs no change (the usual case) is not copied: `out` is then left empty and false is
// returned; true: `out` holds the normalised text.
bool Scan(std::string_view text, int& maxDepth, std::string& out) {
  bool changed = false;
  size_t copied = 0;  // text before this offset is in `out` already (once changed)
  // Copies the untouched text since the last replacement, then the substitute. For "a", a bad byte
  // and "b", the call at offset 1 writes "a" and U+FFFD and sets `copied` to 2; the "b" follows in
  // the final append.
  auto replace = [&](size_t at, size_t length, std::string_view with) {
    if (!changed) {
      changed = true;
      out.reserve(text.size() + 16);
    }
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + length;
  };
  bool inString = false;
  int depth = 0;
  maxDepth = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Length 0 means no valid sequence starts here. Only one byte is replaced, so the scan picks
      // up again at the very next byte.
      size_t n = text::Utf8Length(text.substr(i));
      if (n == 0) {
        replace(i, 1, kReplacement);
        ++i;
      } else {
        i += n;
      }
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      // "[[1],[2]]" reaches 2, not 3, because closers count down. Surplus closers can make the
      // depth negative, but the parser rejects such text anyway.
      if (c == '[' || c == '{') maxDepth = std::max(maxDepth, ++depth);
      if (c == ']' || c == '}') --depth;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    int unit = EscapeUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = EscapeUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
      } else {
        replace(i, 6, "\\ufffd");
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      replace(i, 6, "\\ufffd");
      i += 6;
    } else {
      i += 2;  // any other escape: the parser judges it
    }
  }
  if (changed) out.append(text.substr(std::min(copied, text.size())));
  return changed;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  text::AppendJsonEscaped(out, s, {.htmlSafe = true, .invalidAsEscape = true});
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

std::string Normalize(std::string_view text) {
  int depth = 0;
  std::string out;
  // `out` is empty when nothing changed, so the input itself has to be returned here.
  if (!Scan(text, depth, out)) return std::string(text);
  return out;
}

std::optional<Value> Parse(std::string_view text, std::string& why) {
  int depth = 0;
  std::string changed;
  std::string_view normal = Scan(text, depth, changed) ? std::string_view(changed) : text;
  // Checked before parsing, so the parser is not run on such text: depth 10000 still passes, 10001
  // does not.
  if (depth > kMaxDepth) {
    why = "json: exceeded max depth";
    return std::nullopt;
  }
  try {
    return Value::parse(normal.begin(), normal.end());
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
  } catch (const std::exception& e) {
    why = e.what();
  }
  return std::nullopt;
}

bool FoldEqual(std::string_view key, std::string_view name) {
  // `k` counts bytes of the key and moves by one, two or three for each letter of the name. "to",
  // the Kelvin sign and "en" match "token" with `k` going 1, 2, 5, 6, 7.
  size_t k = 0;
  for (char want : name) {
    if (k >= key.size()) return false;
    char lw = (want >= 'A' && want <= 'Z') ? static_cast<char>(want - 'A' + 'a') : want;
    unsigned char c = static_cast<unsigned char>(key[k]);
    if (c < 0x80) {
      char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lc != lw) return false;
      ++k;
      continue;
    }
    std::string_view rest = key.substr(k);
    if (lw == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // KELVIN SIGN
      k += 3;
    } else if (lw == 's' && rest.starts_with("\xC5\xBF")) {  // LATIN SMALL LETTER LONG S
      k += 2;
    } else {
      return false;
    }
  }
  // Bytes left over mean a longer key: "tokens" is not "token".
  return k == key.size();
}

std::string KindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

void Decoder::TypeError(const Value& v, std::string_view type) {
  if (err_) return;
  std::string kind = KindOf(v);
  // Numbers are shown with their value, as in "json: cannot unmarshal number 3.5 into field
  // ProcessResp.token of type string".
  if (kind == "number") kind += " " + v.dump();
  err_ =
      "json: cannot unmarshal " + kind + " into field " + path_ + " of type " + std::string(type);
}

void Decoder::Enter(std::string_view field, const std::function<void()>& f) {
  size_t keep = path_.size();
  path_ += '.';
  path_ += field;
  f();
  // Cutting back to the old length restores the parent's path, so the next sibling field starts
  // from the same prefix.
  path_.resize(keep);
}

void DecodeObject(const Value& v, Decoder& d, std::string_view type,
                  std::initializer_list<FieldRule> rules) {
  if (v.is_null()) return;
  if (!v.is_object()) {
    d.TypeError(v, type);
    return;
  }
  for (const auto& item : v.items()) {
    const std::string& key = item.key();
    const Value& value = item.value();
    const FieldRule* match = nullptr;
    // All rules are tried for an exact match before any is tried without case. Members come in
    // document order, so with both "token" and "Token" present the later one overwrites the field.
    for (const auto& r : rules) {
      if (r.name == key) {
        match = &r;
        break;
      }
    }
    if (!match) {
      for (const auto& r : rules) {
        if (FoldEqual(key, r.name)) {
          match = &r;
          break;
        }
      }
    }
    if (!match) continue;  // unknown keys are skipped
    // The path gets the rule's spelling, not the key's. Null values are passed on too; each
    // decoder decides what null means.
    d.Enter(match->name, [&] { match->decode(value, d); });
  }
}

void DecodeString(const Value& v, Decoder& d, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) return d.TypeError(v, "string");
  out = v.get_ref<const std::string&>();
}

void DecodeInt(const Value& v, Decoder& d, int64_t& out) {
  if (v.is_null()) return;
  // The library counts unsigned numbers as integers too, hence the second test. The parser stores
  // -5 as signed and 5 as unsigned, so 5 takes the next branch, where anything above INT64_MAX is
  // refused. 1.0 is a float and ends as a type error.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
  } else if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get<uint64_t>());
  } else {
    d.TypeError(v, "int");
  }
}

void DecodeBool(const Value& v, Decoder& d, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return d.TypeError(v, "bool");
  out = v.get<bool>();
}

}  // namespace vek::json
