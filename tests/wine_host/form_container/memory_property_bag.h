// A container's property bag in memory: the named values that IPersistPropertyBag saves and
// loads, as forms and pages keep them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/win32/com_ptr.h"

namespace velmarik::test {

// The test's thread. Lives on the test's stack; its references count nothing.
class CMemoryPropertyBag final : public IPropertyBag {
  public:
    CMemoryPropertyBag() = default;
    CMemoryPropertyBag(const CMemoryPropertyBag&) = delete;
    CMemoryPropertyBag& operator=(const CMemoryPropertyBag&) = delete;

    // A copy of value is stored under name.
    void Put(const std::wstring& name, const VARIANT& value);
    // nullptr when the bag holds nothing under name.
    const VARIANT* Find(const std::wstring& name) const;
    std::size_t Size() const { return m_values.size(); }
    void Clear() { m_values.clear(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // As bags of text do: the value changed to the type that the caller's variant asks for.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                   IErrorLog* pErrorLog) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

  private:
    std::map<std::wstring, std::shared_ptr<CVariant>> m_values;
};

}  // namespace velmarik::test
