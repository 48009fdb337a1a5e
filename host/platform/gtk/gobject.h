// RAII owners for GLib/GObject references. Only for objects the backend owns a reference to; borrowed pointers
// stay raw.
#pragma once

#include <glib-object.h>

#include <utility>

namespace kivro::platform::gtk {

// One strong reference to a GObject (or anything unreffed with g_object_unref).
template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (transfer full).
    explicit GRef(T* owned) : m_ptr(owned) {}
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr) g_object_unref(m_ptr);
    }

    // Adds a reference to a borrowed pointer.
    static GRef ref(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return GRef(borrowed);
    }

    T* get() const { return m_ptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// Owns a GError and frees it; `out()` is handed to the GLib call that may fail.
class GErrorBox {
public:
    GErrorBox() = default;
    GErrorBox(const GErrorBox&) = delete;
    GErrorBox& operator=(const GErrorBox&) = delete;
    ~GErrorBox() {
        if (m_error) g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    const char* message() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

private:
    GError* m_error = nullptr;
};

// Owns a g_malloc'ed string.
class GOwnedString {
public:
    explicit GOwnedString(char* owned) : m_str(owned) {}
    GOwnedString(const GOwnedString&) = delete;
    GOwnedString& operator=(const GOwnedString&) = delete;
    ~GOwnedString() { g_free(m_str); }
    const char* get() const { return m_str; }
    explicit operator bool() const { return m_str != nullptr; }

private:
    char* m_str;
};

}  // namespace kivro::platform::gtk
