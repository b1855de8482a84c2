// The IEnumXXX objects that connection points hand out: a copy of the items, each holding its
// own reference, walked by a cursor.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "server/win32/com_module.h"
#include "server/win32/com_sdk.h"

namespace velmarik {

// Item is what Next fills in; Policy gives static Copy(Item& to, const Item& from), which takes a
// reference, and Destroy(Item&), which drops it. The enumerator's own thread (the apartment's).
template <typename IEnum, typename Item, typename Policy>
class CComEnum final : public IEnum {
  public:
    // Holds a reference of its own on every item.
    static HRESULT Create(const std::vector<Item>& items, std::size_t nPosition, IEnum** ppEnum) {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = new (std::nothrow) CComEnum(items, nPosition);
        return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, __uuidof(IEnum))) {
            *ppv = static_cast<IEnum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG nRefs = --m_nRefs;
        if (nRefs == 0) {
            delete this;
        }
        return nRefs;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG nWanted, Item* pItems, ULONG* pnFetched) override {
        if (pItems == nullptr || (nWanted > 1 && pnFetched == nullptr)) {
            return E_POINTER;
        }
        ULONG nFetched = 0;
        while (nFetched < nWanted && m_nPosition < m_items.size()) {
            Policy::Copy(pItems[nFetched++], m_items[m_nPosition++]);
        }
        if (pnFetched != nullptr) {
            *pnFetched = nFetched;
        }
        return nFetched == nWanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG nSkip) override {
        const std::size_t nLeft = m_items.size() - m_nPosition;
        if (nSkip > nLeft) {
            m_nPosition = m_items.size();
            return S_FALSE;
        }
        m_nPosition += nSkip;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_nPosition = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** ppEnum) override {
        return Create(m_items, m_nPosition, ppEnum);
    }

  private:
    CComEnum(const std::vector<Item>& items, std::size_t nPosition)
        : m_items(items.size()), m_nPosition(nPosition) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            Policy::Copy(m_items[i], items[i]);
        }
        ModuleObjectCreated();
    }
    ~CComEnum() {
        for (Item& item : m_items) {
            Policy::Destroy(item);
        }
        ModuleObjectDestroyed();
    }

    std::atomic<ULONG> m_nRefs{1};
    std::vector<Item> m_items;
    std::size_t m_nPosition;
};

}  // namespace velmarik
