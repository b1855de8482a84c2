// The control's connection point for its event interface: the sinks that hosts connect, and the
// container interface through which they find it.
#pragma once

#include <vector>

#include "server/win32/com_ptr.h"

namespace velmarik {

// Where the site's FireEvent finds the sinks to call.
class IEventSinkList {
  public:
    // The sinks connected now, each with a reference of its own, so that a sink may disconnect
    // itself or another from inside its handler.
    virtual std::vector<CComPtr<IDispatch>> ConnectedSinks() const = 0;

  protected:
    ~IEventSinkList() = default;
};

// The object's apartment thread only. Embedded in its object: AddRef and Release are the
// object's, so a host that holds the point keeps the object alive.
class CConnectionPoint final : public IConnectionPoint, public IEventSinkList {
  public:
    // Sinks must answer QueryInterface for iidEvents, a dispatch interface.
    CConnectionPoint(IConnectionPointContainer& container, const IID& iidEvents);
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;
    ~CConnectionPoint() = default;

    // Drops every connection; for the object's destruction.
    void UnadviseAll() { m_connections.clear(); }

    std::vector<CComPtr<IDispatch>> ConnectedSinks() const override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container.Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIid) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppContainer) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  private:
    struct Connection {
        DWORD dwCookie;
        CComPtr<IDispatch> pSink;
    };

    IConnectionPointContainer& m_container;
    const IID m_iidEvents;
    std::vector<Connection> m_connections;
    DWORD m_dwNextCookie = 1;
};

// The enumerator of IConnectionPointContainer::EnumConnectionPoints over the given points.
HRESULT CreateConnectionPointEnum(const std::vector<IConnectionPoint*>& points,
                                  IEnumConnectionPoints** ppEnum);

}  // namespace velmarik
