#include "purchaseflow.h"


namespace {

FlowBox information(const QString &text, bool focusPhone = false)
{
    return {FlowBox::Kind::Information, QStringLiteral("提示"), text, focusPhone};
}

FlowBox ordersFailedBox()
{
    return information(QStringLiteral("获取订单失败，请检查网络后重试。"));
}

FlowBox noDownloadAddressBox()
{
    return information(QStringLiteral("该订单未配置下载地址，请点击侧栏「在线客服」处理。"));
}

} // namespace

PurchaseFlow::PurchaseFlow(std::optional<MachineFacts> machine)
    : m_catalogue(std::move(machine))
{
}

// ---- Start and the product list ----

FlowEffects PurchaseFlow::started()
{
    FlowEffects effects;
    effects << m_service.started(m_requests);
    m_catalogue.suppressWarning();
    effects << loadProducts();
    return effects;
}

FlowEffects PurchaseFlow::loadProducts()
{
    FlowEffects effects;
    Pending pending;
    pending.purpose = Purpose::Products;
    const FlowRequest request = m_requests.send(FlowRequest::Kind::Products, pending);
    m_catalogue.loading(request.token);
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::retryProductsClicked()
{
    // One list at a time: a second one would reset the selection under an order being made.
    if (m_catalogue.loadingToken())
        return {};
    return loadProducts();
}

FlowEffects PurchaseFlow::productsAnswered(int token, const QVector<ApiClient::ProductItem> &items, bool ok)
{
    FlowEffects effects;
    if (!m_requests.take(token) || token != m_catalogue.loadingToken())
        return effects;
    Catalogue::Kept kept;
    kept.selection = m_checkout.orderToken() || m_delivery.transfer().running();
    if (m_delivery.takenUp())
        kept.takenUpName = m_delivery.takenUpName();
    if (!m_catalogue.answered(items, ok, kept, effects))
        return effects;
    // A lookup that failed while the backend was away is made now.
    effects << lookUpReturningCustomer();
    return effects;
}

FlowEffects PurchaseFlow::productSelected(int index)
{
    FlowEffects effects;
    if (index < 0 || index >= m_catalogue.products().size() || index == m_catalogue.selectedIndex())
        return effects;
    select(index);
    if (const std::optional<FlowBox> warning = m_catalogue.incompatibilityBox(m_catalogue.current())) {
        effects << Effect::ShowBox {*warning};
        select(m_catalogue.fallbackIndex());
    }
    return effects;
}

void PurchaseFlow::select(int index)
{
    // Another version: the download data taken up for the one before does not carry over.
    if (m_catalogue.products().at(index).id != m_catalogue.current().id)
        m_delivery.forget();
    m_catalogue.select(index);
}

FlowEffects PurchaseFlow::savePathChosen(const QString &path)
{
    m_delivery.setSavePath(path);
    FlowEffects effects;
    effects << Effect::RememberSaveFolder {path.trimmed()};
    return effects;
}

// ---- The phone number and what it owns ----

FlowEffects PurchaseFlow::ordersAnswered(int token, const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    const std::optional<Pending> answered = m_requests.take(token);
    if (!answered)
        return {};
    const Pending pending = *answered;
    // Every list of a number tells what it owned when its request left, whatever it was asked for.
    if (ok)
        m_lookups.learn(pending.phone, pending.sentAt, items);
    const QVector<ApiClient::PaidOrderInfo> kept = filterProductOrders(items);

    FlowEffects effects;
    switch (pending.purpose) {
    case Purpose::SilentLookup:
    case Purpose::OrderLookup:
        effects << lookupAnswered(token, pending, kept, ok);
        break;
    case Purpose::Card:
        effects << cardAnswered(token, pending, items, ok);
        break;
    case Purpose::MyOrders:
        effects << m_lookups.dialogAnswered(token, pending.phone, kept, ok);
        break;
    case Purpose::DownloadData:
        effects << downloadDataAnswered(pending, items, ok);
        break;
    default:
        break;
    }
    // A list of the number in the field that was asked before it may have paid stands in for no
    // fresh one: the number is asked for again, and the button waits for that answer.
    if (ok && pending.phone == m_lookups.phone() && m_lookups.knowledge().isStale(pending.phone))
        effects << lookUpReturningCustomer();
    return effects;
}

FlowEffects PurchaseFlow::lookupAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &kept,
                                         bool ok)
{
    FlowEffects effects;
    const bool beforeOrder = pending.purpose == Purpose::OrderLookup;
    if (!beforeOrder)
        m_lookups.lookupAnswered(pending.phone);
    // After any failed lookup, given up or not, what was known of the number no longer proves what
    // it lacks: it is asked for again before it orders.
    if (!ok)
        mayOwnMore(pending.phone);
    if (beforeOrder) {
        if (token != m_checkout.orderToken())
            return effects;
        m_checkout.abandonOrder();
    }
    if (!ok) {
        if (beforeOrder)
            effects << Effect::ShowBox {information(QStringLiteral("无法确认购买记录，请检查网络后点击重试。"))};
        return effects;
    }
    // The orders of a number no longer in the field say nothing about the one that is.
    if (!beforeOrder && pending.phone != m_lookups.phone())
        return effects;
    if (!kept.isEmpty())
        m_lookups.showOnCard(pending.phone, kept.first());
    if (!beforeOrder)
        return effects;
    // Bought before: the main button now offers that order instead of a second purchase.
    if (ownedOrder(pending.product, pending.phone))
        showOwnedOnSelection();
    else if (m_lookups.knowledge().isCurrent(pending.phone))
        effects << m_checkout.requestOrder(m_requests, pending.product, pending.phone);
    return effects;
}

FlowEffects PurchaseFlow::cardAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items,
                                       bool ok)
{
    FlowEffects effects;
    // Only the latest click's answer, for the number in the field and the page it was clicked on,
    // and only while nothing else has been started since.
    if (token != m_lookups.cardToken() || pending.pageVisit != m_requests.pageVisit() || pending.phone != m_lookups.phone())
        return effects;
    m_lookups.cardAsked(0);
    if (orderBusy() || m_delivery.transfer().running() || m_checkout.lastOrderActionAt() > pending.sentAt)
        return effects;
    if (!ok || items.isEmpty()) {
        effects << Effect::ShowBox {ordersFailedBox()};
        return effects;
    }
    const QVector<ApiClient::PaidOrderInfo> kept = filterProductOrders(items);
    if (kept.isEmpty()) {
        effects << Effect::ShowBox {information(QStringLiteral("该手机号暂无已支付订单。"))};
        return effects;
    }
    m_lookups.showOnCard(pending.phone, kept.first());
    effects << adoptPaidOrder(m_lookups.cardOrder());
    return effects;
}

FlowEffects PurchaseFlow::downloadDataAnswered(const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items,
                                               bool ok)
{
    FlowEffects effects;
    const int id = pending.paymentId;
    ApiClient::PaidOrderInfo order;
    switch (m_checkout.dataAnswered(id, pending.retriesLeft, items, ok, order)) {
    case Checkout::DataAnswer::Ignored:
        break;
    case Checkout::DataAnswer::Found: {
        const Payment payment = m_checkout.book().payment(id);
        effects << confirmPaid(payment, order);
        break;
    }
    case Checkout::DataAnswer::GivenUp:
        // The payment page says so while it shows the code; anywhere else a box does.
        if (m_page != Page::Payment || m_checkout.shown().id != id)
            effects << Effect::ShowBox {information(Checkout::downloadDataFailedText())};
        if (!ok || items.isEmpty())
            effects << Effect::Log {QStringLiteral("orders 接口失败（取下载信息）")};
        break;
    case Checkout::DataAnswer::AskAgain:
        effects << Effect::RetryDownloadDataLater {id};
        break;
    }
    return effects;
}

// ---- The main button and the order ----

bool PurchaseFlow::orderBusy() const
{
    return m_checkout.orderToken() != 0 || m_checkout.book().anyConfirming() || m_page == Page::Payment;
}

FlowEffects PurchaseFlow::phoneReturnPressed()
{
    if (!mainButton().enabled)
        return {};
    return mainButtonClicked();
}

FlowEffects PurchaseFlow::mainButtonClicked()
{
    FlowEffects effects;
    if (m_catalogue.loadingToken())
        return effects;
    const ApiClient::PaidOrderInfo *owned = nullptr;
    switch (row().action(&owned)) {
    case MainButtonRow::Action::Busy:
    case MainButtonRow::Action::OrderPending:
        return effects;
    case MainButtonRow::Action::NotReady:
        effects << Effect::ShowBox {information(QStringLiteral("请先选择一个 Tessara 版本。"))};
        return effects;
    case MainButtonRow::Action::OpenLocalArchive:
        effects << Effect::Log {QStringLiteral("本地已有完整文件，无需重复下载。")};
        effects << m_delivery.openDownloadedArchive();
        return effects;
    case MainButtonRow::Action::DownloadTakenUp:
        return m_delivery.startDownload();
    case MainButtonRow::Action::PaidOrderOfYear: {
        const ApiClient::PaidOrderInfo order = *owned;
        if (order.url.isEmpty()) {
            effects << Effect::ShowBox {noDownloadAddressBox()};
            return effects;
        }
        // The page stays the selection page; the progress shows in its own panel.
        takeUpOrder(order);
        if (m_delivery.localArchivePath().isEmpty())
            return m_delivery.startDownload();
        effects << Effect::Log {QStringLiteral("本地已有完整文件，直接打开（老顾客）")};
        effects << m_delivery.openDownloadedArchive();
        return effects;
    }
    case MainButtonRow::Action::Checking: // the click looks the number up once more anyway
    case MainButtonRow::Action::Buy:
        break;
    }
    if (m_delivery.savePath().isEmpty()) {
        effects << Effect::ShowBox {information(QStringLiteral("请选择保存位置。"))};
        return effects;
    }
    if (const std::optional<FlowBox> box = m_lookups.phoneFieldBox(QStringLiteral("请输入您的手机号"))) {
        effects << Effect::ShowBox {*box};
        return effects;
    }
    m_checkout.setOrderPhone(m_lookups.phone());
    effects << Effect::RememberPhone {m_checkout.orderPhone()};
    effects << orderAfterLookup(m_catalogue.current(), m_checkout.orderPhone());
    return effects;
}

void PurchaseFlow::showOwnedOnSelection()
{
    // Bought already: the selection page's main button offers that order instead of a purchase.
    m_checkout.showOwnedInstead();
    leaveAwaitedPayment();
    showPage(Page::Selection);
}

FlowEffects PurchaseFlow::orderAfterLookup(const ProductEntry &product, const QString &phone)
{
    if (ownedOrder(product, phone)) {
        showOwnedOnSelection();
        return {};
    }
    // A code shown for this number in this run may have been paid at any moment up to now: only a
    // list asked for after this click tells. Otherwise a current list does.
    if (m_lookups.knowledge().isCurrent(phone) && !m_checkout.book().shownFor(phone))
        return m_checkout.requestOrder(m_requests, product, phone);
    FlowEffects effects;
    const FlowRequest request = m_requests.askOrders(Purpose::OrderLookup, phone, product);
    m_checkout.orderAsked(request.token);
    m_checkout.orderActionAt(request.token);
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::orderCreated(int token, const QVector<ApiClient::CreateOrderItem> &items, bool ok)
{
    FlowEffects effects;
    const std::optional<Pending> answered = m_requests.take(token);
    if (!answered)
        return effects;
    // A request given up meanwhile (the user went back, or another order was taken up) shows nothing.
    if (token != m_checkout.orderToken())
        return effects;
    const std::optional<Payment> payment = m_checkout.created(items, ok, answered->phone, answered->product, effects);
    if (!payment)
        return effects;
    // From now on the number may own this version: what was known of it before no longer proves otherwise.
    mayOwnMore(payment->phone);
    showPage(Page::Payment);
    return effects;
}

FlowEffects PurchaseFlow::paymentChecked(int token, bool paid, bool networkError)
{
    if (!m_requests.take(token))
        return {};
    return m_checkout.paymentChecked(m_requests, m_lookups, token, paid, networkError);
}

FlowEffects PurchaseFlow::confirmPaid(const Payment &payment, const ApiClient::PaidOrderInfo &order)
{
    m_checkout.confirmed(payment.id);
    // The order's own product decides: the version asked for only tells apart two of its year
    // (the Pro and the plain one), never one the backend made the order for instead.
    const int productId = orderIsFor(order.name, payment.product) ? payment.product.id : 0;
    // The running transfer ends in its own order's data; the paid one is taken up right after it.
    if (m_delivery.transfer().running()) {
        m_delivery.transfer().owePaidPage({order, productId});
        return {};
    }
    takeUpOrder(order, productId);
    showPaidPage(order);
    return {};
}

void PurchaseFlow::leaveAwaitedPayment()
{
    // Its code may be paid from now on, unseen: what was known of the number no longer proves what
    // it lacks. It is still checked, more slowly.
    if (const int awaited = m_checkout.book().awaited())
        mayOwnMore(m_checkout.book().payment(awaited).phone);
    m_checkout.leaveAwaited();
}

FlowEffects PurchaseFlow::backClicked()
{
    // A paid page left while another is owed from the transfer before leads to that one.
    if (m_page == Page::Paid && !m_delivery.transfer().running() && m_delivery.transfer().owesPaidPage())
        return takeUpPaidAfterTransfer();
    // The order on its way is given up with the page; a code shown is still checked.
    leaveAwaitedPayment();
    m_checkout.abandonOrder();
    showPage(Page::Selection);
    // What was known of the number went stale: asked for at once, and the button waits for it.
    return lookUpReturningCustomer();
}

FlowEffects PurchaseFlow::regenerateClicked()
{
    // One new order at a time, for the product of the expired one.
    const Payment shown = m_checkout.shown();
    if (m_checkout.orderToken() || !shown.id)
        return {};
    leaveAwaitedPayment();
    return orderAfterLookup(shown.product, shown.phone);
}

// ---- Taking up a paid order, download and extraction ----

FlowEffects PurchaseFlow::adoptPaidOrder(const ApiClient::PaidOrderInfo &order)
{
    FlowEffects effects;
    if (const std::optional<FlowBox> refused = m_delivery.refusalWhileBusy()) {
        effects << Effect::ShowBox {*refused};
        return effects;
    }
    if (order.url.isEmpty()) {
        effects << Effect::ShowBox {noDownloadAddressBox()};
        return effects;
    }
    takeUpOrder(order);
    showPaidPage(order);
    return effects;
}

void PurchaseFlow::takeUpOrder(const ApiClient::PaidOrderInfo &order, int productId)
{
    // From here on the paid page is about this order; an order still being created is given up,
    // a card clicked before finds another order taken up, and a code still awaited goes on being checked.
    m_checkout.abandonOrder();
    m_checkout.orderActionAt(m_requests.clock().tick());
    // The list shows the version whose archive the buttons now offer.
    const int index = m_catalogue.versionIndexOf(order, productId);
    if (index >= 0)
        m_catalogue.select(index);
    m_delivery.takeUp(order);
}

void PurchaseFlow::showPage(Page page)
{
    m_requests.pageShown();
    m_page = page;
}

void PurchaseFlow::showPaidPage(const ApiClient::PaidOrderInfo &order)
{
    m_delivery.showOnPaidPage(order, m_catalogue.current().name);
    showPage(Page::Paid);
}

FlowEffects PurchaseFlow::takeUpPaidAfterTransfer()
{
    const std::optional<TransferState::OwedPaidPage> owed = m_delivery.transfer().takeOwedPaidPage();
    if (!owed)
        return {};
    takeUpOrder(owed->order, owed->productId);
    showPaidPage(owed->order);
    return {};
}

FlowEffects PurchaseFlow::downloadFinished(bool success, const QString &reason, const QString &filePath)
{
    FlowEffects effects;
    if (m_delivery.transfer().kind() != Transfer::Download)
        return effects;
    effects << m_delivery.downloadFinished(success, reason, filePath);
    effects << takeUpPaidAfterTransfer();
    return effects;
}

FlowEffects PurchaseFlow::extractionFinished(bool success, const QString &reason)
{
    FlowEffects effects;
    if (m_delivery.transfer().kind() != Transfer::Extraction)
        return effects;
    effects << m_delivery.extractionFinished(success, reason);
    effects << takeUpPaidAfterTransfer();
    return effects;
}

// ---- My orders, the card and customer service ----

FlowEffects PurchaseFlow::returningCardClicked()
{
    FlowEffects effects;
    if (const std::optional<FlowBox> refused = m_delivery.refusalWhileBusy()) {
        effects << Effect::ShowBox {*refused};
        return effects;
    }
    const QString phone = m_lookups.phone();
    // Another number in the field than the order was made with: ask the backend for that one.
    if (!phone.isEmpty() && phone != m_checkout.orderPhone() && !m_lookups.cardOrder().orderSn.isEmpty())
        return m_lookups.askForCard(m_requests);
    if (m_lookups.cardOrderKnown())
        effects << adoptPaidOrder(m_lookups.cardOrder());
    return effects;
}

QString PurchaseFlow::dialogOrderAction(int index) const
{
    const QVector<ApiClient::PaidOrderInfo> &orders = m_lookups.dialogOrders();
    return index >= 0 && index < orders.size() ? m_delivery.actionFor(orders.at(index)) : QString();
}

FlowEffects PurchaseFlow::dialogOrderChosen(int index)
{
    FlowEffects effects;
    if (index < 0 || index >= m_lookups.dialogOrders().size())
        return effects;
    const ApiClient::PaidOrderInfo order = m_lookups.dialogOrders().at(index);
    // Refused during a transfer with the dialog left open, so the user can pick again afterwards.
    if (const std::optional<FlowBox> refused = m_delivery.refusalWhileBusy()) {
        effects << Effect::ShowBox {*refused};
        return effects;
    }
    effects << Effect::CloseOrderDialog {};
    const FlowEffects adopted = adoptPaidOrder(order);
    effects << adopted;
    if (adopted.has<Effect::ShowBox>())
        return effects;
    const QString path = m_delivery.localArchivePath();
    if (!path.isEmpty()) {
        effects << Effect::Log {QStringLiteral("本地已有完整文件，直接打开：") + path};
        effects << m_delivery.openDownloadedArchive();
        return effects;
    }
    // Chosen in the dialog: the download starts at once, without the reminder.
    effects << m_delivery.startDownload();
    return effects;
}
