#pragma once
// Errors are values: a fallible function returns Result<T>, whose error is a
// message text meant for the user or the log. An error that callers branch on
// also carries a kind: a small enum of its own domain, stored as its number
// together with a tag of that enum, so no caller ever has to compare the text
// and a kind of one domain never passes for the same number of another.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

namespace detail {
// One object per enum: its address tells the domains apart.
template <typename Kind>
inline constexpr char kKindDomain{};
}  // namespace detail

struct Error {
    std::string message;
    int kind = 0;
    const void* domain = nullptr;  // the enum `kind` is a value of; null: no kind
    // The values the message was made from, in the order its domain names
    // them, for a caller that words the kind anew (in another language).
    std::vector<std::string> parts;

    template <typename Kind>
        requires std::is_enum_v<Kind>
    bool is(Kind k) const {
        return domain == &detail::kKindDomain<Kind> && kind == static_cast<int>(k);
    }
    // The kind when it is one of `Kind`'s.
    template <typename Kind>
        requires std::is_enum_v<Kind>
    std::optional<Kind> kind_as() const {
        if (domain != &detail::kKindDomain<Kind>) return std::nullopt;
        return static_cast<Kind>(kind);
    }

    friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_error(std::string message) {
    Error error;
    error.message = std::move(message);
    return error;
}

template <typename Kind>
    requires std::is_enum_v<Kind>
Error make_error(Kind kind, std::string message, std::vector<std::string> parts = {}) {
    return Error{std::move(message), static_cast<int>(kind), &detail::kKindDomain<Kind>, std::move(parts)};
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}
    template <typename U,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(data_).message; }
    const Error& error_value() const { assert(!ok()); return std::get<1>(data_); }
    Error take_error() && { assert(!ok()); return std::get<1>(std::move(data_)); }
    // Whether this is an error of kind `k`.
    template <typename Kind>
        requires std::is_enum_v<Kind>
    bool failed_with(Kind k) const {
        return !ok() && error_value().is(k);
    }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }
    const std::string& error() const { assert(!ok()); return error_.message; }
    const Error& error_value() const { assert(!ok()); return error_; }
    Error take_error() && { assert(!ok()); return std::move(error_); }
    template <typename Kind>
        requires std::is_enum_v<Kind>
    bool failed_with(Kind k) const {
        return !ok() && error_value().is(k);
    }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace platform

// TRY(expr): evaluates a Result; on error returns the error from the caller,
// otherwise yields the value (GNU statement expression, supported by g++ and clang).
#define TRY(expr)                                                   \
    __extension__ ({                                                \
        auto&& _try_result = (expr);                                \
        if (!_try_result.ok()) return std::move(_try_result).take_error(); \
        std::move(_try_result).value();                             \
    })

// TRY_STATUS(expr): for Result<void> / Status.
#define TRY_STATUS(expr)                                            \
    do {                                                            \
        auto&& _try_status = (expr);                                \
        if (!_try_status.ok()) return std::move(_try_status).take_error(); \
    } while (0)
