// The control's connection points, for its event interface and for property notifications: the
// sinks that hosts connect, and the container interface through which they find them.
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

// How a connection point asks a sink for the interface it calls.
enum class SinkInterface {
    // A dispatch interface: a sink that answers for it, or else for IDispatch alone (as script
    // engines' and many hosts' sinks do), is called through IDispatch::Invoke.
    Dispatch,
    // A vtable interface (IPropertyNotifySink): the sink must answer for exactly it.
    Vtable,
};

// The object's apartment thread only. Embedded in its object: AddRef and Release are the
// object's, so a host that holds the point keeps the object alive.
class CConnectionPoint final : public IConnectionPoint, public IEventSinkList {
  public:
    CConnectionPoint(IConnectionPointContainer& container, const IID& iid,
                     SinkInterface kind = SinkInterface::Dispatch);
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;
    ~CConnectionPoint() = default;

    // Drops every connection; for the object's destruction.
    void UnadviseAll() { m_connections.clear(); }
    bool HasConnections() const { return !m_connections.empty(); }

    // Of a dispatch interface's point.
    std::vector<CComPtr<IDispatch>> ConnectedSinks() const override;
    // Of a vtable interface's point: each sink as the interface I of the point's IID.
    template <typename I>
    std::vector<CComPtr<I>> ConnectedSinksAs() const {
        std::vector<CComPtr<I>> sinks;
        sinks.reserve(m_connections.size());
        for (const Connection& connection : m_connections) {
            // Each pointer came from QueryInterface for this very interface.
            sinks.emplace_back(static_cast<I*>(connection.pSink.Get()));
        }
        return sinks;
    }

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
        CComPtr<IUnknown> pSink;  // the interface pointer that the sink handed out
    };

    IConnectionPointContainer& m_container;
    const IID m_iid;
    const SinkInterface m_kind;
    std::vector<Connection> m_connections;
    DWORD m_dwNextCookie = 1;
};

// The enumerator of IConnectionPointContainer::EnumConnectionPoints over the given points.
HRESULT CreateConnectionPointEnum(const std::vector<IConnectionPoint*>& points,
                                  IEnumConnectionPoints** ppEnum);

}  // namespace velmarik
