// A kernel handle closed when it goes out of scope (INVALID_HANDLE_VALUE and null are none).
#pragma once

#include <windows.h>

#include <utility>

namespace kivro::platform::win32 {

// Sole owner of its handle: it can be moved but not copied, so one handle is not closed twice.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        // Without this test, moving a handle onto itself would close it and leave the object
        // empty.
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    // Both values are needed: CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as
    // null.
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) ::CloseHandle(m_handle);
        // Cleared so that a second `reset`, or the destructor after it, does nothing.
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace kivro::platform::win32
