// RAII owner for the GError of a failing GLib call.
#pragma once

#include <glib.h>

namespace kivro::platform::gtk {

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
    const GError* get() const { return m_error; }
    void clear() { g_clear_error(&m_error); }
    explicit operator bool() const { return m_error != nullptr; }
    const char* message() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

private:
    GError* m_error = nullptr;
};

}  // namespace kivro::platform::gtk
