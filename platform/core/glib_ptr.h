#pragma once
// RAII owners for GLib objects: no bare g_object_unref, g_free,
// g_error_free or other release in logic code.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace platform {

// Ref-counting pointer to a GObject. adopt() takes an owned reference;
// the constructor from a raw pointer adds one (sinking a floating one).
template <typename T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* ptr) : ptr_(ptr) {
        if (ptr_) g_object_ref_sink(G_OBJECT(ptr_));
    }
    static GRef adopt(T* ptr) {
        GRef r;
        r.ptr_ = ptr;
        return r;
    }
    GRef(const GRef& other) : ptr_(other.ptr_) {
        if (ptr_) g_object_ref(G_OBJECT(ptr_));
    }
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GRef() {
        if (ptr_) g_object_unref(G_OBJECT(ptr_));
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* leak() { return std::exchange(ptr_, nullptr); }
    void reset() { GRef().swap(*this); }
    void swap(GRef& other) noexcept { std::swap(ptr_, other.ptr_); }

private:
    T* ptr_ = nullptr;
};

// A unique_ptr deleter that hands the pointer to a GLib-style release
// function; the one deleter for every owned pointer that is not a GObject.
template <auto release>
struct GReleaser {
    template <typename T>
    void operator()(T* p) const {
        release(p);
    }
};

using GCharPtr = std::unique_ptr<gchar, GReleaser<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GReleaser<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GReleaser<g_variant_unref>>;
using GStrvPtr = std::unique_ptr<gchar*, GReleaser<g_strfreev>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GReleaser<g_key_file_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GReleaser<g_bytes_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, GReleaser<g_hash_table_unref>>;
using GSourcePtr = std::unique_ptr<GSource, GReleaser<g_source_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GReleaser<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GReleaser<g_main_loop_unref>>;

// A GValue on the stack, unset when it goes.
class GValueHolder {
public:
    explicit GValueHolder(GType type) { g_value_init(&value_, type); }
    GValueHolder(const GValueHolder&) = delete;
    GValueHolder& operator=(const GValueHolder&) = delete;
    ~GValueHolder() { g_value_unset(&value_); }
    GValue* get() { return &value_; }

private:
    GValue value_ = G_VALUE_INIT;
};

// Out-pointer for GError** parameters: `g_call(..., GErrorOut(err))`.
class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& target) : target_(target) {}
    ~GErrorOut() {
        if (raw_) target_.reset(raw_);
    }
    operator GError**() { return &raw_; }

private:
    GErrorPtr& target_;
    GError* raw_ = nullptr;
};

inline std::string error_text(const GErrorPtr& error) {
    return error ? std::string(error->message) : std::string("unknown error");
}

inline std::string take_gchar(gchar* s) {
    GCharPtr owned(s);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace platform
