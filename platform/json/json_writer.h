#pragma once
// The JSON writer and its three output forms:
//   * pretty: two-space indentation, "key": value, one member or element a
//     line, closing bracket at the opening line's indentation, no final line
//     break, empty objects and arrays as {} and [] (serde_json's pretty form);
//   * compact in the given member order (answer records);
//   * compact with object keys in ascending byte order (page data).
// Strings are escaped only as JSON requires: the quotation mark, the reverse
// solidus and the characters below U+0020 (\b \f \n \r \t short, the others
// as \u00xx); everything else is written as UTF-8 (each maximal invalid
// UTF-8 subpart of the input is written as U+FFFD so the output is always
// valid JSON). Escaping::Ascii also writes U+007F and up as \uxxxx (a
// surrogate pair above U+FFFF), for text that must stay 7-bit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.h"

namespace platform::json {

enum class Style { Pretty, Compact };
enum class Escaping { Utf8, Ascii };

// Appends the JSON string literal (with quotes) for `text`.
void append_quoted(std::string& out, std::string_view text, Escaping escaping = Escaping::Utf8);
std::string quoted(std::string_view text, Escaping escaping = Escaping::Utf8);

// Appends a number as serde_json writes it: integers in full; finite floats
// in their shortest round-trip form with a ".0" when it would look like an
// integer (1.0, 0.1, 1e300 as 1e300); non-finite floats as null.
void append_number(std::string& out, double value);

// A streaming writer for building a document in a fixed member order.
//   Writer w(Style::Compact);
//   w.begin_object(); w.key("show_tray_icon"); w.boolean(false); ... w.end_object();
//   std::string text = w.take();
// Writer::tree() builds the value instead, written later as the text writer
// would have written it: for a record handed on as a value.
class Writer {
public:
    explicit Writer(Style style, Escaping escaping = Escaping::Utf8) : style_(style), escaping_(escaping) {}
    static Writer tree();

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);
    void null();
    void boolean(bool v);
    void string(std::string_view v);
    void integer(int64_t v);
    void unsigned_integer(uint64_t v);
    void number(double v);
    // Optional string: null when absent.
    void string_or_null(const std::string* v) { v ? string(*v) : null(); }
    // A whole value tree, objects in their stored member order.
    void value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    // The tree writer's value.
    Value take_value() { return std::move(root_); }

private:
    void before_value();
    void newline_indent();
    void begin_container(bool is_object);
    void end_container(bool is_object);
    // The tree writer's step for each value: in its array, under its key, or
    // as the root. Gives where it was placed.
    Value& place(Value v);

    struct Frame {
        bool is_object;
        bool empty = true;
    };
    Style style_;
    Escaping escaping_;
    std::string out_;
    std::vector<Frame> stack_;
    bool after_key_ = false;
    bool tree_ = false;
    Value root_;
    std::vector<Value*> open_;  // the tree writer's open arrays and objects
    std::string key_;           // the tree writer's key for the next value
};

// What `write` writes of `record`: as compact text, or as a value.
template <typename T>
std::string written_text(void (*write)(Writer&, const T&), const T& record) {
    Writer w(Style::Compact);
    write(w, record);
    return w.take();
}
template <typename T>
Value written_value(void (*write)(Writer&, const T&), const T& record) {
    Writer w = Writer::tree();
    write(w, record);
    return w.take_value();
}

// Whole-value forms.
std::string write_pretty(const Value& value);
std::string write_compact(const Value& value, Escaping escaping = Escaping::Utf8);  // stored member order
std::string write_compact_sorted(const Value& value);  // keys in ascending byte order

}  // namespace platform::json
