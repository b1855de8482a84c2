// document_host: a compound document with the control in it, as a document host keeps one. It
// saves a document where the control is installed, and opens and draws it where the control is
// not: the pictures saved with the objects are all that is left of the control there.
//
// Usage: document_host save FILE            (the control installed)
//        document_host draw FILE OCX_PATH   (the control gone; its file, read as data, gives the
//                                            bitmap that the pictures must show)
// Exit code: the number of failed checks.
#include <string>

#include "server/win32/com_ptr.h"
#include "tests/wine_com/check.h"
#include "tests/wine_com/com_test_support.h"
#include "tests/wine_com/expected_interface.h"
#include "tests/wine_host/form_container/picture.h"

using namespace velmarik;
using namespace velmarik::test;
namespace ex = velmarik::expected;

namespace {

constexpr DWORD STORAGE_MODE = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
// 32 x 30 pixels at 96 dots per inch: twice the bitmap's size.
constexpr SIZEL EXTENT{847, 794};

struct DocumentObject {
    const wchar_t* pszStorage;
    DWORD renderopt;
    CLIPFORMAT cfFormat;  // for OLERENDER_FORMAT
};

// What a document host asks for: a drawing, and an enhanced metafile.
constexpr DocumentObject OBJECTS[] = {
    {L"Object 1", OLERENDER_DRAW, 0},
    {L"Object 2", OLERENDER_FORMAT, CF_ENHMETAFILE},
};

void SaveDocument(const std::wstring& path) {
    check::CScope scope("save");
    CComPtr<IStorage> pRoot;
    CHECK_EQ(::StgCreateDocfile(path.c_str(), STGM_CREATE | STORAGE_MODE, 0, pRoot.Put()), S_OK);
    if (!pRoot) {
        return;
    }
    for (const DocumentObject& object : OBJECTS) {
        check::CScope objectScope(Narrow(object.pszStorage));
        CComPtr<IStorage> pStorage;
        CHECK_EQ(pRoot->CreateStorage(object.pszStorage, STGM_CREATE | STORAGE_MODE, 0, 0,
                                      pStorage.Put()),
                 S_OK);
        FORMATETC format{object.cfFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF};
        CComPtr<IOleObject> pObject;
        CHECK_EQ(::OleCreate(Guid(ex::CLSID_TEXT), IID_IOleObject, object.renderopt,
                             object.renderopt == OLERENDER_FORMAT ? &format : nullptr, nullptr,
                             pStorage.Get(), reinterpret_cast<void**>(pObject.Put())),
                 S_OK);
        if (!pObject) {
            continue;
        }
        SIZEL size = EXTENT;
        CHECK_EQ(pObject->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        CComPtr<IPersistStorage> pPersist;
        pObject->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(pPersist.Put()));
        CHECK_EQ(::OleSave(pPersist.Get(), pStorage.Get(), TRUE), S_OK);
        CHECK_EQ(pPersist->SaveCompleted(nullptr), S_OK);
        CHECK_EQ(pObject->Close(OLECLOSE_NOSAVE), S_OK);
        CHECK_EQ(pStorage->Commit(STGC_DEFAULT), S_OK);
    }
    CHECK_EQ(pRoot->Commit(STGC_DEFAULT), S_OK);
}

// The pixels in the middles of the cells that the bitmap's pixels cover in rcDevice.
int WrongPixels(const CPicture& target, const CPicture& bitmap, const RECT& rcDevice) {
    const int nWidth = rcDevice.right - rcDevice.left;
    const int nHeight = rcDevice.bottom - rcDevice.top;
    int nWrong = 0;
    for (int sy = 0; sy < bitmap.Height(); ++sy) {
        for (int sx = 0; sx < bitmap.Width(); ++sx) {
            const int x = rcDevice.left + (2 * sx + 1) * nWidth / (2 * bitmap.Width());
            const int y = rcDevice.top + (2 * sy + 1) * nHeight / (2 * bitmap.Height());
            if (target.At(x, y) != bitmap.At(sx, sy)) {
                ++nWrong;
            }
        }
    }
    return nWrong;
}

void DrawDocument(const std::wstring& path, const std::wstring& ocxPath) {
    check::CScope scope("draw without the control");
    CComPtr<IClassFactory> pFactory;
    CHECK_EQ(::CoGetClassObject(Guid(ex::CLSID_TEXT), CLSCTX_INPROC_SERVER, nullptr,
                                IID_IClassFactory, reinterpret_cast<void**>(pFactory.Put())),
             REGDB_E_CLASSNOTREG);
    const HMODULE hOcx = ::LoadLibraryExW(ocxPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const CPicture bitmap = CPicture::FromBitmapResource(hOcx, 1);
    CHECK_EQ(bitmap.Width(), 16);
    CComPtr<IStorage> pRoot;
    // Opened for writing, as a document host opens a document to work on (ole32's handler asks
    // for that), and never committed.
    CHECK_EQ(::StgOpenStorage(path.c_str(), nullptr, STORAGE_MODE, nullptr, 0, pRoot.Put()), S_OK);
    if (!pRoot || bitmap.Width() == 0) {
        return;
    }
    for (const DocumentObject& object : OBJECTS) {
        check::CScope objectScope(Narrow(object.pszStorage));
        CComPtr<IStorage> pStorage;
        CHECK_EQ(pRoot->OpenStorage(object.pszStorage, nullptr, STORAGE_MODE, nullptr, 0,
                                    pStorage.Put()),
                 S_OK);
        CComPtr<IOleObject> pObject;
        CHECK_EQ(::OleLoad(pStorage.Get(), IID_IOleObject, nullptr,
                           reinterpret_cast<void**>(pObject.Put())),
                 S_OK);
        if (!pObject) {
            continue;
        }
        CHECK(!::OleIsRunning(pObject.Get()));
        CTargetDC target(120, 80);
        const RECT rcBounds{10, 8, 58, 53};
        CHECK_EQ(::OleDraw(pObject.Get(), DVASPECT_CONTENT, target.Get(), &rcBounds), S_OK);
        CHECK_EQ(WrongPixels(target.Picture(), bitmap, rcBounds), 0);
        // What the document said of the object: its size and its user type.
        SIZEL size{};
        CComPtr<IViewObject2> pView;
        pObject->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(pView.Put()));
        if (pView) {
            CHECK_EQ(pView->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
            CHECK(size.cx == EXTENT.cx && size.cy == EXTENT.cy);
        }
        LPOLESTR pszUserType = nullptr;
        CLIPFORMAT cf = 0;
        CHECK_EQ(::ReadFmtUserTypeStg(pStorage.Get(), &cf, &pszUserType), S_OK);
        CHECK_EQ(std::wstring(pszUserType != nullptr ? pszUserType : L""),
                 std::wstring(L"Velmarik Control"));
        ::CoTaskMemFree(pszUserType);
    }
    if (hOcx != nullptr) {
        ::FreeLibrary(hOcx);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc >= 3 ? argv[1] : L"";
    if (!((mode == L"save" && argc == 3) || (mode == L"draw" && argc == 4))) {
        std::printf("usage: document_host save FILE | document_host draw FILE OCX_PATH\n");
        return 2;
    }
    if (FAILED(::OleInitialize(nullptr))) {
        std::printf("OleInitialize failed\n");
        return 2;
    }
    if (mode == L"save") {
        SaveDocument(argv[2]);
    } else {
        DrawDocument(argv[2], argv[3]);
    }
    ::OleUninitialize();
    return check::Finish(mode == L"save" ? "document_host save" : "document_host draw");
}
