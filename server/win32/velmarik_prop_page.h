// CVelmarikPropPage: the control's one property page, dialog 200 with its "Information for In/Out"
// list, which the page binds and nothing fills.
#pragma once

#include "server/win32/property_page.h"

namespace velmarik {

// The apartment thread that created it.
class CVelmarikPropPage final : public COlePropertyPage {
  public:
    // For the page's class factory.
    static HRESULT Create(REFIID riid, void** ppv);

    const CListBox& InOutList() const { return m_listInOut; }

  private:
    CVelmarikPropPage();
    ~CVelmarikPropPage() override = default;

    void DoDataExchange(CDataExchange& dx) override;

    CListBox m_listInOut;
};

}  // namespace velmarik
