// Advise, Unadvise and the enumerators of the control's event connection point.
#include "server/win32/connection_point.h"

#include <algorithm>

#include "server/win32/com_enum.h"

namespace velmarik {

namespace {

// Each copied CONNECTDATA carries its own reference to the sink, so a sink handed to an
// enumerator's caller stays valid even if it is unadvised meanwhile.
struct ConnectDataPolicy {
    static void Copy(CONNECTDATA& to, const CONNECTDATA& from) {
        to = from;
        if (to.pUnk != nullptr) {
            to.pUnk->AddRef();
        }
    }
    static void Destroy(CONNECTDATA& item) {
        if (item.pUnk != nullptr) {
            item.pUnk->Release();
            // Cleared so that a second Destroy of the same item releases nothing.
            item.pUnk = nullptr;
        }
    }
};

// For a CConnectionPoint, these references count on its container, so a copied pointer keeps the
// whole object alive.
struct ConnectionPointPolicy {
    static void Copy(IConnectionPoint*& to, IConnectionPoint* const& from) {
        to = from;
        if (to != nullptr) {
            to->AddRef();
        }
    }
    static void Destroy(IConnectionPoint*& item) {
        if (item != nullptr) {
            item->Release();
            item = nullptr;
        }
    }
};

using CEnumConnections = CComEnum<IEnumConnections, CONNECTDATA, ConnectDataPolicy>;
using CEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, IConnectionPoint*, ConnectionPointPolicy>;

}  // namespace

// The container is held by plain reference, without AddRef: the point is embedded in that object,
// and a counted reference would keep the object from ever reaching zero.
CConnectionPoint::CConnectionPoint(IConnectionPointContainer& container, const IID& iid,
                                   SinkInterface kind)
    : m_container(container), m_iid(iid), m_kind(kind) {}

// A vtable point gives an empty list, because its stored pointers need not be IDispatch and the
// cast would call through the wrong vtable.
std::vector<CComPtr<IDispatch>> CConnectionPoint::ConnectedSinks() const {
    if (m_kind != SinkInterface::Dispatch) {
        return {};
    }
    return ConnectedSinksAs<IDispatch>();
}

HRESULT STDMETHODCALLTYPE CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The object's other interfaces are not answered here; a host reaches them through
    // GetConnectionPointContainer.
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CConnectionPoint::GetConnectionInterface(IID* pIid) {
    if (pIid == nullptr) {
        return E_POINTER;
    }
    *pIid = m_iid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppContainer) {
    if (ppContainer == nullptr) {
        return E_POINTER;
    }
    *ppContainer = &m_container;
    m_container.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (pdwCookie == nullptr) {
        return E_POINTER;
    }
    *pdwCookie = 0;
    if (pUnkSink == nullptr) {
        return E_POINTER;
    }
    // A dispatch interface's vtable is IDispatch's, so a sink that knows the events only by
    // their DISPIDs takes them as well; asked for the events' own interface first, so that a sink
    // that tells the two apart hands out the one it meant for them.
    CComPtr<IUnknown> pSink;
    HRESULT hr = pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(pSink.Put()));
    // A vtable sink gets no second try, as calls to it go straight to the slots of m_iid's
    // interface.
    if ((FAILED(hr) || !pSink) && m_kind == SinkInterface::Dispatch) {
        hr = pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pSink.Put()));
    }
    // A sink that reports success but hands out null is refused too, so the list holds no null
    // pointers.
    if (FAILED(hr) || !pSink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // Cookies count up and are not reused after Unadvise: two sinks get 1 and 2, and if 1 leaves,
    // the next gets 3.
    const DWORD dwCookie = m_dwNextCookie++;
    m_connections.push_back({dwCookie, std::move(pSink)});
    *pdwCookie = dwCookie;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CConnectionPoint::Unadvise(DWORD dwCookie) {
    const auto it =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [dwCookie](const Connection& c) { return c.dwCookie == dwCookie; });
    if (it == m_connections.end()) {
        return CONNECT_E_NOCONNECTION;
    }
    // The sink's last reference may go here, and its release may call back into this point.
    CComPtr<IUnknown> pSink = std::move(it->pSink);
    // The entry is erased while pSink still holds the reference, which goes only on return, so a
    // call back from the sink finds the list already consistent.
    m_connections.erase(it);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    std::vector<CONNECTDATA> items;
    items.reserve(m_connections.size());
    for (const Connection& connection : m_connections) {
        // These pointers are borrowed from the list without AddRef; ConnectDataPolicy::Copy takes
        // the references for copies.
        items.push_back({connection.pSink.Get(), connection.dwCookie});
    }
    return CEnumConnections::Create(items, 0, ppEnum);
}

HRESULT CreateConnectionPointEnum(const std::vector<IConnectionPoint*>& points,
                                  IEnumConnectionPoints** ppEnum) {
    return CEnumConnectionPoints::Create(points, 0, ppEnum);
}

}  // namespace velmarik
