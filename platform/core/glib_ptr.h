#pragma once
// RAII owners for GLib objects: no bare g_object_unref, g_free or
// g_error_free in logic code.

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

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GStrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};
struct GKeyFileDeleter {
    void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;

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
