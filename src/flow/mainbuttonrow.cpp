/*
 * Chooses what the selection page's main button does and derives its caption, price and enabled
 * state from that one choice. action() tries the conditions in a fixed order, from a running
 * transfer down to a plain purchase, and the first that holds decides. button() asks it for
 * display and PurchaseFlow asks it again on a click, so both follow the same rules. No result is
 * stored; the order of the tests is the rule to keep.
 */
#include "mainbuttonrow.h"

#include "api/price.h"

MainButtonRow::MainButtonRow(const Catalogue &catalogue, const OrderLookups &lookups, const Checkout &checkout,
                             const Delivery &delivery)
    : m_catalogue(catalogue),
      m_lookups(lookups),
      m_checkout(checkout),
      m_delivery(delivery)
{
}

bool MainButtonRow::takenUpMatchesSelection() const
{
    // A match alone offers nothing: action() still needs an archive path or a download address.
    return m_delivery.takenUpName().isEmpty() || orderIsFor(m_delivery.takenUpName(), m_catalogue.current());
}

MainButtonRow::Action MainButtonRow::action(const ApiClient::PaidOrderInfo **paidOrder) const
{
    if (m_delivery.transfer().running())
        return Action::Busy;
    if (m_checkout.orderToken())
        return Action::OrderPending;
    const ProductEntry &current = m_catalogue.current();
    if (!m_catalogue.loaded() || current.name.isEmpty())
        return Action::NotReady;
    if (takenUpMatchesSelection()) {
        if (!m_delivery.localArchivePath().isEmpty())
            return Action::OpenLocalArchive;
        // Without an address there is nothing to fetch, so the choice falls through to the
        // number's known orders.
        if ((!m_delivery.downloadedFilePath().isEmpty() || m_delivery.takenUp()) && !m_delivery.downloadUrl().isEmpty())
            return Action::DownloadTakenUp;
    }
    const QString phone = m_lookups.phone();
    // Asked before staleness, because even an old list proves the orders it holds; the other way
    // round, an owned order would hide behind Checking.
    if (const ApiClient::PaidOrderInfo *order = m_lookups.knowledge().ownedOrder(current, phone)) {
        // This points into the list kept by OrderKnowledge: copy the order before a newer list of
        // the number is learned.
        if (paidOrder)
            *paidOrder = order;
        return Action::PaidOrderOfYear;
    }
    // What was known went stale and a fresh answer is to come: no offer to buy until it has.
    if (m_lookups.freshAnswerAwaited(phone))
        return Action::Checking;
    return Action::Buy;
}

MainButtonView MainButtonRow::button() const
{
    const ApiClient::PaidOrderInfo *order = nullptr;
    // `order` is set whenever PaidOrderOfYear is returned, so that case below may dereference it.
    const Action chosen = action(&order);
    MainButtonView button;
    // This caption stays for NotReady, Checking and Buy, whose cases set none.
    button.caption = QStringLiteral("立 即 激 活");
    switch (chosen) {
    case Action::Busy:
        button.caption = m_delivery.downloadButtonCaption();
        break;
    case Action::OrderPending:
        button.caption = QStringLiteral("正在创建订单...");
        button.waiting = true;
        break;
    case Action::NotReady:
        break;
    case Action::OpenLocalArchive:
        button.caption = m_delivery.localArchiveDamaged() ? QStringLiteral("重 新 下 载") : QStringLiteral("打 开 文 件");
        break;
    case Action::DownloadTakenUp:
        button.caption = m_delivery.resumeOr(m_delivery.downloadUrl(), m_delivery.downloadFileName(),
                                             QStringLiteral("重 新 下 载"));
        break;
    case Action::PaidOrderOfYear:
        button.caption = m_delivery.archiveInSaveFolder(order->file).isEmpty()
                             ? m_delivery.resumeOr(order->url, order->file, QStringLiteral("重 新 下 载"))
                             : QStringLiteral("打 开 文 件");
        break;
    case Action::Checking:
        // No price while it may be owned; still enabled, so that the focus stays on it.
        button.waiting = true;
        break;
    case Action::Buy:
        button.price = priceText(m_catalogue.current().price);
        break;
    }
    button.enabled = chosen != Action::Busy && chosen != Action::OrderPending && chosen != Action::NotReady
                     && m_catalogue.loadingToken() == 0;
    return button;
}

bool MainButtonRow::fieldsEnabled() const
{
    return !m_delivery.transfer().running() && m_checkout.orderToken() == 0;
}

bool MainButtonRow::versionListEnabled() const
{
    // Stricter than the fields: while a product list loads, they still take input, but the version
    // cannot be switched.
    return fieldsEnabled() && m_catalogue.loaded() && m_catalogue.loadingToken() == 0;
}
