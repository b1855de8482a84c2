// Owning holders for COM's resources: interface pointers, BSTRs and VARIANTs, each released
// exactly once by its holder's destructor.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "server/win32/com_sdk.h"

namespace velmarik {

// One owning thread at a time, like the pointer it holds.
template <typename T>
class CComPtr {
  public:
    CComPtr() = default;
    // Takes a reference of its own.
    explicit CComPtr(T* p) : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CComPtr& operator=(CComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CComPtr() { Reset(); }

    // Adopts a reference that a call handed out (an out parameter's), without AddRef.
    static CComPtr Attach(T* p) {
        CComPtr ptr;
        ptr.m_p = p;
        return ptr;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For an out parameter: releases what is held first.
    T** Put() {
        Reset();
        return &m_p;
    }
    // The caller owns the reference from here on.
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }

    template <typename U>
    HRESULT As(CComPtr<U>& out) const {
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.Put()));
    }

  private:
    T* m_p = nullptr;
};

// One owning thread at a time.
class CBstr {
  public:
    CBstr() = default;
    // Adopts a BSTR that a call handed out.
    explicit CBstr(BSTR bstr) : m_bstr(bstr) {}
    CBstr(CBstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}
    CBstr& operator=(CBstr&& other) noexcept {
        if (this != &other) {
            Reset(other.Detach());
        }
        return *this;
    }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    ~CBstr() { Reset(); }

    BSTR Get() const { return m_bstr; }
    BSTR* Put() {
        Reset();
        return &m_bstr;
    }
    BSTR Detach() { return std::exchange(m_bstr, nullptr); }
    void Reset(BSTR bstr = nullptr) { ::SysFreeString(std::exchange(m_bstr, bstr)); }

  private:
    BSTR m_bstr = nullptr;
};

// One owning thread at a time.
class CVariant {
  public:
    CVariant() { ::VariantInit(&m_var); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    ~CVariant() { ::VariantClear(&m_var); }

    VARIANT* Get() { return &m_var; }
    const VARIANT* Get() const { return &m_var; }
    VARTYPE Type() const { return m_var.vt; }

  private:
    VARIANT m_var;
};

// A fixed number of VARIANTs, as DISPPARAMS takes them. One owning thread at a time.
class CVariantArray {
  public:
    explicit CVariantArray(std::size_t nCount) : m_vars(nCount) {
        for (VARIANT& var : m_vars) {
            ::VariantInit(&var);
        }
    }
    CVariantArray(const CVariantArray&) = delete;
    CVariantArray& operator=(const CVariantArray&) = delete;
    ~CVariantArray() {
        for (VARIANT& var : m_vars) {
            ::VariantClear(&var);
        }
    }

    VARIANT* Data() { return m_vars.data(); }
    VARIANT& operator[](std::size_t nIndex) { return m_vars[nIndex]; }
    std::size_t Size() const { return m_vars.size(); }

  private:
    std::vector<VARIANT> m_vars;
};

}  // namespace velmarik
