// The JSON rules of the bot process API, shared by the client and the built-in scenario bot.
//
// Writing: strings are escaped the way the bot platform expects ("<", ">", "&", U+2028 and U+2029
// as \u003c, \u003e, \u0026, \u2028, \u2029; other control characters as \n, \r, \t, \b, \f or
// \u00XX; bytes that are not UTF-8 as \ufffd).
//
// Reading: an object's keys are matched to a record's fields exactly first and otherwise without
// regard to letter case; unknown keys are skipped; null leaves a field as it was; a value of the
// wrong JSON type for its field is reported (the first such report wins) while every other field
// is still filled. Text that is not valid UTF-8, and lone UTF-16 surrogate escapes, read as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::json {

using Value = nlohmann::ordered_json;

// Appends `s` as a quoted JSON string.
void AppendString(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// Replaces bytes that are not UTF-8 by U+FFFD and, inside strings, lone surrogate escapes
// (\ud800 not followed by a low surrogate, or a stray \udc00) by \ufffd, so that a strict parser
// reads the text the way a lenient peer would.
std::string Normalize(std::string_view text);

// Parses one JSON value (only white space may follow it). On a syntax error returns nothing and
// sets `why`.
std::optional<Value> Parse(std::string_view text, std::string& why);

// True when `key` equals the (ASCII) field name `name` without regard to letter case; the Kelvin
// sign and the long s fold to "k" and "s".
bool FoldEqual(std::string_view key, std::string_view name);

// The decoding state of one value: where we are (for messages) and the first type error.
class Decoder {
 public:
  explicit Decoder(std::string root) : path_(std::move(root)) {}

  // "json: cannot unmarshal <kind> into field <path> of type <type>" (the first one is kept).
  void TypeError(const Value& v, std::string_view type);
  const std::optional<std::string>& Error() const { return err_; }

  // Runs `f` with `field` appended to the path.
  void Enter(std::string_view field, const std::function<void()>& f);

 private:
  std::string path_;
  std::optional<std::string> err_;
};

// One field of a record: its JSON name and how to decode a (non-null) value into it.
struct FieldRule {
  std::string_view name;
  std::function<void(const Value&, Decoder&)> decode;
};

// Decodes an object into the fields named by `rules` (see the matching rules above). A value that
// is not an object is a type error of `type`; null does nothing.
void DecodeObject(const Value& v, Decoder& d, std::string_view type,
                  std::initializer_list<FieldRule> rules);

// Scalar decoders: null leaves `out` unchanged, another JSON type is a type error.
void DecodeString(const Value& v, Decoder& d, std::string& out);
void DecodeInt(const Value& v, Decoder& d, int64_t& out);
void DecodeBool(const Value& v, Decoder& d, bool& out);

// Short JSON type name for messages: "object", "array", "string", "number", "bool".
std::string KindOf(const Value& v);

}  // namespace vek::json
