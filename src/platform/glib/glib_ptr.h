// The owning types for GLib handles, one set for every backend built on GLib (the OS
// layer, the window library, both WebKit halves), so that no bare unref or free is
// scattered through the code. Backends only: system code never sees a GLib type.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace glib {

// One strong reference to a GObject (or anything g_object_ref accepts).
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }

  // Takes over a reference the caller already owns ("transfer full"). A floating
  // reference is sunk, so the holder always owns a real one.
  static GObjectPtr Adopt(T* p) {
    GObjectPtr r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own ("transfer none").
  static GObjectPtr Ref(T* p) {
    GObjectPtr r;
    r.p_ = p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr;
    return r;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  bool operator==(const GObjectPtr& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// One reference to a GVariant; a floating reference is sunk on adoption.
class GVariantPtr {
 public:
  GVariantPtr() = default;
  GVariantPtr(const GVariantPtr& o) : p_(o.p_ ? g_variant_ref(o.p_) : nullptr) {}
  GVariantPtr(GVariantPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GVariantPtr& operator=(GVariantPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GVariantPtr() {
    if (p_) g_variant_unref(p_);
  }
  static GVariantPtr Adopt(GVariant* p) {
    GVariantPtr r;
    r.p_ = p ? g_variant_take_ref(p) : nullptr;
    return r;
  }
  static GVariantPtr Ref(GVariant* p) {
    GVariantPtr r;
    r.p_ = p ? g_variant_ref_sink(p) : nullptr;
    return r;
  }
  GVariant* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  GVariant* release() { return std::exchange(p_, nullptr); }

 private:
  GVariant* p_ = nullptr;
};

// The sole owner of one GObject reference, for objects nobody else keeps (a file, a
// picture being built). GObjectPtr when the reference is shared.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// A g_malloc'ed block, freed with g_free.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace glib
