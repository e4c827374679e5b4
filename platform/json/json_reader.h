#pragma once
// The strict JSON reader used for every piece of outside JSON in the shell.
//
// Two ways in:
//   * parse(text) gives a Value tree that keeps source positions;
//   * decode(text, codec) reads a typed record straight from the text with a
//     field table (Record<T>), an enumeration table (Enum<E>) or one of the
//     built-in codecs.
//
// The rules and error texts are those of serde_json reading into derived
// Rust structs: exactly one value with only JSON white space around it;
// records as objects (unknown keys skipped, though they must be well-formed;
// a repeated key is an error; the first missing required key in declaration
// order is reported) or as arrays of exactly their member count; nothing is
// converted between JSON types. Every error text ends with
// " at line L column C", the position where the reader noticed the error.
// Arrays and objects nested kDepthLimit deep are an error ("recursion limit
// exceeded"), never a crash; skipped values are read without recursion and
// may nest to any depth. Unlike serde_json, the strings of skipped values
// are checked for UTF-8 and paired surrogates too, and a parsed tree refuses
// a repeated key.
//
// Example:
//   struct ReadyPayload { bool desktop = false; std::string token; std::string pid;
//                         bool credential_recovery = false; };
//   const auto& ready_payload_record() {
//       static const auto record = json::Record<ReadyPayload>("ReadyPayload")
//           .field("desktop", &ReadyPayload::desktop)
//           .field("token", &ReadyPayload::token)
//           .field("pid", &ReadyPayload::pid)
//           .field("credential_recovery", &ReadyPayload::credential_recovery);
//       return record;
//   }
//   Result<ReadyPayload> r = json::decode(body, ready_payload_record());
//   // e.g. r.error() == "missing field `pid` at line 1 column 42"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"

namespace platform::json {

inline constexpr std::size_t kDepthLimit = 128;

// The reader's syntax errors, with serde_json's texts.
enum class SyntaxCode {
    EofWhileParsingList,          // "EOF while parsing a list"
    EofWhileParsingObject,        // "EOF while parsing an object"
    EofWhileParsingString,        // "EOF while parsing a string"
    EofWhileParsingValue,         // "EOF while parsing a value"
    ExpectedColon,                // "expected `:`"
    ExpectedListCommaOrEnd,       // "expected `,` or `]`"
    ExpectedObjectCommaOrEnd,     // "expected `,` or `}`"
    ExpectedSomeIdent,            // "expected ident"
    ExpectedSomeValue,            // "expected value"
    InvalidEscape,                // "invalid escape"
    InvalidNumber,                // "invalid number"
    NumberOutOfRange,             // "number out of range"
    InvalidUnicodeCodePoint,      // "invalid unicode code point"
    ControlCharacterWhileParsingString,  // "control character (\u0000-\u001F) found while parsing a string"
    KeyMustBeAString,             // "key must be a string"
    LoneLeadingSurrogateInHexEscape,     // "lone leading surrogate in hex escape"
    TrailingComma,                // "trailing comma"
    TrailingCharacters,           // "trailing characters"
    UnexpectedEndOfHexEscape,     // "unexpected end of hex escape"
    RecursionLimitExceeded,       // "recursion limit exceeded"
};
std::string_view syntax_message(SyntaxCode code);

// A number as the reader found it.
struct Number {
    enum class Kind { PosInt, NegInt, Float } kind = Kind::PosInt;
    uint64_t pos = 0;
    int64_t neg = 0;
    double flt = 0;
};

// The streaming cursor behind parse() and decode(). Codecs drive it; a
// custom codec only needs the helpers in the "codec helpers" group.
//
// Every reading function returns false after recording an error; the first
// recorded error is the one reported. An error made with custom_error() has
// no position yet: the enclosing value gives it the reader's position at the
// point serde_json would (see fix_position()).
class Reader {
public:
    explicit Reader(std::string_view input, std::size_t start = 0);

    // ---- codec helpers ----
    // Reads a boolean: JSON true/false only. `expecting` names what was
    // wanted in an "invalid type" error ("a boolean").
    bool read_bool(bool& out, std::string_view expecting = "a boolean");
    bool read_string(std::string& out, std::string_view expecting = "a string");
    // Integers: JSON integers only (a float is an invalid type, an integer
    // out of range an "invalid value"). `expecting` is e.g. "u64", "i32".
    bool read_u64(uint64_t& out, uint64_t max, std::string_view expecting);
    bool read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expecting);
    // Any JSON number (integers become doubles, as serde's f64 does).
    bool read_f64(double& out, std::string_view expecting = "f64");
    // True (and the null consumed) when the next value is null.
    bool read_null_if_present(bool& was_null);
    // Any JSON value as a tree (keys must be unique).
    bool read_value(Value& out);
    // Skips one well-formed value.
    bool skip_value();

    // Record-shaped reading. begin_record() looks at the next value: '{'
    // gives Shape::Object, '[' gives Shape::Array; anything else is reported
    // as "invalid type: ..., expected {expecting}".
    enum class Shape { Object, Array };
    bool begin_record(Shape& shape, std::string_view expecting);
    // Object members: next_key() gives false with `done` set at '}', or the
    // key (after its closing quote). value follows with member_value_start().
    bool next_key(std::string& key, bool& done);
    bool member_value_start();  // the ':' before a member's value
    // Array elements: next_element() sets has_element; the element is then read.
    bool next_element(bool& has_element);
    // Ends an object/array begun with begin_record()/begin_array(); `ok` is
    // whether the contents were read without error (serde's end_map/end_seq
    // run in both cases) and the error, if any, is positioned here.
    bool end_record(Shape shape, bool ok);
    bool begin_array(std::string_view expecting);   // for sequences
    bool begin_object(std::string_view expecting);  // for maps (end with Shape::Object)

    // Enumeration value: a JSON string, or an object with one key whose value
    // is null. `accept` is given the variant's text; it stores the value or
    // records "unknown variant ..." with custom_error() and returns false.
    bool read_variant(const std::function<bool(const std::string&)>& accept);

    // ---- errors ----
    bool syntax_error(SyntaxCode code);       // at the position of the last consumed byte
    bool peek_syntax_error(SyntaxCode code);  // at the position of the next byte
    bool custom_error(std::string message);   // positioned later by fix_position()
    // "invalid type: {found}, expected {expecting}" for the next value
    // (consuming scalars as serde_json does), positioned at once.
    bool invalid_type(std::string_view expecting);
    void fix_position();
    bool failed() const { return failed_; }
    std::string error_text() const;  // message + position suffix
    const std::string& error_message() const { return error_message_; }
    // The recorded error's code when it is a syntax error.
    std::optional<SyntaxCode> syntax_code() const { return syntax_code_; }
    // error_text() as an error, of kind SyntaxCode when it is a syntax error.
    Error error_value() const;
    Position error_position() const { return error_position_; }

    // ---- low level ----
    int peek_after_whitespace();  // -1 at the end
    int peek() const { return index_ < size_ ? static_cast<unsigned char>(data_[index_]) : -1; }
    void eat() { ++index_; }
    std::size_t index() const { return index_; }
    Position position() const;       // after the last consumed byte
    Position peek_position() const;  // the next byte (capped at the end)
    // After the value: only white space may remain.
    bool end();

private:
    Position position_of(std::size_t index) const;
    // Enters the next value when it opens with one of `openers` ("{", "[").
    bool begin_container(std::string_view openers, Shape& shape, std::string_view expecting);
    bool parse_ident(const char* rest);
    bool parse_str(std::string& out);  // after the opening quote; validates UTF-8
    bool ignore_str();                 // after the opening quote
    bool parse_escape(std::string& out, bool keep);
    bool decode_hex(uint16_t& out);
    bool parse_number(bool positive, Number& out);   // after an optional '-'
    // The next value as a number; anything else is an invalid type.
    bool read_number(Number& out, std::string_view expecting);
    // A number that the expected type cannot hold: a float is an invalid
    // type, an integer an invalid value.
    bool number_mismatch(const Number& n, std::string_view expecting);
    bool record_syntax_error(SyntaxCode code, bool at_next_byte);
    bool finish_float(std::size_t token_begin, Number& out);
    bool ignore_number();
    bool eat_if_next(char byte);  // eats `byte` when it comes after white space
    bool enter();                 // depth check before eating '[' or '{'
    bool open_container();        // eats the '[' or '{' after enter()
    // Before a member or element: steps over the ',' that must come between
    // two (`c`, the next byte, becomes the one after it) or marks the first
    // as read.
    bool pass_separator(int& c, SyntaxCode comma_or_end, SyntaxCode eof);
    void leave() { ++remaining_depth_; }

    const char* data_;
    std::size_t size_;
    std::size_t index_;
    std::size_t remaining_depth_ = kDepthLimit;
    std::vector<char> first_;  // per open object/array: no member read yet
    // Line count of data_[0, cache_index_) and where its last line starts.
    mutable std::size_t cache_index_ = 0;
    mutable std::size_t cache_lines_ = 0;
    mutable std::size_t cache_line_start_ = 0;
    bool failed_ = false;
    bool positioned_ = false;
    std::string error_message_;
    std::optional<SyntaxCode> syntax_code_;
    Position error_position_{};
};

// ---- codecs ----
// A codec reads one value of value_type:
//   struct C { using value_type = T; bool decode(Reader&, T&) const; std::string expecting() const; };
// and, when it can also write one, has
//   void encode(Writer&, const T&) const;
// so that a record that is read and written is spelled once.

template <typename C>
concept EncodingCodec = requires(const C& codec, Writer& w, const typename C::value_type& v) { codec.encode(w, v); };

struct BoolCodec {
    using value_type = bool;
    bool decode(Reader& r, bool& out) const { return r.read_bool(out); }
    void encode(Writer& w, bool v) const { w.boolean(v); }
    std::string expecting() const { return "a boolean"; }
};

struct StringCodec {
    using value_type = std::string;
    bool decode(Reader& r, std::string& out) const { return r.read_string(out); }
    void encode(Writer& w, const std::string& v) const { w.string(v); }
    std::string expecting() const { return "a string"; }
};

std::string integer_type_name(bool is_signed, std::size_t bytes);  // "u64", "i32", ...

template <typename I>
struct IntCodec {
    static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
    using value_type = I;
    bool decode(Reader& r, I& out) const {
        if constexpr (std::is_signed_v<I>) {
            int64_t v = 0;
            if (!r.read_i64(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expecting())) return false;
            out = static_cast<I>(v);
        } else {
            uint64_t v = 0;
            if (!r.read_u64(v, std::numeric_limits<I>::max(), expecting())) return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    void encode(Writer& w, I v) const {
        if constexpr (std::is_signed_v<I>) w.integer(v);
        else w.unsigned_integer(v);
    }
    std::string expecting() const { return integer_type_name(std::is_signed_v<I>, sizeof(I)); }
};

struct DoubleCodec {
    using value_type = double;
    bool decode(Reader& r, double& out) const { return r.read_f64(out); }
    void encode(Writer& w, double v) const { w.number(v); }
    std::string expecting() const { return "f64"; }
};

// Any JSON value, kept as a tree.
struct ValueCodec {
    using value_type = Value;
    bool decode(Reader& r, Value& out) const { return r.read_value(out); }
    void encode(Writer& w, const Value& v) const { w.value(v); }
    std::string expecting() const { return "any valid JSON value"; }
};

// null (or a missing key) gives nullopt; otherwise the inner codec.
template <typename C>
struct OptionalCodec {
    using value_type = std::optional<typename C::value_type>;
    C inner;
    bool decode(Reader& r, value_type& out) const {
        bool was_null = false;
        if (!r.read_null_if_present(was_null)) return false;
        if (was_null) {
            out.reset();
            return true;
        }
        typename C::value_type v{};
        if (!inner.decode(r, v)) return false;
        out = std::move(v);
        return true;
    }
    // nullopt is written as null.
    void encode(Writer& w, const value_type& v) const
        requires EncodingCodec<C>
    {
        if (v) inner.encode(w, *v);
        else w.null();
    }
    std::string expecting() const { return "option"; }
};

// Reads a sequence, calling read_element() to read each element (exactly one
// value) as it comes; for a codec that need not keep every element.
template <typename ReadElement>
bool decode_sequence(Reader& r, std::string_view expecting, ReadElement read_element) {
    if (!r.begin_array(expecting)) return false;
    bool ok = true;
    for (;;) {
        bool has = false;
        if (!r.next_element(has)) { ok = false; break; }
        if (!has) break;
        if (!read_element()) { ok = false; break; }
    }
    return r.end_record(Reader::Shape::Array, ok);
}

template <typename C>
struct ArrayCodec {
    using value_type = std::vector<typename C::value_type>;
    C inner;
    bool decode(Reader& r, value_type& out) const {
        out.clear();
        return decode_sequence(r, expecting(), [&] {
            typename C::value_type v{};
            if (!inner.decode(r, v)) return false;
            out.push_back(std::move(v));
            return true;
        });
    }
    void encode(Writer& w, const value_type& v) const
        requires EncodingCodec<C>
    {
        w.begin_array();
        for (const auto& element : v) inner.encode(w, element);
        w.end_array();
    }
    std::string expecting() const { return "a sequence"; }
};

template <typename C>
OptionalCodec<C> optional(C inner) { return OptionalCodec<C>{std::move(inner)}; }
template <typename C>
ArrayCodec<C> array_of(C inner) { return ArrayCodec<C>{std::move(inner)}; }

// The codec used when a field names none: bool, std::string, integers,
// double, Value, std::optional<T> and std::vector<T> of those.
template <typename T>
struct DefaultCodec;
template <> struct DefaultCodec<bool> { using type = BoolCodec; };
template <> struct DefaultCodec<std::string> { using type = StringCodec; };
template <> struct DefaultCodec<double> { using type = DoubleCodec; };
template <> struct DefaultCodec<Value> { using type = ValueCodec; };
template <> struct DefaultCodec<int8_t> { using type = IntCodec<int8_t>; };
template <> struct DefaultCodec<int16_t> { using type = IntCodec<int16_t>; };
template <> struct DefaultCodec<int32_t> { using type = IntCodec<int32_t>; };
template <> struct DefaultCodec<int64_t> { using type = IntCodec<int64_t>; };
template <> struct DefaultCodec<uint8_t> { using type = IntCodec<uint8_t>; };
template <> struct DefaultCodec<uint16_t> { using type = IntCodec<uint16_t>; };
template <> struct DefaultCodec<uint32_t> { using type = IntCodec<uint32_t>; };
template <> struct DefaultCodec<uint64_t> { using type = IntCodec<uint64_t>; };
template <typename T> struct DefaultCodec<std::optional<T>> { using type = OptionalCodec<typename DefaultCodec<T>::type>; };
template <typename T> struct DefaultCodec<std::vector<T>> { using type = ArrayCodec<typename DefaultCodec<T>::type>; };

// An enumeration read from its string values (serde's unit variants).
//   static const json::Enum<RuntimeProfile> kProfile("RuntimeProfile",
//       {{"local", RuntimeProfile::Local}, {"remote", RuntimeProfile::Remote}});
template <typename E>
class Enum {
public:
    using value_type = E;
    Enum(std::string name, std::vector<std::pair<std::string, E>> values)
        : name_(std::move(name)), values_(std::move(values)) {}
    bool decode(Reader& r, E& out) const {
        return r.read_variant([&](const std::string& text) {
            for (const auto& [name, value] : values_) {
                if (name == text) {
                    out = value;
                    return true;
                }
            }
            return r.custom_error(unknown_variant_message(text));
        });
    }
    void encode(Writer& w, E v) const { w.string(name_of(v)); }
    std::string expecting() const { return "enum " + name_; }
    // "unknown variant `v`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
    std::string unknown_variant_message(std::string_view text) const;
    // The variant's text (for writing), or "" for a value not in the table.
    std::string_view name_of(E value) const {
        for (const auto& [name, v] : values_)
            if (v == value) return name;
        return {};
    }
    const std::vector<std::pair<std::string, E>>& values() const { return values_; }

private:
    std::string name_;
    std::vector<std::pair<std::string, E>> values_;
};

std::string unknown_variant_text(std::string_view text, const std::vector<std::string_view>& names);

template <typename E>
std::string Enum<E>::unknown_variant_message(std::string_view text) const {
    std::vector<std::string_view> names;
    names.reserve(values_.size());
    for (const auto& entry : values_) names.push_back(entry.first);
    return unknown_variant_text(text, names);
}

// A record read by a field table, like a Rust struct with
// #[derive(Deserialize)]. Fields are listed in declaration order.
//   field(key, &T::m)            required; std::optional members may be
//                                missing or null (nullopt), as in serde;
//   field(key, &T::m, codec)     the same with an explicit codec (for an
//                                std::optional<U> member a codec of U is
//                                wrapped in optional() automatically);
//   field_or_default(key, &T::m [, codec])   missing keeps the member's
//                                value in the default-constructed T
//                                (serde's #[serde(default)]);
//   field_into_record(key, codec)  required, read by a codec of the whole
//                                T, for a value that sets more than one
//                                member.
// encode() writes the fields as an object in the order listed, each with
// its codec; a record that is written lists only codecs that can write.
template <typename T>
class Record {
public:
    using value_type = T;
    explicit Record(std::string name) : name_(std::move(name)) {}

    template <typename M, typename C = typename DefaultCodec<M>::type>
    Record& field(std::string key, M T::*member, C codec = {}) {
        return add(std::move(key), member, std::move(codec), Missing::Error);
    }
    template <typename M, typename C = typename DefaultCodec<M>::type>
    Record& field_or_default(std::string key, M T::*member, C codec = {}) {
        return add(std::move(key), member, std::move(codec), Missing::Default);
    }

    template <typename C>
    Record& field_into_record(std::string key, C codec) {
        static_assert(std::is_same_v<typename C::value_type, T>, "codec value_type must be the record's type");
        Field f;
        f.key = std::move(key);
        f.missing = Missing::Error;
        f.read = [codec](Reader& r, T& out) { return codec.decode(r, out); };
        if constexpr (EncodingCodec<C>) {
            f.write = [codec](Writer& w, const T& value) { codec.encode(w, value); };
        }
        f.set_missing = [](T&) {};
        fields_.push_back(std::move(f));
        return *this;
    }

    bool decode(Reader& r, T& out) const;
    void encode(Writer& w, const T& value) const;
    std::string expecting() const { return "struct " + name_; }
    const std::string& name() const { return name_; }

private:
    enum class Missing { Error, Null, Default };
    struct Field {
        std::string key;
        Missing missing;
        std::function<bool(Reader&, T&)> read;
        std::function<void(T&)> set_missing;
        // Empty when the codec cannot write.
        std::function<void(Writer&, const T&)> write;
    };

    template <typename M, typename C>
    Record& add(std::string key, M T::*member, C codec, Missing missing) {
        if constexpr (std::is_same_v<typename C::value_type, M>) {
            Field f;
            f.key = std::move(key);
            f.missing = missing;
            if constexpr (is_optional<M>::value) {
                if (missing == Missing::Error) f.missing = Missing::Null;
            }
            f.read = [member, codec](Reader& r, T& out) { return codec.decode(r, out.*member); };
            if constexpr (EncodingCodec<C>) {
                f.write = [member, codec](Writer& w, const T& value) { codec.encode(w, value.*member); };
            }
            f.set_missing = [member](T& out) {
                if constexpr (is_optional<M>::value) {
                    (out.*member).reset();
                } else {
                    out.*member = T{}.*member;
                }
            };
            fields_.push_back(std::move(f));
            return *this;
        } else {
            static_assert(is_optional<M>::value, "codec value_type must match the member type");
            return add(std::move(key), member, optional(std::move(codec)), missing);
        }
    }

    template <typename X> struct is_optional : std::false_type {};
    template <typename X> struct is_optional<std::optional<X>> : std::true_type {};

    std::string name_;
    std::vector<Field> fields_;
};

// Declared here, defined in json_reader.cpp; used by Record<T>::decode.
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
std::string invalid_length_text(std::size_t length, std::string_view expecting);

template <typename T>
bool Record<T>::decode(Reader& r, T& out) const {
    Reader::Shape shape;
    if (!r.begin_record(shape, expecting())) return false;
    bool ok = true;
    if (shape == Reader::Shape::Object) {
        std::vector<bool> seen(fields_.size(), false);
        std::string key;
        for (;;) {
            bool done = false;
            if (!r.next_key(key, done)) { ok = false; break; }
            if (done) break;
            std::size_t i = 0;
            while (i < fields_.size() && fields_[i].key != key) ++i;
            if (i == fields_.size()) {
                if (!r.member_value_start() || !r.skip_value()) { ok = false; break; }
                continue;
            }
            if (seen[i]) {
                r.custom_error(duplicate_field_text(key));
                ok = false;
                break;
            }
            seen[i] = true;
            if (!r.member_value_start() || !fields_[i].read(r, out)) { ok = false; break; }
        }
        if (ok) {
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (seen[i]) continue;
                if (fields_[i].missing == Missing::Error) {
                    r.custom_error(missing_field_text(fields_[i].key));
                    ok = false;
                    break;
                }
                fields_[i].set_missing(out);
            }
        }
    } else {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            bool has = false;
            if (!r.next_element(has)) { ok = false; break; }
            if (!has) {
                if (fields_[i].missing == Missing::Default) {
                    fields_[i].set_missing(out);
                    continue;
                }
                r.custom_error(invalid_length_text(i, expecting() + " with " + std::to_string(fields_.size()) + " elements"));
                ok = false;
                break;
            }
            if (!fields_[i].read(r, out)) { ok = false; break; }
        }
    }
    return r.end_record(shape, ok);
}

template <typename T>
void Record<T>::encode(Writer& w, const T& value) const {
    w.begin_object();
    for (const Field& f : fields_) {
        // A field that cannot be written would drop silently out of the text.
        if (!f.write) std::abort();
        w.key(f.key);
        f.write(w, value);
    }
    w.end_object();
}

// Writes one value with the codec, as the whole text.
template <typename C>
std::string encode(const C& codec, const typename C::value_type& value, Style style = Style::Compact) {
    Writer w(style);
    codec.encode(w, value);
    return w.take();
}

// Reads exactly one value of the codec's type from the whole text.
template <typename C>
Result<typename C::value_type> decode(std::string_view text, const C& codec) {
    Reader r(text);
    typename C::value_type out{};
    if (!codec.decode(r, out) || !r.end()) return r.error_value();
    return out;
}

// Decodes a parsed value again with a codec, with the positions of the
// source it was parsed from (`source` must be that text). A value that was
// not parsed (built in code) is written compactly and read from that text.
template <typename C>
Result<typename C::value_type> decode_value(const Value& value, std::string_view source, const C& codec);

// Parses exactly one JSON value.
Result<Value> parse(std::string_view text);

// ---- template definitions ----
std::string write_compact_for_decode(const Value& value);  // json_writer.cpp

template <typename C>
Result<typename C::value_type> decode_value(const Value& value, std::string_view source, const C& codec) {
    typename C::value_type out{};
    if (value.offset_end() > value.offset_begin() && value.offset_end() <= source.size()) {
        Reader r(source.substr(0, value.offset_end()), value.offset_begin());
        if (!codec.decode(r, out)) return r.error_value();
        return out;
    }
    return decode(write_compact_for_decode(value), codec);
}

}  // namespace platform::json
