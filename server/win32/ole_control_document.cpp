// The control in compound documents: its state in a storage's "Contents" stream
// (IPersistStorage) or in the caller's memory (IPersistMemory), its picture as data
// (IDataObject) with the cache that OleCreate asks for (IOleCache), and running (IRunnableObject).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "server/win32/com_enum.h"
#include "server/win32/himetric.h"
#include "server/win32/ole_control.h"

namespace velmarik {

namespace {

// As framework-built controls name it, so that documents that hold one of them read alike.
constexpr wchar_t CONTENTS_STREAM[] = L"Contents";
// The presentation streams of ole32's data cache: "\2OlePres000" to "\2OlePres999".
constexpr wchar_t PRESENTATION_STREAM_PREFIX[] = L"\x0002OlePres";
constexpr int MAX_PRESENTATION_STREAMS = 1000;
// The advise flags of the metafile picture saved beside an enhanced metafile: drawn on each save.
constexpr DWORD COMPANION_ADVF = ADVFCACHE_ONSAVE;

std::wstring PresentationStreamName(int nIndex) {
    wchar_t szNumber[8] = {};
    ::wsprintfW(szNumber, L"%03d", nIndex);
    return std::wstring(PRESENTATION_STREAM_PREFIX) + szNumber;
}

struct FormatEtcPolicy {
    static void Copy(FORMATETC& to, const FORMATETC& from) { to = from; }
    static void Destroy(FORMATETC&) {}
};
using CEnumFormatEtc = CComEnum<IEnumFORMATETC, FORMATETC, FormatEtcPolicy>;

struct StatDataPolicy {
    static void Copy(STATDATA& to, const STATDATA& from) {
        to = from;
        if (to.pAdvSink != nullptr) {
            to.pAdvSink->AddRef();
        }
    }
    static void Destroy(STATDATA& item) {
        if (item.pAdvSink != nullptr) {
            item.pAdvSink->Release();
            item.pAdvSink = nullptr;
        }
    }
};
using CEnumStatData = CComEnum<IEnumSTATDATA, STATDATA, StatDataPolicy>;

// The formats of the picture, in the order of preference.
constexpr FORMATETC PICTURE_FORMATS[] = {
    {CF_ENHMETAFILE, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF},
    {CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT},
};

// What GetData can give for the request: the picture's format, or why not. A target device is
// allowed and not looked at: the picture is the same on every device.
HRESULT CheckPictureFormat(const FORMATETC& format, DWORD* pdwTymed = nullptr) {
    if (format.dwAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (format.lindex != -1) {
        return DV_E_LINDEX;
    }
    for (const FORMATETC& picture : PICTURE_FORMATS) {
        if (format.cfFormat == picture.cfFormat) {
            if ((format.tymed & picture.tymed) == 0) {
                return DV_E_TYMED;
            }
            if (pdwTymed != nullptr) {
                *pdwTymed = picture.tymed;
            }
            return S_OK;
        }
    }
    return DV_E_FORMATETC;
}

}  // namespace

// ---- the presentation kept with the object ---------------------------------------------------

// What a cache entry is saved as: the picture in a format of its own, or a drawing (cfFormat 0,
// OleCreate's OLERENDER_DRAW) as the metafile picture that documents have long kept for one.
// Formats the control cannot draw are not saved.
std::optional<FORMATETC> COleControl::SavedFormat(const FORMATETC& format) {
    if (format.cfFormat == 0) {
        return FORMATETC{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
    }
    DWORD dwTymed = TYMED_NULL;
    if (FAILED(CheckPictureFormat(format, &dwTymed))) {
        return std::nullopt;
    }
    return FORMATETC{format.cfFormat, nullptr, DVASPECT_CONTENT, -1, dwTymed};
}

HRESULT COleControl::SavePresentation(IStorage& storage, bool bSameAsLoad) {
    // ole32's own data cache writes the streams, so that every reader of them, ole32's default
    // handler where the control is not installed among them, finds them as it writes them.
    CComPtr<IOleCache> pCache;
    HRESULT hr = ::CreateDataCache(nullptr, m_class.clsid, IID_IOleCache,
                                   reinterpret_cast<void**>(pCache.Put()));
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<CacheEntry> saved;
    bool bEnhanced = false;
    bool bMetafile = false;
    for (const CacheEntry& entry : m_cache) {
        if (const std::optional<FORMATETC> format = SavedFormat(entry.format)) {
            saved.push_back({entry.dwConnection, *format, entry.advf});
            bEnhanced = bEnhanced || format->cfFormat == CF_ENHMETAFILE;
            bMetafile = bMetafile || format->cfFormat == CF_METAFILEPICT;
        }
    }
    // Not every ole32 draws an enhanced metafile from a document (Wine's draws only metafile
    // pictures and bitmaps): one asked for alone has the metafile picture beside it, which the
    // next save draws afresh, as its advise flag says.
    if (bEnhanced && !bMetafile) {
        saved.push_back({0, FORMATETC{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT},
                         COMPANION_ADVF});
    }
    for (const CacheEntry& entry : saved) {
        FORMATETC format = entry.format;
        DWORD dwConnection = 0;
        hr = pCache->Cache(&format, entry.advf, &dwConnection);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == CACHE_S_SAMECACHE || (entry.advf & ADVF_NODATA) != 0) {
            continue;
        }
        STGMEDIUM medium{};
        hr = format.tymed == TYMED_ENHMF ? RenderEnhMetafile(medium) : RenderMetafile(medium);
        if (FAILED(hr)) {
            return hr;
        }
        // The cache takes the medium, whatever it answers.
        hr = pCache->SetData(&format, &medium, TRUE);
        if (FAILED(hr)) {
            return hr;
        }
    }
    CComPtr<IPersistStorage> pCacheStorage;
    hr = pCache.As(pCacheStorage);
    if (FAILED(hr) || !pCacheStorage) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = pCacheStorage->Save(&storage, bSameAsLoad ? TRUE : FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    pCacheStorage->HandsOffStorage();
    // A picture the container no longer asks for does not stay behind.
    int nSaved = 0;
    CComPtr<IEnumSTATDATA> pEntries;
    if (SUCCEEDED(pCache->EnumCache(pEntries.Put())) && pEntries) {
        STATDATA item{};
        while (pEntries->Next(1, &item, nullptr) == S_OK) {
            ::CoTaskMemFree(item.formatetc.ptd);
            if (item.pAdvSink != nullptr) {
                item.pAdvSink->Release();
            }
            ++nSaved;
        }
    }
    for (int nIndex = nSaved; nIndex < MAX_PRESENTATION_STREAMS; ++nIndex) {
        if (FAILED(storage.DestroyElement(PresentationStreamName(nIndex).c_str()))) {
            break;
        }
    }
    return S_OK;
}

// What the saved presentation holds becomes the cache again, so that the next save keeps it; the
// metafile picture saved beside an enhanced metafile alone is the control's, not the container's.
void COleControl::LoadPresentation(IStorage& storage) {
    CComPtr<IPersistStorage> pCacheStorage;
    if (FAILED(::CreateDataCache(nullptr, m_class.clsid, IID_IPersistStorage,
                                 reinterpret_cast<void**>(pCacheStorage.Put()))) ||
        FAILED(pCacheStorage->Load(&storage))) {
        return;
    }
    CComPtr<IOleCache> pCache;
    CComPtr<IEnumSTATDATA> pEntries;
    if (SUCCEEDED(pCacheStorage.As(pCache)) && pCache &&
        SUCCEEDED(pCache->EnumCache(pEntries.Put())) && pEntries) {
        std::vector<STATDATA> items;
        STATDATA item{};
        bool bEnhanced = false;
        while (pEntries->Next(1, &item, nullptr) == S_OK) {
            ::CoTaskMemFree(item.formatetc.ptd);
            item.formatetc.ptd = nullptr;
            if (item.pAdvSink != nullptr) {
                item.pAdvSink->Release();
                item.pAdvSink = nullptr;
            }
            bEnhanced = bEnhanced || item.formatetc.cfFormat == CF_ENHMETAFILE;
            items.push_back(item);
        }
        for (STATDATA& entry : items) {
            if (bEnhanced && entry.formatetc.cfFormat == CF_METAFILEPICT &&
                entry.advf == COMPANION_ADVF) {
                continue;
            }
            DWORD dwConnection = 0;
            Cache(&entry.formatetc, entry.advf, &dwConnection);
        }
    }
    pCacheStorage->HandsOffStorage();
}

HRESULT COleControl::LoadFromStream(IStream& stream) {
    CStreamPropExchange px(stream, true);
    DoPropExchange(px);
    if (SUCCEEDED(px.Result())) {
        m_bDirty = false;
    }
    return px.Result();
}

HRESULT COleControl::SaveToStream(IStream& stream, bool bClearDirty) {
    CStreamPropExchange px(stream, false);
    DoPropExchange(px);
    if (SUCCEEDED(px.Result()) && bClearDirty) {
        m_bDirty = false;
    }
    return px.Result();
}

// ---- IPersistStorage -----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE COleControl::InitNew(IStorage* pStg) {
    if (pStg == nullptr) {
        return E_POINTER;
    }
    if (m_storageState != StorageState::Uninitialized) {
        return CO_E_ALREADYINITIALIZED;
    }
    OnResetState();
    m_bDirty = false;
    m_pStorage = CComPtr<IStorage>(pStg);
    m_storageState = StorageState::Normal;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Load(IStorage* pStg) {
    if (pStg == nullptr) {
        return E_POINTER;
    }
    if (m_storageState != StorageState::Uninitialized) {
        return CO_E_ALREADYINITIALIZED;
    }
    CComPtr<IStream> pStream;
    HRESULT hr = pStg->OpenStream(CONTENTS_STREAM, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  pStream.Put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = LoadFromStream(*pStream.Get());
    if (FAILED(hr)) {
        return hr;
    }
    pStream.Reset();
    LoadPresentation(*pStg);
    m_pStorage = CComPtr<IStorage>(pStg);
    m_storageState = StorageState::Normal;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Save(IStorage* pStgSave, BOOL fSameAsLoad) {
    if (pStgSave == nullptr) {
        return E_POINTER;
    }
    // Without a storage of its own (handed off), only another one can be written.
    if (m_storageState == StorageState::HandsOff && fSameAsLoad) {
        return E_UNEXPECTED;
    }
    CComPtr<IStream> pStream;
    HRESULT hr = pStgSave->CreateStream(
        CONTENTS_STREAM, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, pStream.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // The dirty flag goes with SaveCompleted, once the container has the new state safe.
    hr = SaveToStream(*pStream.Get(), false);
    if (FAILED(hr)) {
        return hr;
    }
    pStream.Reset();
    // The storage says what it holds as ole32 writes it for an object: its class, and in
    // "\1CompObj" the class's user type and ProgID, with no clipboard format of its own.
    hr = ::WriteClassStg(pStgSave, m_class.clsid);
    if (SUCCEEDED(hr)) {
        const std::wstring userType = UserTypeName();
        hr = ::WriteFmtUserTypeStg(pStgSave, 0, const_cast<LPOLESTR>(userType.c_str()));
    }
    if (SUCCEEDED(hr)) {
        hr = SavePresentation(*pStgSave, fSameAsLoad != FALSE);
    }
    if (FAILED(hr)) {
        return hr;
    }
    m_bSavedSameAsLoad = fSameAsLoad != FALSE;
    if (m_storageState != StorageState::HandsOff) {
        m_storageState = StorageState::NoScribble;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SaveCompleted(IStorage* pStgNew) {
    // Only a Save or HandsOffStorage has something to complete: in Normal mode nothing was saved,
    // and the container's sinks must not hear of a save.
    if (m_storageState == StorageState::Uninitialized || m_storageState == StorageState::Normal) {
        return E_UNEXPECTED;
    }
    // Handed off, the object must be given a storage to go on with.
    if (m_storageState == StorageState::HandsOff && pStgNew == nullptr) {
        return E_INVALIDARG;
    }
    if (pStgNew != nullptr) {
        m_pStorage = CComPtr<IStorage>(pStgNew);
    }
    if (m_bSavedSameAsLoad || pStgNew != nullptr) {
        m_bDirty = false;
    }
    m_bSavedSameAsLoad = false;
    m_storageState = StorageState::Normal;
    if (m_pOleAdviseHolder) {
        m_pOleAdviseHolder->SendOnSave();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::HandsOffStorage() {
    if (m_storageState == StorageState::Uninitialized) {
        return E_UNEXPECTED;
    }
    m_pStorage.Reset();
    m_storageState = StorageState::HandsOff;
    return S_OK;
}

// ---- IPersistMemory ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE COleControl::Load(LPVOID pMem, ULONG cbSize) {
    if (pMem == nullptr) {
        return E_POINTER;
    }
    CComPtr<IStream> pStream;
    HRESULT hr = ::CreateStreamOnHGlobal(nullptr, TRUE, pStream.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ULONG nWritten = 0;
    hr = pStream->Write(pMem, cbSize, &nWritten);
    if (FAILED(hr)) {
        return hr;
    }
    const LARGE_INTEGER start{};
    pStream->Seek(start, STREAM_SEEK_SET, nullptr);
    return LoadFromStream(*pStream.Get());
}

HRESULT STDMETHODCALLTYPE COleControl::Save(LPVOID pMem, BOOL fClearDirty, ULONG cbSize) {
    if (pMem == nullptr) {
        return E_POINTER;
    }
    CSizePropExchange size;
    DoPropExchange(size);
    // The caller's block must take the whole state: a part of it would not load again.
    if (size.Size() > cbSize) {
        return STG_E_MEDIUMFULL;
    }
    CComPtr<IStream> pStream;
    HRESULT hr = ::CreateStreamOnHGlobal(nullptr, TRUE, pStream.Put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = SaveToStream(*pStream.Get(), fClearDirty != FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    HGLOBAL hGlobal = nullptr;
    hr = ::GetHGlobalFromStream(pStream.Get(), &hGlobal);
    if (FAILED(hr)) {
        return hr;
    }
    const void* pBytes = ::GlobalLock(hGlobal);
    if (pBytes == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(pMem, pBytes, static_cast<std::size_t>(size.Size()));
    ::GlobalUnlock(hGlobal);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetSizeMax(ULONG* pCbSize) {
    if (pCbSize == nullptr) {
        return E_POINTER;
    }
    CSizePropExchange px;
    DoPropExchange(px);
    *pCbSize = static_cast<ULONG>(px.Size());
    return S_OK;
}

// ---- IDataObject -----------------------------------------------------------------------------

HRESULT COleControl::RenderMetafile(STGMEDIUM& medium) {
    // Recorded in HIMETRIC units over the control's extent, as METAFILEPICT wants its size.
    const HDC hdcMeta = ::CreateMetaFileW(nullptr);
    if (hdcMeta == nullptr) {
        return E_OUTOFMEMORY;
    }
    ::SetWindowOrgEx(hdcMeta, 0, 0, nullptr);
    ::SetWindowExtEx(hdcMeta, m_sizeExtent.cx, m_sizeExtent.cy, nullptr);
    const RECT rcBounds{0, 0, m_sizeExtent.cx, m_sizeExtent.cy};
    OnDraw(hdcMeta, rcBounds, rcBounds);
    const HMETAFILE hMeta = ::CloseMetaFile(hdcMeta);
    if (hMeta == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HGLOBAL hPict = ::GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
    auto* pPict = static_cast<METAFILEPICT*>(hPict != nullptr ? ::GlobalLock(hPict) : nullptr);
    if (pPict == nullptr) {
        if (hPict != nullptr) {
            ::GlobalFree(hPict);
        }
        ::DeleteMetaFile(hMeta);
        return E_OUTOFMEMORY;
    }
    pPict->mm = MM_ANISOTROPIC;
    pPict->xExt = m_sizeExtent.cx;
    pPict->yExt = m_sizeExtent.cy;
    pPict->hMF = hMeta;
    ::GlobalUnlock(hPict);
    medium.tymed = TYMED_MFPICT;
    medium.hMetaFilePict = hPict;
    medium.pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT COleControl::RenderEnhMetafile(STGMEDIUM& medium) {
    // The frame is the extent (in 0.01 mm, which HIMETRIC is); the picture fills it in the
    // reference device's pixels, counted as the system counts the frame in them: by the
    // device's size in millimetres, which on a real screen is seldom what its dots per inch say.
    const RECT rcFrame{0, 0, m_sizeExtent.cx, m_sizeExtent.cy};
    const HDC hdcMeta = ::CreateEnhMetaFileW(nullptr, nullptr, &rcFrame, nullptr);
    if (hdcMeta == nullptr) {
        return E_OUTOFMEMORY;
    }
    const int nWidthMm = ::GetDeviceCaps(hdcMeta, HORZSIZE);
    const int nHeightMm = ::GetDeviceCaps(hdcMeta, VERTSIZE);
    const SIZEL sizePixels =
        nWidthMm > 0 && nHeightMm > 0
            ? SIZEL{::MulDiv(m_sizeExtent.cx, ::GetDeviceCaps(hdcMeta, HORZRES), nWidthMm * 100),
                    ::MulDiv(m_sizeExtent.cy, ::GetDeviceCaps(hdcMeta, VERTRES), nHeightMm * 100)}
            : HimetricToPixels(m_sizeExtent);
    const RECT rcBounds{0, 0, sizePixels.cx, sizePixels.cy};
    OnDraw(hdcMeta, rcBounds, rcBounds);
    const HENHMETAFILE hMeta = ::CloseEnhMetaFile(hdcMeta);
    if (hMeta == nullptr) {
        return E_OUTOFMEMORY;
    }
    medium.tymed = TYMED_ENHMF;
    medium.hEnhMetaFile = hMeta;
    medium.pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
    if (pformatetcIn == nullptr || pmedium == nullptr) {
        return E_POINTER;
    }
    std::memset(pmedium, 0, sizeof(*pmedium));
    DWORD dwTymed = TYMED_NULL;
    const HRESULT hr = CheckPictureFormat(*pformatetcIn, &dwTymed);
    if (FAILED(hr)) {
        return hr;
    }
    return dwTymed == TYMED_ENHMF ? RenderEnhMetafile(*pmedium) : RenderMetafile(*pmedium);
}

HRESULT STDMETHODCALLTYPE COleControl::GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) {
    if (pformatetc == nullptr || pmedium == nullptr) {
        return E_POINTER;
    }
    // Metafiles are handles the callee makes; there is no medium of the caller's to fill.
    const HRESULT hr = CheckPictureFormat(*pformatetc);
    return FAILED(hr) ? hr : DV_E_TYMED;
}

HRESULT STDMETHODCALLTYPE COleControl::QueryGetData(FORMATETC* pformatetc) {
    if (pformatetc == nullptr) {
        return E_POINTER;
    }
    return CheckPictureFormat(*pformatetc);
}

HRESULT STDMETHODCALLTYPE COleControl::GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                             FORMATETC* pformatetcOut) {
    if (pformatectIn == nullptr || pformatetcOut == nullptr) {
        return E_POINTER;
    }
    // The picture does not depend on the device: the format without one is the same data.
    *pformatetcOut = *pformatectIn;
    pformatetcOut->ptd = nullptr;
    return pformatectIn->ptd == nullptr ? DATA_S_SAMEFORMATETC : S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControl::EnumFormatEtc(DWORD dwDirection,
                                                     IEnumFORMATETC** ppenumFormatEtc) {
    if (ppenumFormatEtc == nullptr) {
        return E_POINTER;
    }
    *ppenumFormatEtc = nullptr;
    if (dwDirection != DATADIR_GET) {
        return E_NOTIMPL;
    }
    return CEnumFormatEtc::Create(
        std::vector<FORMATETC>(std::begin(PICTURE_FORMATS), std::end(PICTURE_FORMATS)), 0,
        ppenumFormatEtc);
}

HRESULT STDMETHODCALLTYPE COleControl::DAdvise(FORMATETC* pformatetc, DWORD advf,
                                               IAdviseSink* pAdvSink, DWORD* pdwConnection) {
    if (pdwConnection == nullptr) {
        return E_POINTER;
    }
    *pdwConnection = 0;
    if (pformatetc == nullptr || pAdvSink == nullptr) {
        return E_INVALIDARG;
    }
    // Any format, as a data advise holder allows: a sink that asks for all formats
    // (cfFormat 0) is common.
    if (pformatetc->cfFormat != 0) {
        const HRESULT hr = CheckPictureFormat(*pformatetc);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!m_pDataAdviseHolder) {
        const HRESULT hr = ::CreateDataAdviseHolder(m_pDataAdviseHolder.Put());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return m_pDataAdviseHolder->Advise(static_cast<IDataObject*>(this), pformatetc, advf, pAdvSink,
                                       pdwConnection);
}

HRESULT STDMETHODCALLTYPE COleControl::DUnadvise(DWORD dwConnection) {
    if (!m_pDataAdviseHolder) {
        return OLE_E_NOCONNECTION;
    }
    return m_pDataAdviseHolder->Unadvise(dwConnection);
}

HRESULT STDMETHODCALLTYPE COleControl::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise == nullptr) {
        return E_POINTER;
    }
    *ppenumAdvise = nullptr;
    if (!m_pDataAdviseHolder) {
        return CEnumStatData::Create({}, 0, ppenumAdvise);
    }
    return m_pDataAdviseHolder->EnumAdvise(ppenumAdvise);
}

// ---- IOleCache -------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE COleControl::Cache(FORMATETC* pformatetc, DWORD advf,
                                             DWORD* pdwConnection) {
    if (pformatetc == nullptr || pdwConnection == nullptr) {
        return E_INVALIDARG;
    }
    *pdwConnection = 0;
    if (pformatetc->dwAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (pformatetc->lindex != -1) {
        return DV_E_LINDEX;
    }
    FORMATETC format = *pformatetc;
    format.ptd = nullptr;
    // cfFormat 0 is "whatever draws the picture", OleCreate's request for OLERENDER_DRAW.
    const bool bServed = format.cfFormat == 0 || SUCCEEDED(CheckPictureFormat(format));
    const auto it = std::find_if(m_cache.begin(), m_cache.end(), [&format](const CacheEntry& e) {
        return e.format.cfFormat == format.cfFormat && e.format.tymed == format.tymed;
    });
    if (it != m_cache.end()) {
        *pdwConnection = it->dwConnection;
        return CACHE_S_SAMECACHE;
    }
    const DWORD dwConnection = m_dwNextCacheConnection++;
    m_cache.push_back({dwConnection, format, advf});
    *pdwConnection = dwConnection;
    // A format the control cannot draw is kept as asked, and said so.
    return bServed ? S_OK : CACHE_S_FORMATETC_NOTSUPPORTED;
}

HRESULT STDMETHODCALLTYPE COleControl::Uncache(DWORD dwConnection) {
    const auto it = std::find_if(
        m_cache.begin(), m_cache.end(),
        [dwConnection](const CacheEntry& e) { return e.dwConnection == dwConnection; });
    if (it == m_cache.end()) {
        return OLE_E_NOCONNECTION;
    }
    m_cache.erase(it);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::EnumCache(IEnumSTATDATA** ppenumSTATDATA) {
    if (ppenumSTATDATA == nullptr) {
        return E_POINTER;
    }
    std::vector<STATDATA> items;
    items.reserve(m_cache.size());
    for (const CacheEntry& entry : m_cache) {
        items.push_back({entry.format, entry.advf, nullptr, entry.dwConnection});
    }
    return CEnumStatData::Create(items, 0, ppenumSTATDATA);
}

HRESULT STDMETHODCALLTYPE COleControl::InitCache(IDataObject* pDataObject) {
    // Nothing is kept that another object's data could fill.
    return pDataObject == nullptr ? E_INVALIDARG : CACHE_E_NOCACHE_UPDATED;
}

// ---- IRunnableObject -------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE COleControl::GetRunningClass(LPCLSID lpClsid) {
    if (lpClsid == nullptr) {
        return E_INVALIDARG;
    }
    *lpClsid = m_class.clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::Run(LPBINDCTX) {
    return S_OK;
}

BOOL STDMETHODCALLTYPE COleControl::IsRunning() {
    return TRUE;
}

HRESULT STDMETHODCALLTYPE COleControl::LockRunning(BOOL, BOOL) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControl::SetContainedObject(BOOL) {
    return S_OK;
}

}  // namespace velmarik
