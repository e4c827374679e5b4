#pragma once
// A JSON document tree. Parsed values remember where they stood in their
// source text, so a reader that looks at a value after parsing can still
// report an error at the right line and column.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::json {

// A place in the source text, counted the way serde_json counts it: the
// 1-based line and the number of bytes of that line consumed so far (so the
// column of a character is the 1-based byte column of that character once it
// has been read, and 0 at the start of a line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// " at line L column C".
std::string position_suffix(Position position);

class Value;

struct Member;

class Value {
public:
    enum class Kind { Null, Bool, NegInt, PosInt, Float, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;  // in source (or insertion) order; keys unique

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool), bool_(b) {}
    Value(int v) : Value(static_cast<long long>(v)) {}
    Value(long v) : Value(static_cast<long long>(v)) {}
    Value(long long v);
    Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long long v);
    Value(double v) : kind_(Kind::Float), float_(v) {}
    Value(std::string s);
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a);
    Value(Object o);

    static Value array();
    static Value object();
    // Builds an object from key/value pairs in the given order (a later
    // duplicate key replaces the earlier value in place).
    static Value object(std::initializer_list<std::pair<std::string, Value>> members);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::NegInt || kind_ == Kind::PosInt || kind_ == Kind::Float; }
    bool is_integer() const { return kind_ == Kind::NegInt || kind_ == Kind::PosInt; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    // Accessors return nullptr (or nothing) when the kind differs; no value
    // is ever converted to another JSON type.
    const bool* as_bool() const { return kind_ == Kind::Bool ? &bool_ : nullptr; }
    // The integer when it is one and fits the type.
    bool get_int64(int64_t& out) const;
    bool get_uint64(uint64_t& out) const;
    // Any number as a double (integers converted, as JSON numbers are one type).
    bool get_double(double& out) const;
    const std::string* as_string() const;
    const Array* as_array() const;
    Array* as_array();
    const Object* as_object() const;
    Object* as_object();

    // Object member lookup (exact, case-sensitive); nullptr when absent or
    // when this is not an object.
    const Value* find(std::string_view key) const;
    // The member (or element) itself, or a null value when it is absent, so
    // lookups chain: doc.get("a").get("b").element(0).
    const Value& get(std::string_view key) const;
    const Value& element(std::size_t index) const;
    // On an object: the member's value, inserted as null at the end when
    // missing. A null value becomes an empty object first.
    Value& operator[](std::string_view key);
    // On an array (a null value becomes an empty array first).
    void push_back(Value v);
    std::size_t size() const;  // elements or members; 0 for scalars

    // Where the value began (after its first character was read: the column
    // of its first character) and ended (after its last character).
    // Both are {1, 0} for values that were not parsed.
    Position begin() const { return begin_; }
    Position end() const { return end_; }
    // Byte offsets of the value in the source text [offset_begin, offset_end).
    std::size_t offset_begin() const { return offset_begin_; }
    std::size_t offset_end() const { return offset_end_; }
    void set_source_range(Position begin, Position end, std::size_t offset_begin, std::size_t offset_end) {
        begin_ = begin;
        end_ = end;
        offset_begin_ = offset_begin;
        offset_end_ = offset_end;
    }

    friend bool operator==(const Value& a, const Value& b);  // structural; positions ignored

    // Raw number access for the writer.
    int64_t raw_neg_int() const { return int_; }
    uint64_t raw_pos_int() const { return uint_; }
    double raw_float() const { return float_; }

private:
    void destroy();
    // Takes the kind, payload and source range as they are: a pointed-to
    // payload is then shared until the caller copies it or empties `other`.
    void take_shallow(const Value& other) noexcept;
    void move_from(Value& other) noexcept;

    Kind kind_ = Kind::Null;
    union {
        bool bool_;
        int64_t int_;
        uint64_t uint_ = 0;
        double float_;
        std::string* string_;
        Array* array_;
        Object* object_;
    };
    Position begin_{};
    Position end_{};
    std::size_t offset_begin_ = 0;
    std::size_t offset_end_ = 0;
};

struct Member {
    std::string key;
    Value value;
    // Where the key's closing quote was read (for errors about the key).
    Position key_end{};
};

}  // namespace platform::json
