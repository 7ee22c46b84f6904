#include "flowrun.h"

#include "compat/versionrequirement.h"

namespace {

const QString kPhoneA = QStringLiteral("13800000001"); // owns Tessara 2024 and Tessara 2027
const QString kPhoneB = QStringLiteral("13900000002"); // owns nothing at the start
const QString kBusyRefusal = QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。");
const QString kCreating = QStringLiteral("正在创建订单...");

QString phoneOf(const QString &name)
{
    if (name == QLatin1String("A"))
        return kPhoneA;
    if (name == QLatin1String("B"))
        return kPhoneB;
    if (name == QLatin1String("bad"))
        return QStringLiteral("1380000");
    return QString();
}

int yearOf(const QString &name)
{
    return versionYearOf(name);
}

} // namespace

FlowRun::FlowRun()
    : m_flow(MachineFacts {22631, 16, true})
{
    const int ids[] = {20, 22, 24, 26, 27};
    for (int id : ids)
        m_products.append({id, QStringLiteral("Tessara %1").arg(2000 + id), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    m_store.append({QStringLiteral("SN-A24"), kPhoneA, 24, QStringLiteral("Tessara 2024"), true, QStringLiteral("2024-01-01")});
    m_store.append({QStringLiteral("SN-A27"), kPhoneA, 27, QStringLiteral("Tessara 2027"), true, QStringLiteral("2024-01-02")});
    m_flow.savePathChanged(QStringLiteral("/nonexistent/save"));
    take(m_flow.started(), Tag::Products, false, false);
}

int FlowRun::indexOf(Tag first, Tag second, int n) const
{
    // The n-th request on its way among those of the two tags, oldest first.
    for (int i = 0; i < m_sent.size(); ++i) {
        const Tag tag = m_sent.at(i).tag;
        if ((tag == first || tag == second) && n-- == 0)
            return i;
    }
    return -1;
}

QStringList FlowRun::possibleSteps() const
{
    QStringList steps;
    steps << QStringLiteral("lookup due");
    if (m_closed)
        return steps;
    const PurchaseFlow::Page page = m_flow.page();
    const bool selection = page == PurchaseFlow::Page::Selection;
    if (indexOf(Tag::Products, Tag::Products, 0) >= 0)
        steps << QStringLiteral("list ok") << QStringLiteral("list fail") << QStringLiteral("list empty");
    if (selection && m_flow.bannerVisible())
        steps << QStringLiteral("retry");
    if (selection && m_flow.versionListEnabled()) {
        for (int i = 0; i < m_flow.products().size(); ++i) {
            if (i != m_flow.selectedIndex())
                steps << QStringLiteral("select %1").arg(i);
        }
    }
    if (selection && m_flow.fieldsEnabled())
        steps << QStringLiteral("type A") << QStringLiteral("type B") << QStringLiteral("type bad");
    if (selection && m_flow.mainButton().enabled)
        steps << QStringLiteral("click");
    if (selection && m_flow.returningCardVisible())
        steps << QStringLiteral("card");
    int orders = 0;
    int creates = 0;
    int checks = 0;
    for (const Sent &sent : m_sent) {
        if (sent.request.kind == FlowRequest::Kind::Orders)
            ++orders;
        else if (sent.request.kind == FlowRequest::Kind::CreateOrder)
            ++creates;
        else if (sent.request.kind == FlowRequest::Kind::CheckPayment)
            ++checks;
    }
    for (int n = 0; n < qMin(orders, 3); ++n)
        steps << QStringLiteral("answer orders %1 ok").arg(n) << QStringLiteral("answer orders %1 fail").arg(n);
    for (int n = 0; n < qMin(creates, 2); ++n)
        steps << QStringLiteral("answer create %1 ok").arg(n) << QStringLiteral("answer create %1 fail").arg(n)
              << QStringLiteral("answer create %1 empty").arg(n);
    for (int n = 0; n < qMin(checks, 2); ++n)
        steps << QStringLiteral("answer check %1").arg(n) << QStringLiteral("answer check %1 error").arg(n);
    if (m_flow.polling())
        steps << QStringLiteral("tick");
    if (page == PurchaseFlow::Page::Payment) {
        // Only a code still waited on can be paid; an expired one cannot.
        if (m_flow.polling())
            steps << QStringLiteral("pay");
        steps << QStringLiteral("back");
        if (m_flow.polling() && !m_flow.checkInFlight())
            steps << QStringLiteral("expire");
        if (m_flow.regenerateVisible() && m_flow.regenerateEnabled())
            steps << QStringLiteral("regenerate");
    }
    if (page == PurchaseFlow::Page::Paid) {
        steps << QStringLiteral("back");
        if (m_flow.downloadButtonEnabled())
            steps << QStringLiteral("download");
    }
    if (m_reminderToken)
        steps << QStringLiteral("reminder yes") << QStringLiteral("reminder no");
    if (m_flow.transfer() == PurchaseFlow::Transfer::Download)
        steps << QStringLiteral("download ok") << QStringLiteral("download fail")
              << (m_flow.downloadPaused() ? QStringLiteral("resume") : QStringLiteral("pause"));
    if (m_retryDue)
        steps << QStringLiteral("retry due");
    steps << QStringLiteral("my orders");
    if (m_dialogShown) {
        for (int i = 0; i < m_flow.dialogOrders().size(); ++i)
            steps << QStringLiteral("choose %1").arg(i);
    }
    if (m_closeAsked)
        steps << QStringLiteral("close yes") << QStringLiteral("close no");
    else
        steps << QStringLiteral("close");
    return steps;
}

bool FlowRun::isPossible(const QString &step) const
{
    return possibleSteps().contains(step);
}

void FlowRun::fail(const QString &row)
{
    if (m_violation.isEmpty())
        m_violation = row;
}

QVector<ApiClient::PaidOrderInfo> FlowRun::paidOf(const QString &phone) const
{
    QVector<ApiClient::PaidOrderInfo> paid;
    for (const StoreOrder &order : m_store) {
        if (order.phone != phone || !order.paid)
            continue;
        ApiClient::PaidOrderInfo info;
        info.orderSn = order.sn;
        info.name = order.name;
        info.time = order.time;
        info.url = QStringLiteral("http://127.0.0.1:9/") + order.sn + QStringLiteral(".zip");
        info.file = order.sn + QStringLiteral(".zip");
        paid.append(info);
    }
    return paid;
}

bool FlowRun::owns(const QString &phone, const ProductEntry &product) const
{
    for (const ApiClient::PaidOrderInfo &order : paidOf(phone)) {
        if (yearOf(order.name) == yearOf(product.name))
            return true;
    }
    return false;
}

QString FlowRun::orderName(const QString &sn) const
{
    for (const StoreOrder &order : m_store) {
        if (order.sn == sn)
            return order.name;
    }
    return QString();
}

void FlowRun::step(const QString &text)
{
    ++m_now;
    const QStringList words = text.split(QLatin1Char(' '));
    const QString verb = words.value(0);
    const PurchaseFlow::Transfer transferBefore = m_flow.transfer();
    const QString takenUpBefore = m_flow.takenUpOrderSn();
    const QString urlBefore = m_flow.downloadUrl();
    const bool endsTransfer = text == QLatin1String("download ok") || text == QLatin1String("download fail");

    if (text == QLatin1String("lookup due")) {
        take(m_flow.phoneLookupDue(), Tag::Lookup, false, false);
    } else if (verb == QLatin1String("list")) {
        answerProducts(words.value(1));
    } else if (text == QLatin1String("retry")) {
        take(m_flow.retryProductsClicked(), Tag::Products, true, false);
    } else if (verb == QLatin1String("select")) {
        take(m_flow.productSelected(words.value(1).toInt()), Tag::Lookup, true, false);
    } else if (verb == QLatin1String("type")) {
        m_fieldPhone = phoneOf(words.value(1));
        take(m_flow.phoneEdited(m_fieldPhone), Tag::Lookup, true, false);
    } else if (text == QLatin1String("click")) {
        take(m_flow.mainButtonClicked(), Tag::BeforeOrder, true, true);
    } else if (text == QLatin1String("card")) {
        take(m_flow.returningCardClicked(), Tag::Card, true, false);
    } else if (verb == QLatin1String("answer")) {
        const int n = words.value(2).toInt();
        if (words.value(1) == QLatin1String("orders"))
            answerOrders(n, words.value(3) == QLatin1String("ok"));
        else if (words.value(1) == QLatin1String("create"))
            answerCreate(n, words.value(3));
        else
            answerCheck(n, words.value(3) == QLatin1String("error"));
    } else if (text == QLatin1String("tick")) {
        take(m_flow.pollTick(), Tag::Check, false, false);
    } else if (text == QLatin1String("pay")) {
        // The user scans the code shown and pays.
        for (StoreOrder &order : m_store) {
            if (order.sn == m_flow.shownPayment().orderSn) {
                order.paid = true;
                order.time = QStringLiteral("2025-%1").arg(m_now, 4, 10, QLatin1Char('0'));
            }
        }
    } else if (text == QLatin1String("expire")) {
        // The code goes unpaid until it expires, or its payment shows.
        for (int i = 0; i < 200 && m_flow.polling() && m_violation.isEmpty(); ++i) {
            take(m_flow.pollTick(), Tag::Check, false, false);
            const int index = indexOf(Tag::Check, Tag::Check, 0);
            if (index < 0)
                break;
            answerCheck(0, false);
        }
    } else if (text == QLatin1String("back")) {
        for (Sent &sent : m_sent) {
            if (sent.tag == Tag::Create || sent.tag == Tag::BeforeOrder)
                sent.givenUpByBack = true;
        }
        take(m_flow.backClicked(), Tag::Lookup, true, false);
        if (m_flow.mainButton().caption == kCreating)
            fail(QStringLiteral("5: after going back the selection page still waits for an order"));
    } else if (text == QLatin1String("regenerate")) {
        take(m_flow.regenerateClicked(), Tag::BeforeOrder, true, true);
    } else if (text == QLatin1String("download")) {
        take(m_flow.downloadClicked(), Tag::Lookup, true, false);
    } else if (verb == QLatin1String("reminder")) {
        const int token = m_reminderToken;
        m_reminderToken = 0;
        take(m_flow.reminderAnswered(token, words.value(1) == QLatin1String("yes")), Tag::Lookup, true, false);
    } else if (text == QLatin1String("download ok")) {
        take(m_flow.downloadFinished(true, QString(), QStringLiteral("/nonexistent/save/got.zip")), Tag::Lookup, false, false);
    } else if (text == QLatin1String("download fail")) {
        take(m_flow.downloadFinished(false, QStringLiteral("网络错误"), QString()), Tag::Lookup, false, false);
    } else if (text == QLatin1String("pause")) {
        take(m_flow.downloadPausedChanged(true), Tag::Lookup, false, false);
    } else if (text == QLatin1String("resume")) {
        take(m_flow.downloadPausedChanged(false), Tag::Lookup, false, false);
    } else if (text == QLatin1String("retry due")) {
        const int token = m_retryDue;
        m_retryDue = 0;
        take(m_flow.downloadDataRetryDue(token), Tag::DownloadData, false, false);
    } else if (text == QLatin1String("my orders")) {
        take(m_flow.myOrdersClicked(), Tag::MyOrders, true, false);
    } else if (verb == QLatin1String("choose")) {
        take(m_flow.dialogOrderChosen(words.value(1).toInt()), Tag::Lookup, true, false);
    } else if (text == QLatin1String("close") || text == QLatin1String("close yes")) {
        const bool asked = m_closeAsked;
        m_closeAsked = false;
        const FlowEffects effects = asked ? m_flow.closeAnswered(true) : m_flow.closeRequested();
        // A download running or paused asks first, once; nothing else does.
        if (!asked && transferBefore == PurchaseFlow::Transfer::Download) {
            m_closeAsked = effects.has<Effect::AskClose>();
            if (!m_closeAsked || effects.has<Effect::SuspendDownload>() || m_flow.closeAccepted())
                fail(QStringLiteral("8: closing during a download closes without asking"));
        } else {
            m_closed = true;
            if (effects.has<Effect::AskClose>() || !m_flow.closeAccepted())
                fail(QStringLiteral("8: a close with nothing to lose is asked about, or refused"));
            if (transferBefore == PurchaseFlow::Transfer::Download && !effects.has<Effect::SuspendDownload>())
                fail(QStringLiteral("8: closing during a download (running or paused) does not keep its partial file"));
        }
        take(effects, Tag::Lookup, false, false);
    } else if (text == QLatin1String("close no")) {
        m_closeAsked = false;
        take(m_flow.closeAnswered(false), Tag::Lookup, false, false);
        if (m_flow.closeAccepted() || m_flow.transfer() != transferBefore)
            fail(QStringLiteral("8: declining to close still closes or stops the transfer"));
    }

    if (transferBefore != PurchaseFlow::Transfer::None && !endsTransfer
        && (m_flow.takenUpOrderSn() != takenUpBefore || m_flow.downloadUrl() != urlBefore))
        fail(QStringLiteral("9: another order was taken up during a transfer"));
    checkAlways();
}

void FlowRun::take(const FlowEffects &effects, Tag tag, bool userAction, bool allowsCreate)
{
    int creates = 0;
    for (const FlowRequest &request : effects.requests()) {
        Sent sent;
        sent.request = request;
        sent.sentAt = m_now;
        switch (request.kind) {
        case FlowRequest::Kind::Init:
            continue;
        case FlowRequest::Kind::Products:
            sent.tag = Tag::Products;
            break;
        case FlowRequest::Kind::CheckPayment:
            sent.tag = Tag::Check;
            sent.checkedSn = request.orderSn;
            break;
        case FlowRequest::Kind::Orders:
            sent.tag = tag == Tag::Products || tag == Tag::Check || tag == Tag::Create ? Tag::Lookup : tag;
            sent.allowsCreate = allowsCreate && tag == Tag::BeforeOrder;
            break;
        case FlowRequest::Kind::CreateOrder: {
            sent.tag = Tag::Create;
            ++creates;
            if (!allowsCreate || creates > 1)
                fail(QStringLiteral("2: a create that no user action asked for (or a second one for one action)"));
            ProductEntry product;
            for (const ProductEntry &entry : m_flow.products()) {
                if (entry.id == request.productId)
                    product = entry;
            }
            if (owns(request.phone, product))
                fail(QStringLiteral("1: %1 is sold again to %2, who owns it").arg(product.name, request.phone));
            else if (!m_fresh.value(request.phone))
                fail(QStringLiteral("1: %1 is ordered for %2 without a lookup since the number last may have paid")
                         .arg(product.name, request.phone));
            break;
        }
        }
        m_sent.append(sent);
    }
    for (const FlowEffect &effect : effects.list()) {
        if (const auto *asked = std::get_if<Effect::AskReminder>(&effect))
            m_reminderToken = asked->token;
        else if (std::holds_alternative<Effect::OpenOrderDialog>(effect) || std::holds_alternative<Effect::CloseOrderDialog>(effect))
            m_dialogShown = false;
        else if (std::holds_alternative<Effect::ShowDialogOrders>(effect))
            m_dialogShown = true;
        else if (const auto *retry = std::get_if<Effect::RetryDownloadDataLater>(&effect))
            m_retryDue = retry->token;
    }
    for (const FlowBox &box : effects.boxes()) {
        if (box.text == kBusyRefusal && !userAction)
            fail(QStringLiteral("9: the refusal box came up for a switch that nobody asked for"));
    }
}

void FlowRun::answerProducts(const QString &outcome)
{
    const int index = indexOf(Tag::Products, Tag::Products, 0);
    const Sent sent = m_sent.takeAt(index);
    const bool orderPending = m_flow.mainButton().caption == kCreating || m_flow.page() != PurchaseFlow::Page::Selection;
    const int selectedBefore = m_flow.currentProduct().id;
    const PurchaseFlow::Page pageBefore = m_flow.page();
    const QVector<ApiClient::ProductItem> items = outcome == QLatin1String("ok") ? m_products : QVector<ApiClient::ProductItem>();
    take(m_flow.productsAnswered(sent.request.token, items, outcome != QLatin1String("fail")), Tag::Products, false, false);
    if (orderPending && ((selectedBefore && m_flow.currentProduct().id != selectedBefore) || m_flow.page() != pageBefore))
        fail(QStringLiteral("4: a product list changed the selection or the page while an order was pending"));
}

void FlowRun::answerOrders(int n, bool ok)
{
    int index = -1;
    for (int i = 0, seen = 0; i < m_sent.size(); ++i) {
        if (m_sent.at(i).request.kind == FlowRequest::Kind::Orders && seen++ == n)
            index = i;
    }
    const Sent sent = m_sent.takeAt(index);
    const QString phone = sent.request.phone;
    const PurchaseFlow::Page pageBefore = m_flow.page();
    const int paymentBefore = m_flow.shownPayment().id;
    const bool pollingBefore = m_flow.polling();
    const int selectedBefore = m_flow.currentProduct().id;
    const bool orderBusy = m_flow.mainButton().caption == kCreating || pageBefore == PurchaseFlow::Page::Payment;

    if (ok && sent.sentAt > m_mayHavePaidAt.value(phone, 0) && sent.tag != Tag::MyOrders)
        m_fresh[phone] = true;
    if (!ok && (sent.tag == Tag::Lookup || sent.tag == Tag::BeforeOrder))
        m_fresh[phone] = false;

    const FlowEffects effects = m_flow.ordersAnswered(sent.request.token, ok ? paidOf(phone) : QVector<ApiClient::PaidOrderInfo>(), ok);
    take(effects, sent.tag == Tag::BeforeOrder ? Tag::BeforeOrder : Tag::Lookup, false, sent.allowsCreate);

    const bool unchanged = m_flow.page() == pageBefore && m_flow.shownPayment().id == paymentBefore
                           && m_flow.polling() == pollingBefore;
    switch (sent.tag) {
    case Tag::Lookup:
    case Tag::MyOrders:
        if (!unchanged || effects.has<Effect::ShowBox>() || m_flow.currentProduct().id != selectedBefore)
            fail(QStringLiteral("4: a lookup or my orders answer changed the page, the order or the selection, or raised a box"));
        break;
    case Tag::Card: {
        bool movedOn = orderBusy;
        for (const Sent &other : m_sent) {
            if ((other.tag == Tag::Create || other.tag == Tag::BeforeOrder) && other.sentAt > sent.sentAt)
                movedOn = true;
        }
        if (movedOn && (!unchanged || effects.has<Effect::ShowBox>()))
            fail(QStringLiteral("4: a late card answer took over an order being made, or raised a box"));
        break;
    }
    case Tag::DownloadData:
        if (ok) {
            for (const ApiClient::PaidOrderInfo &order : paidOf(phone)) {
                if (order.orderSn == m_owedPaidSn) {
                    if (m_flow.transfer() == PurchaseFlow::Transfer::None
                        && (m_flow.page() != PurchaseFlow::Page::Paid || m_flow.paidOrderSn() != m_owedPaidSn))
                        fail(QStringLiteral("3: the paid order %1 did not lead to its paid page").arg(m_owedPaidSn));
                }
            }
        }
        break;
    default:
        break;
    }
}

void FlowRun::answerCreate(int n, const QString &outcome)
{
    int index = -1;
    for (int i = 0, seen = 0; i < m_sent.size(); ++i) {
        if (m_sent.at(i).request.kind == FlowRequest::Kind::CreateOrder && seen++ == n)
            index = i;
    }
    const Sent sent = m_sent.takeAt(index);
    QVector<ApiClient::CreateOrderItem> items;
    if (outcome == QLatin1String("ok")) {
        const QString sn = QStringLiteral("SN-%1").arg(++m_nextSn);
        QString name;
        for (const ApiClient::ProductItem &product : m_products) {
            if (product.id == sent.request.productId)
                name = product.name;
        }
        m_store.append({sn, sent.request.phone, sent.request.productId, name, false, QString()});
        items.append({1, QString(), QStringLiteral("/check"), sn, 99});
        items.append({2, QString(), QStringLiteral("/check"), sn, 99});
    }
    const int paymentBefore = m_flow.shownPayment().id;
    take(m_flow.orderCreated(sent.request.token, items, outcome != QLatin1String("fail")), Tag::Create, false, false);
    if (m_flow.shownPayment().id != paymentBefore) {
        // A code is shown: from now on the number may own this version.
        m_mayHavePaidAt[sent.request.phone] = m_now;
        m_fresh[sent.request.phone] = false;
        if (sent.givenUpByBack)
            fail(QStringLiteral("5: the answer of a create given up by going back showed its code"));
    }
}

void FlowRun::answerCheck(int n, bool networkError)
{
    int index = -1;
    for (int i = 0, seen = 0; i < m_sent.size(); ++i) {
        if (m_sent.at(i).request.kind == FlowRequest::Kind::CheckPayment && seen++ == n)
            index = i;
    }
    const Sent sent = m_sent.takeAt(index);
    bool paid = false;
    QString phone;
    for (const StoreOrder &order : m_store) {
        if (order.sn == sent.checkedSn) {
            paid = order.paid && !networkError;
            phone = order.phone;
        }
    }
    const bool alreadyOwed = m_owedPaidSn == sent.checkedSn;
    const FlowEffects effects = m_flow.paymentChecked(sent.request.token, paid, networkError);
    take(effects, Tag::DownloadData, false, false);
    if (!paid)
        return;
    m_mayHavePaidAt[phone] = m_now;
    m_fresh[phone] = false;
    bool fetched = false;
    for (const FlowRequest &request : effects.requests()) {
        if (request.kind != FlowRequest::Kind::Orders)
            continue;
        fetched = true;
        if (request.phone != phone)
            fail(QStringLiteral("3: the download data of %1 is asked for with another number").arg(sent.checkedSn));
    }
    if (!fetched && !alreadyOwed)
        fail(QStringLiteral("3: the paid answer of %1 was dropped").arg(sent.checkedSn));
    m_owedPaidSn = sent.checkedSn;
}

void FlowRun::checkAlways()
{
    // A paused download is never called running, on either button.
    if (m_flow.transfer() == PurchaseFlow::Transfer::Download) {
        const QString running = QStringLiteral("下载中...");
        const bool saysRunning = m_flow.mainButton().caption == running || m_flow.downloadButtonCaption() == running;
        if (saysRunning == m_flow.downloadPaused())
            fail(QStringLiteral("5: the buttons say \"%1\" while the download is %2")
                     .arg(m_flow.downloadButtonCaption(), m_flow.downloadPaused() ? QStringLiteral("paused")
                                                                                    : QStringLiteral("running")));
    }
    // 6: a download offered on the selection page is the selected version's.
    const QString caption = m_flow.mainButton().caption;
    if (m_flow.page() == PurchaseFlow::Page::Selection
        && (caption == QStringLiteral("重 新 下 载") || caption == QStringLiteral("打 开 文 件"))) {
        const int year = yearOf(m_flow.currentProduct().name);
        bool forSelection = m_flow.downloadTakenUp() && yearOf(orderName(m_flow.takenUpOrderSn())) == year;
        for (const ApiClient::PaidOrderInfo &order : m_flow.knownPaidOrders())
            forSelection = forSelection || yearOf(order.name) == year;
        if (!forSelection)
            fail(QStringLiteral("6: \"%1\" under %2 acts on another version").arg(caption, m_flow.currentProduct().name));
    }
    // 7: the card speaks of the number in the field.
    if (m_flow.returningCardVisible()) {
        const QString text = m_flow.returningCardText();
        bool ofThisNumber = false;
        for (const ApiClient::PaidOrderInfo &order : paidOf(m_fieldPhone))
            ofThisNumber = ofThisNumber || text.contains(order.name);
        if (!ofThisNumber)
            fail(QStringLiteral("7: the card \"%1\" is not about the number in the field").arg(text));
    }
}
