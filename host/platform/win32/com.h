// Small COM helpers for the WebView2 pieces: an owning interface pointer and completion handlers made from
// lambdas (the SDK's callbacks are COM objects with one Invoke method).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace kivro::platform::win32 {

template <typename T>
class Com {
public:
    Com() = default;
    Com(std::nullptr_t) {}
    Com(const Com& other) : m_pointer(other.m_pointer) {
        if (m_pointer) m_pointer->AddRef();
    }
    Com(Com&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~Com() { reset(); }

    // Takes a pointer the caller already holds a reference for.
    static Com adopt(T* pointer) {
        Com result;
        result.m_pointer = pointer;
        return result;
    }
    // Adds a reference of its own.
    static Com share(T* pointer) {
        if (pointer) pointer->AddRef();
        return adopt(pointer);
    }
    void reset() {
        if (m_pointer) std::exchange(m_pointer, nullptr)->Release();
    }
    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // For out-parameters: releases what is held first.
    T** put() {
        reset();
        return &m_pointer;
    }
    template <typename U>
    Com<U> query(const IID& iid) const {
        Com<U> result;
        if (m_pointer) m_pointer->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
        return result;
    }

private:
    T* m_pointer = nullptr;
};

// A COM object of `Interface` (one `Invoke(Args...)` method) that calls `function`.
template <typename Interface, const IID* iid, typename... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> function) : m_function(std::move(function)) {}

    static Com<Interface> make(std::function<HRESULT(Args...)> function) {
        return Com<Interface>::adopt(new Handler(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, *iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function(args...); }

private:
    std::function<HRESULT(Args...)> m_function;
    std::atomic<ULONG> m_references{1};
};

}  // namespace kivro::platform::win32
