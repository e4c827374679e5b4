/*
 * Serializes JSON through a Writer that takes a stream of calls and either appends text or, in
 * tree mode, builds a Value. In text mode before_value and key place commas and line breaks, using
 * a stack with one frame per open container and a flag that says a key was just written. In tree
 * mode place attaches each value to the innermost open container. write_value walks an existing
 * Value and replays it as such calls, and the write_ functions at the end wrap that in a fresh
 * Writer. Begin and end calls must balance, and inside an object a key must precede each value.
 */
#include "platform/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "platform/core/utf8.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_text.h"

namespace platform::json {
namespace {

const char kHex[] = "0123456789abcdef";

// Unescaped bytes are copied in runs, with run marking the first byte not yet written. For a,
// newline, b the loop flushes "a" at index 1, adds the escape and sets run to 2; the final append
// writes "b". Bytes from 0x80 up count as ordinary, so UTF-8 sequences pass through whole.
void append_escaped_ascii_safe(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            default: break;
        }
        if (esc == nullptr && c >= 0x20) continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (esc != nullptr) {
            out += esc;
        } else {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
}

void append_u_escape(std::string& out, uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Valid UTF-8 in; every character from U+007F up becomes \uxxxx.
void append_escaped_non_ascii(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // decoded.valid is not consulted, so the text must already be valid UTF-8; append_quoted
        // ensures that before calling.
        const platform::utf8::Decoded decoded = platform::utf8::decode(text, i);
        const uint32_t cp = decoded.code_point;
        const std::size_t n = decoded.length;
        if (cp < 0x7F) {
            append_escaped_ascii_safe(out, text.substr(i, n));
        } else if (cp <= 0xFFFF) {
            append_u_escape(out, cp);
        } else {
            append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
            append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        i += n;
    }
}

// Recurses once per nesting level and hands sorted down, so nested objects are ordered too.
void write_value(Writer& w, const Value& v, bool sorted) {
    switch (v.kind()) {
        case Value::Kind::Null: w.null(); return;
        case Value::Kind::Bool: w.boolean(*v.as_bool()); return;
        case Value::Kind::NegInt: w.integer(v.raw_neg_int()); return;
        case Value::Kind::PosInt: w.unsigned_integer(v.raw_pos_int()); return;
        case Value::Kind::Float: w.number(v.raw_float()); return;
        case Value::Kind::String: w.string(*v.as_string()); return;
        case Value::Kind::Array:
            w.begin_array();
            for (const auto& element : *v.as_array()) write_value(w, element, sorted);
            w.end_array();
            return;
        case Value::Kind::Object: {
            const auto& members = *v.as_object();
            w.begin_object();
            if (sorted) {
                // Indices are sorted instead of members, since v is const and this avoids copying
                // whole subtrees.
                std::vector<std::size_t> order(members.size());
                std::iota(order.begin(), order.end(), 0);
                // std::string compares as unsigned bytes: ascending byte order.
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
                for (std::size_t i : order) {
                    w.key(members[i].key);
                    write_value(w, members[i].value, sorted);
                }
            } else {
                for (const auto& member : members) {
                    w.key(member.key);
                    write_value(w, member.value, sorted);
                }
            }
            w.end_object();
            return;
        }
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, Escaping escaping) {
    auto append = escaping == Escaping::Ascii ? append_escaped_non_ascii : append_escaped_ascii_safe;
    out.push_back('"');
    // Valid text is used as it is; anything else is repaired first, because the escapers do no
    // checking of their own.
    if (platform::utf8::is_valid(text)) {
        append(out, text);
    } else {
        append(out, platform::utf8::make_valid(text));
    }
    out.push_back('"');
}

std::string quoted(std::string_view text, Escaping escaping) {
    std::string out;
    append_quoted(out, text, escaping);
    return out;
}

// ryu's formatting, which serde_json uses: shortest round-trip digits;
// plain notation for decimal exponents from -5 to 16, else d.ddde[-]x.
void append_number(std::string& out, double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // The sign is written first so that the digit positions below count digits only. Negative zero
    // therefore comes out as "-0.0".
    if (!sci.empty() && sci[0] == '-') {
        out.push_back('-');
        sci.erase(0, 1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    int exponent = std::atoi(sci.c_str() + e + 1);
    int length = static_cast<int>(digits.size());
    // The value equals digits times 10^k. For 12.5 the digits are "125" and exponent is 1, so k is
    // -1 and kk is 2: the point goes after two digits.
    int k = exponent - length + 1;  // exponent of the last digit
    int kk = k + length;            // position of the decimal point
    // Whole numbers are padded with zeros. 1e15 has kk 16 and is written out in full; 1e16 has kk
    // 17 and falls through to "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += ".";
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has kk -4, giving "0.", four zeros and "1". One power lower, kk is -5 and the
        // result is "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += "e";
        out += std::to_string(kk - 1);
    } else {
        // Here kk - 1 is the scientific exponent again, so 1.5e-07 is written as "1.5e-7", without
        // padding or a plus sign.
        out += digits.substr(0, 1);
        out += ".";
        out += digits.substr(1);
        out += "e";
        out += std::to_string(kk - 1);
    }
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
    // key already wrote the comma and line break for this member, so its value follows directly
    // and the flag is used up.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no siblings and needs no separator.
    if (stack_.empty()) return;
    Frame& top = stack_.back();
    if (!top.empty) out_.push_back(',');
    if (style_ == Style::Pretty) newline_indent();
    top.empty = false;
}

Writer Writer::tree() {
    Writer w(Style::Compact);
    // Tree mode returns before style or escaping is used, so the Compact passed above has no
    // effect on the result.
    w.tree_ = true;
    return w;
}

// Returns the value where it is stored, so that begin_container can keep a pointer to it. Those
// pointers in open_ stay valid because new values go only into the innermost open container, so
// the vectors holding its ancestors do not grow meanwhile.
Value& Writer::place(Value v) {
    if (open_.empty()) return root_ = std::move(v);
    Value& parent = *open_.back();
    if (Value::Array* elements = parent.as_array()) return elements->emplace_back(std::move(v));
    // open_ holds only arrays and objects, so a parent that is not an array must be an object. The
    // pending key is moved into the member.
    return parent.as_object()->emplace_back(Member{std::move(key_), std::move(v), {}}).value;
}

void Writer::begin_object() { begin_container(true); }

void Writer::end_object() { end_container(true); }

void Writer::begin_array() { begin_container(false); }

void Writer::end_array() { end_container(false); }

void Writer::begin_container(bool is_object) {
    if (tree_) return open_.push_back(&place(is_object ? Value::object() : Value::array()));
    // The separator belongs to the parent, so it has to be written before the new frame is pushed.
    before_value();
    out_.push_back(is_object ? '{' : '[');
    stack_.push_back(Frame{is_object});
}

void Writer::end_container(bool is_object) {
    if (tree_) return open_.pop_back();
    // Read before the pop discards the frame. The line break comes after the pop, which puts the
    // closing bracket at the parent's indentation; an empty container stays on one line as {} or
    // [].
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (!empty && style_ == Style::Pretty) newline_indent();
    out_.push_back(is_object ? '}' : ']');
}

void Writer::key(std::string_view key) {
    if (tree_) {
        // Held until the next place call, which attaches it to the value.
        key_ = key;
        return;
    }
    // Needs an open object, because the frame is read without checking whether the stack is empty.
    Frame& top = stack_.back();
    if (!top.empty) out_.push_back(',');
    if (style_ == Style::Pretty) newline_indent();
    top.empty = false;
    append_quoted(out_, key, escaping_);
    out_ += style_ == Style::Pretty ? ": " : ":";
    // Tells the next before_value that this member's separator is already written; otherwise a
    // second comma would land between key and value.
    after_key_ = true;
}

void Writer::null() {
    if (tree_) {
        place(Value());
        return;
    }
    before_value();
    out_ += "null";
}

void Writer::boolean(bool v) {
    if (tree_) {
        place(Value(v));
        return;
    }
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::string(std::string_view v) {
    if (tree_) {
        place(Value(v));
        return;
    }
    before_value();
    append_quoted(out_, v, escaping_);
}

void Writer::integer(int64_t v) {
    if (tree_) {
        place(Value(static_cast<long long>(v)));
        return;
    }
    before_value();
    out_ += std::to_string(v);
}

void Writer::unsigned_integer(uint64_t v) {
    if (tree_) {
        place(Value(static_cast<unsigned long long>(v)));
        return;
    }
    before_value();
    out_ += std::to_string(v);
}

void Writer::number(double v) {
    if (tree_) {
        // Non-finite numbers are written as null.
        place(std::isfinite(v) ? Value(v) : Value());
        return;
    }
    before_value();
    append_number(out_, v);
}

// Tree mode stores a deep copy, source positions included. Text mode replays the value in its own
// member order, so it can be embedded in the middle of a document being written.
void Writer::value(const Value& v) {
    if (tree_) {
        place(v);
        return;
    }
    write_value(*this, v, false);
}

std::string write_pretty(const Value& value) {
    Writer w(Style::Pretty);
    write_value(w, value, false);
    return w.take();
}

std::string write_compact(const Value& value, Escaping escaping) {
    Writer w(Style::Compact, escaping);
    write_value(w, value, false);
    return w.take();
}

// Sorting applies at every depth, so objects that differ only in member order produce identical
// text.
std::string write_compact_sorted(const Value& value) {
    Writer w(Style::Compact);
    write_value(w, value, true);
    return w.take();
}

// Gives the same text as write_compact with its default escaping; members keep their stored order.
std::string write_compact_for_decode(const Value& value) { return write_compact(value); }

}  // namespace platform::json
