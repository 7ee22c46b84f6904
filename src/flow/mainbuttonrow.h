#pragma once

#include "flow/catalogue.h"
#include "flow/checkout.h"
#include "flow/delivery.h"
#include "flow/orderlookups.h"
#include "flow/pageviews.h"

// The selection page's row of controls as the parts make it: what the main button does for the
// version selected and the number typed, what it says, and whether the list and fields take input.
class MainButtonRow
{
public:
    // What a click on the main button does, in the order the conditions are tried.
    enum class Action { Busy, OrderPending, NotReady, OpenLocalArchive, DownloadTakenUp, PaidOrderOfYear, Checking, Buy };

    MainButtonRow(const Catalogue &catalogue, const OrderLookups &lookups, const Checkout &checkout,
                  const Delivery &delivery);

    // The action; for PaidOrderOfYear the number's order of that version goes to `paidOrder`.
    Action action(const ApiClient::PaidOrderInfo **paidOrder = nullptr) const;
    MainButtonView button() const;
    bool fieldsEnabled() const;
    bool versionListEnabled() const;

private:
    // The order taken up is of the version selected (an order without a name cannot be told apart).
    bool takenUpMatchesSelection() const;

    const Catalogue &m_catalogue;
    const OrderLookups &m_lookups;
    const Checkout &m_checkout;
    const Delivery &m_delivery;
};
