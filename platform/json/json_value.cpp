/*
 * Implements the JSON value as a tagged union in which kind_ says which member may be read.
 * Strings, arrays and objects live on the heap and belong to exactly one Value, so copying clones
 * the whole subtree while moving hands over the pointer and leaves the source null. Construction,
 * assignment and destruction are all built from take_shallow, move_from and destroy. Source
 * positions travel with copies and moves but play no part in equality. Objects are plain vectors,
 * so lookups by key are linear scans.
 */
#include "platform/json/json_value.h"

#include <cmath>

namespace platform::json {

std::string position_suffix(Position position) {
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// Non-negative input is stored as PosInt, so an integer has one representation whatever type it
// came from. Equality relies on this, as it compares kinds first: 5 and 5ull both become PosInt 5.
Value::Value(long long v) {
    if (v < 0) {
        kind_ = Kind::NegInt;
        int_ = v;
    } else {
        kind_ = Kind::PosInt;
        uint_ = static_cast<uint64_t>(v);
    }
}

Value::Value(unsigned long long v) : kind_(Kind::PosInt), uint_(v) {}

Value::Value(std::string s) : kind_(Kind::String), string_(new std::string(std::move(s))) {}
Value::Value(Array a) : kind_(Kind::Array), array_(new Array(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::Object), object_(new Object(std::move(o))) {}

Value Value::array() { return Value(Array{}); }

Value Value::object() { return Value(Object{}); }

Value Value::object(std::initializer_list<std::pair<std::string, Value>> members) {
    Value v = object();
    // Going through operator[] keeps keys unique: a repeated key finds the existing member and
    // overwrites its value without changing its place.
    for (const auto& [key, value] : members) v[key] = value;
    return v;
}

Value::Value(const Value& other) {
    // This brings over the kind, any scalar and the source range. For heap kinds the pointer is
    // still shared at this point, and the switch replaces it with a clone; containers recurse
    // through their elements' copy constructors.
    take_shallow(other);
    // A throw below ends the constructor, so no destructor frees the payload
    // that is still other's.
    switch (kind_) {
        case Kind::String: string_ = new std::string(*other.string_); break;
        case Kind::Array: array_ = new Array(*other.array_); break;
        case Kind::Object: object_ = new Object(*other.object_); break;
        default: break;
    }
}

Value::Value(Value&& other) noexcept { move_from(other); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is made before anything is freed. If allocation throws, this value is
        // unchanged, and assigning a value's own descendant to it works because the descendant is
        // cloned before destroy releases it.
        Value copy(other);
        destroy();
        move_from(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        move_from(other);
    }
    return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() {
    switch (kind_) {
        case Kind::String: delete string_; break;
        case Kind::Array: delete array_; break;
        case Kind::Object: delete object_; break;
        default: break;
    }
    // Resetting to null makes a second destroy harmless, and lets move_from overwrite the union
    // without leaking.
    kind_ = Kind::Null;
    uint_ = 0;
}

void Value::take_shallow(const Value& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
        case Kind::Null: uint_ = 0; break;
        case Kind::Bool: bool_ = other.bool_; break;
        case Kind::NegInt: int_ = other.int_; break;
        case Kind::PosInt: uint_ = other.uint_; break;
        case Kind::Float: float_ = other.float_; break;
        case Kind::String: string_ = other.string_; break;
        case Kind::Array: array_ = other.array_; break;
        case Kind::Object: object_ = other.object_; break;
    }
    begin_ = other.begin_;
    end_ = other.end_;
    offset_begin_ = other.offset_begin_;
    offset_end_ = other.offset_end_;
}

void Value::move_from(Value& other) noexcept {
    take_shallow(other);
    // With other turned into null, its destructor no longer frees the payload that now belongs
    // here. Its source range is left as it was.
    other.kind_ = Kind::Null;
    other.uint_ = 0;
}

bool Value::get_int64(int64_t& out) const {
    if (kind_ == Kind::NegInt) {
        out = int_;
        return true;
    }
    // PosInt spans the full unsigned range, so 9223372036854775808 and above are refused and out
    // is left untouched.
    if (kind_ == Kind::PosInt && uint_ <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(uint_);
        return true;
    }
    return false;
}

bool Value::get_uint64(uint64_t& out) const {
    if (kind_ == Kind::PosInt) {
        out = uint_;
        return true;
    }
    return false;
}

bool Value::get_double(double& out) const {
    switch (kind_) {
        case Kind::NegInt: out = static_cast<double>(int_); return true;
        // Integers beyond 2^53 may be rounded to the nearest double.
        case Kind::PosInt: out = static_cast<double>(uint_); return true;
        case Kind::Float: out = float_; return true;
        default: return false;
    }
}

const std::string* Value::as_string() const { return kind_ == Kind::String ? string_ : nullptr; }
const Value::Array* Value::as_array() const { return kind_ == Kind::Array ? array_ : nullptr; }
Value::Array* Value::as_array() { return kind_ == Kind::Array ? array_ : nullptr; }
const Value::Object* Value::as_object() const { return kind_ == Kind::Object ? object_ : nullptr; }
Value::Object* Value::as_object() { return kind_ == Kind::Object ? object_ : nullptr; }

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    for (const auto& member : *object_)
        if (member.key == key) return &member.value;
    return nullptr;
}

const Value& Value::get(std::string_view key) const {
    // One shared null serves every miss, so the returned reference stays valid however long the
    // caller keeps it. A hit refers into the object itself and lasts only as long as that member
    // does.
    static const Value null{};
    const Value* member = find(key);
    return member != nullptr ? *member : null;
}

const Value& Value::element(std::size_t index) const {
    static const Value null{};
    return kind_ == Kind::Array && index < array_->size() ? (*array_)[index] : null;
}

Value& Value::operator[](std::string_view key) {
    if (kind_ == Kind::Null) *this = object();
    // Any other kind is discarded as well, along with its contents and source range, so check the
    // kind first if the old value matters.
    if (kind_ != Kind::Object) *this = object();
    for (auto& member : *object_)
        if (member.key == key) return member.value;
    // Appending may reallocate the vector, which invalidates references and pointers to members
    // obtained earlier.
    object_->push_back(Member{std::string(key), Value(), {}});
    return object_->back().value;
}

void Value::push_back(Value v) {
    // A value that is not an array is replaced by an empty one. Because v is taken by value,
    // pushing a copy of one of this array's own elements is fine.
    if (kind_ != Kind::Array) *this = array();
    array_->push_back(std::move(v));
}

std::size_t Value::size() const {
    if (kind_ == Kind::Array) return array_->size();
    if (kind_ == Kind::Object) return object_->size();
    return 0;
}

bool operator==(const Value& a, const Value& b) {
    // Numbers of different kinds are unequal even when they have the same magnitude: PosInt 1 does
    // not equal Float 1.0.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Null: return true;
        case Value::Kind::Bool: return a.bool_ == b.bool_;
        case Value::Kind::NegInt: return a.int_ == b.int_;
        case Value::Kind::PosInt: return a.uint_ == b.uint_;
        case Value::Kind::Float: return a.float_ == b.float_;
        case Value::Kind::String: return *a.string_ == *b.string_;
        case Value::Kind::Array: return *a.array_ == *b.array_;
        case Value::Kind::Object: {
            // Member order is ignored. With unique keys and equal sizes, finding each of a's
            // members in b is enough to prove that b has no extra ones.
            if (a.object_->size() != b.object_->size()) return false;
            for (const auto& member : *a.object_) {
                const Value* other = b.find(member.key);
                if (other == nullptr || !(*other == member.value)) return false;
            }
            return true;
        }
    }
    return false;
}

}  // namespace platform::json
