#pragma once

#include "flow/catalogue.h"
#include "flow/checkout.h"
#include "flow/delivery.h"
#include "flow/mainbuttonrow.h"
#include "flow/orderlookups.h"
#include "flow/pageviews.h"

// Each page's view, read from the parts after every event.
class FlowViews
{
public:
    FlowViews(const Catalogue &catalogue, const OrderLookups &lookups, const Checkout &checkout,
              const Delivery &delivery);

    SelectionView selection() const;
    PaymentView payment() const;
    PaidView paid() const;
    // What the paid page that the card leads to offers for its order: "打开文件 ›", "继续下载（N%） ›" or "重新下载 ›".
    QString cardLinkText() const;

private:
    const Catalogue &m_catalogue;
    const OrderLookups &m_lookups;
    const Checkout &m_checkout;
    const Delivery &m_delivery;
    MainButtonRow m_row;
};
