/*
 * Copies the state of the catalogue, order lookups, checkout and delivery into plain structs, one
 * per page, so that a page can be drawn from its struct alone. The four parts are held by const
 * reference and must outlive this object. The main button and the two enabled flags come from
 * m_row, which reads the same four parts and so agrees with the rest of the view. Nothing is
 * cached: a view is a snapshot and has to be built again after a change.
 */
#include "flowviews.h"

FlowViews::FlowViews(const Catalogue &catalogue, const OrderLookups &lookups, const Checkout &checkout,
                     const Delivery &delivery)
    : m_catalogue(catalogue),
      m_lookups(lookups),
      m_checkout(checkout),
      m_delivery(delivery),
      m_row(catalogue, lookups, checkout, delivery)
{
}

QString FlowViews::cardLinkText() const
{
    // The link names what its order's file allows, as the main button does for the selected version.
    const ApiClient::PaidOrderInfo &order = m_lookups.cardOrder();
    // An archive found in the save folder wins over both download texts, since the file needs no
    // transfer then.
    const QString caption = m_delivery.archiveInSaveFolder(order.file).isEmpty()
                                ? m_delivery.resumeOr(order.url, order.file, QStringLiteral("重新下载"))
                                : QStringLiteral("打开文件");
    return caption + QStringLiteral(" ›");
}

SelectionView FlowViews::selection() const
{
    SelectionView view;
    view.banner = m_catalogue.banner();
    view.products = m_catalogue.products();
    view.listRevision = m_catalogue.listRevision();
    view.recommendedIndex = m_catalogue.recommendedIndex();
    view.selectedIndex = m_catalogue.selectedIndex();
    view.currentProduct = m_catalogue.current();
    view.requirementNotice = m_catalogue.requirementNotice();
    view.versionListEnabled = m_row.versionListEnabled();
    view.fieldsEnabled = m_row.fieldsEnabled();
    view.mainButton = m_row.button();
    view.card.visible = m_lookups.cardVisible();
    // The texts only for a card shown: its link asks the disk what the order's file allows.
    if (view.card.visible) {
        view.card.text = m_lookups.cardText();
        view.card.linkText = cardLinkText();
    }
    return view;
}

PaymentView FlowViews::payment() const
{
    PaymentView view;
    view.payment = m_checkout.shown();
    view.status = m_checkout.status();
    view.regenerateVisible = m_checkout.regenerateVisible();
    view.regenerateEnabled = m_checkout.regenerateEnabled();
    view.polling = m_checkout.polling();
    return view;
}

PaidView FlowViews::paid() const
{
    PaidView view;
    view.orderSn = m_delivery.paidOrderSn();
    view.productName = m_delivery.paidProductName();
    view.downloadCaption = m_delivery.downloadButtonCaption();
    // The same test makes the main button Busy, so neither page offers a download while a transfer
    // runs.
    view.downloadEnabled = !m_delivery.transfer().running();
    return view;
}
