#include "purchaseflow.h"

#include "api/price.h"
#include "compat/versionrequirement.h"
#include "extract/extractreasons.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString waitingText()
{
    return QStringLiteral("等待支付，请使用微信/支付宝扫码…");
}

QString downloadDataFailedText()
{
    return QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
}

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

// Beside the archive: its folder, its name without the last suffix, and "_解压".
QString extractionFolderOf(const QString &archivePath)
{
    const QFileInfo archive(archivePath);
    return archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName() + QStringLiteral("_解压");
}

} // namespace

bool isValidPhone(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3-9]\\d{9}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString phoneFieldText(const QString &typed)
{
    QString kept;
    for (const QChar c : typed) {
        // Spaces of every width, and the hyphen, the dashes and their full-width forms.
        if (c.isSpace() || c == QLatin1Char('-') || (c.unicode() >= 0x2010 && c.unicode() <= 0x2015)
            || c.unicode() == 0xFF0D || c.unicode() == 0x2212)
            continue;
        kept.append(c);
    }
    return kept.left(11);
}

PurchaseFlow::PurchaseFlow(std::optional<MachineFacts> machine)
    : m_machine(std::move(machine)),
      m_payStatus(waitingText())
{
}

std::optional<PurchaseFlow::Pending> PurchaseFlow::takePending(int token)
{
    const auto found = m_pending.find(token);
    if (found == m_pending.end())
        return std::nullopt;
    const Pending pending = *found;
    m_pending.erase(found);
    return pending;
}

FlowRequest PurchaseFlow::askOrders(Purpose purpose, const QString &phone, const ProductEntry &product, int paymentId,
                                    int retriesLeft)
{
    Pending pending;
    pending.purpose = purpose;
    pending.phone = phone;
    pending.product = product;
    pending.paymentId = paymentId;
    pending.retriesLeft = retriesLeft;
    FlowRequest request = send(FlowRequest::Kind::Orders, pending);
    request.phone = phone;
    return request;
}

FlowRequest PurchaseFlow::send(FlowRequest::Kind kind, const Pending &pending)
{
    FlowRequest request;
    request.kind = kind;
    request.token = ++m_clock;
    // The init answer carries no token: any one of them is the data.
    if (kind != FlowRequest::Kind::Init) {
        Pending recorded = pending;
        recorded.sentAt = request.token;
        recorded.pageVisit = m_pageVisit;
        m_pending.insert(request.token, recorded);
    }
    return request;
}

// ---- Start and the product list ----

FlowEffects PurchaseFlow::started()
{
    FlowEffects effects;
    effects << Effect::Send {send(FlowRequest::Kind::Init, {})};
    m_compatWarningSuppressed = true;
    effects << loadProducts();
    return effects;
}

FlowEffects PurchaseFlow::loadProducts()
{
    FlowEffects effects;
    m_banner = QStringLiteral("正在从服务器加载商品列表...");
    if (!m_productsLoaded)
        m_requirementNotice = QStringLiteral("检测中...");
    Pending pending;
    pending.purpose = Purpose::Products;
    const FlowRequest request = send(FlowRequest::Kind::Products, pending);
    m_productsToken = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::retryProductsClicked()
{
    // One list at a time: a second one would reset the selection under an order being made.
    if (m_productsToken)
        return {};
    return loadProducts();
}

FlowEffects PurchaseFlow::productsAnswered(int token, const QVector<ApiClient::ProductItem> &items, bool ok)
{
    FlowEffects effects;
    if (!m_pending.remove(token) || token != m_productsToken)
        return effects;
    m_productsToken = 0;
    if (!ok) {
        m_banner = QStringLiteral("无法连接服务器，请检查网络后点击重试。");
        // Not "检测中..." for ever: nothing is being checked until the list arrives.
        m_requirementNotice = QStringLiteral("暂未获取到版本信息，无法显示推荐配置，请点击上方「重试」。");
        effects << Effect::Log {QStringLiteral("products 接口获取失败")};
        return effects;
    }

    QVector<ProductEntry> kept;
    for (const ApiClient::ProductItem &item : items) {
        if (!item.name.contains(QLatin1String("Tessara"), Qt::CaseInsensitive))
            continue;
        ProductEntry entry;
        entry.id = item.id;
        entry.name = item.name;
        entry.version = item.version;
        entry.brief = item.brief;
        entry.price = item.price;
        entry.requirement = requirementForYear(versionYearOf(item.name));
        kept.append(entry);
    }
    if (kept.isEmpty()) {
        m_banner = QStringLiteral("服务器暂未配置 Tessara 商品，请联系管理员在后台添加后再试。");
        m_requirementNotice = QStringLiteral("暂无可选版本，无法显示推荐配置。");
        return effects;
    }

    m_banner.clear();
    m_requirementNotice.clear();
    const int keptId = m_current.id;
    m_products = kept;
    ++m_listRevision;
    QVector<const VersionRequirement *> requirements;
    for (const ProductEntry &entry : qAsConst(m_products))
        requirements.append(entry.requirement);
    m_recommended = m_machine ? recommendedProductIndex(requirements, *m_machine) : recommendedProductIndex(requirements);

    // A selection that an order or a transfer stands on stays, and an order taken up shows its
    // version; otherwise the recommended version.
    int index = m_recommended;
    if (m_orderToken || m_transfer.running()) {
        for (int i = 0; i < m_products.size(); ++i) {
            if (m_products.at(i).id == keptId)
                index = i;
        }
    }
    if (keptId == 0 && m_takenUp && !m_takenUpName.isEmpty()) {
        for (int i = 0; i < m_products.size(); ++i) {
            if (orderIsFor(m_takenUpName, m_products.at(i))) {
                index = i;
                break;
            }
        }
    }
    m_selected = index;
    m_current = m_products.value(index);
    const ProductEntry &recommended = m_products.at(m_recommended);
    const bool compatible = m_machine ? isCompatible(recommended.requirement, *m_machine)
                                      : isCompatible(recommended.requirement);
    effects << Effect::Log {QStringLiteral("推荐版本：%1（兼容检测：%2）")
                            .arg(recommended.name, compatible ? QStringLiteral("通过") : QStringLiteral("不兼容（兜底）"))};
    m_compatWarningSuppressed = false;
    m_productsLoaded = true;
    effects << Effect::Log {QStringLiteral("商品加载成功：服务器 %1 个，含 Tessara %2 个").arg(items.size()).arg(m_products.size())};
    // A lookup that failed while the backend was away is made now.
    effects << lookUpReturningCustomer();
    return effects;
}

FlowEffects PurchaseFlow::productSelected(int index)
{
    FlowEffects effects;
    if (index < 0 || index >= m_products.size() || index == m_selected)
        return effects;
    select(index);
    const ProductEntry &entry = m_current;
    if (m_compatWarningSuppressed || !entry.requirement)
        return effects;
    const QStringList reasons = m_machine ? incompatibilityReasons(*entry.requirement, *m_machine)
                                          : incompatibilityReasons(*entry.requirement);
    if (reasons.isEmpty())
        return effects;
    const QString recommendedName = m_recommended >= 0 && m_recommended < m_products.size()
                                        ? m_products.at(m_recommended).name
                                        : QStringLiteral("推荐版本");
    effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Information, QStringLiteral("兼容性警告"),
                           QStringLiteral("该版本与您的系统不兼容：\n%1\n\n已为您回退到推荐版本「%2」。")
                               .arg(reasons.join(QLatin1Char('\n')), recommendedName)}};
    effects << fallBackToRecommended();
    return effects;
}

void PurchaseFlow::select(int index)
{
    const ProductEntry &entry = m_products.at(index);
    // Another version: the download data taken up for the one before does not carry over.
    if (entry.id != m_current.id) {
        m_takenUp = false;
        m_downloadUrl.clear();
        m_downloadFileName.clear();
        m_downloadDesc.clear();
        m_downloadedFilePath.clear();
    }
    m_selected = index;
    m_current = entry;
}

FlowEffects PurchaseFlow::fallBackToRecommended()
{
    const auto compatible = [this](const VersionRequirement *requirement) {
        return m_machine ? isCompatible(requirement, *m_machine) : isCompatible(requirement);
    };
    int target = 0;
    if (m_recommended >= 0 && m_recommended < m_products.size() && compatible(m_products.at(m_recommended).requirement)) {
        target = m_recommended;
    } else {
        int bestYear = -1;
        for (int i = 0; i < m_products.size(); ++i) {
            const VersionRequirement *requirement = m_products.at(i).requirement;
            if (requirement && compatible(requirement) && requirement->year > bestYear) {
                bestYear = requirement->year;
                target = i;
            }
        }
    }
    select(target);
    return {};
}

FlowEffects PurchaseFlow::savePathChanged(const QString &path)
{
    m_savePath = path;
    return {};
}

FlowEffects PurchaseFlow::savePathChosen(const QString &path)
{
    m_savePath = path;
    FlowEffects effects;
    effects << Effect::RememberSaveFolder {path.trimmed()};
    return effects;
}

// ---- The phone number and what it owns ----

FlowEffects PurchaseFlow::phoneEdited(const QString &text)
{
    // The card speaks of one number; it goes with that number at once (see returningCardVisible).
    // As the field keeps it: a number pasted with spaces or dashes is its digits.
    m_phone = phoneFieldText(text);
    return {};
}

FlowEffects PurchaseFlow::phoneLookupDue()
{
    return lookUpReturningCustomer();
}

FlowEffects PurchaseFlow::lookUpReturningCustomer()
{
    FlowEffects effects;
    const QString phone = m_phone.trimmed();
    if (!isValidPhone(phone) || m_knowledge.isCurrent(phone) || phone == m_pendingLookupPhone)
        return effects;
    m_pendingLookupPhone = phone;
    effects << Effect::Send {askOrders(Purpose::SilentLookup, phone)};
    return effects;
}

void PurchaseFlow::mayOwnMore(const QString &phone)
{
    m_knowledge.mayOwnMoreSince(phone, ++m_clock);
}

const ApiClient::PaidOrderInfo *PurchaseFlow::ownedOrder(const ProductEntry &product, const QString &phone) const
{
    return m_knowledge.ownedOrder(product, phone);
}

bool PurchaseFlow::returningCardVisible() const
{
    return m_returningOrderKnown && !m_cardPhone.isEmpty() && m_cardPhone == m_phone.trimmed();
}

QString PurchaseFlow::returningCardText() const
{
    return QStringLiteral("你已购买 %1 ／ ")
        .arg(m_returningOrder.name.isEmpty() ? QStringLiteral("Tessara") : m_returningOrder.name);
}

QString PurchaseFlow::returningCardLinkText() const
{
    // The link names what its order's file allows, as the main button does for the selected version.
    const QString caption = archiveInSaveFolder(m_returningOrder.file).isEmpty()
                                ? resumeOr(m_returningOrder.url, m_returningOrder.file, QStringLiteral("重新下载"))
                                : QStringLiteral("打开文件");
    return caption + QStringLiteral(" ›");
}

QString PurchaseFlow::dialogOrderAction(int index) const
{
    if (index < 0 || index >= m_dialogOrders.size())
        return QString();
    const ApiClient::PaidOrderInfo &order = m_dialogOrders.at(index);
    const QString onDisk = archiveInSaveFolder(order.file);
    if (!onDisk.isEmpty())
        return onDisk == m_damagedArchive ? QStringLiteral("重新下载") : QStringLiteral("打开文件");
    const QString ended = m_transfer.lastCaptionFor(order.url);
    const QString plain = ended == QStringLiteral("点 击 下 载") ? QStringLiteral("下载") : QStringLiteral("重新下载");
    return resumeOr(order.url, order.file, plain);
}

FlowEffects PurchaseFlow::ordersAnswered(int token, const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    const std::optional<Pending> answered = takePending(token);
    if (!answered)
        return {};
    const Pending pending = *answered;
    // Every list of a number tells what it owned when its request left, whatever it was asked for.
    if (ok)
        m_knowledge.learn(pending.phone, pending.sentAt, items);
    const QVector<ApiClient::PaidOrderInfo> kept = filterProductOrders(items);

    switch (pending.purpose) {
    case Purpose::SilentLookup:
    case Purpose::OrderLookup:
        return lookupAnswered(token, pending, kept, ok);
    case Purpose::Card:
        return cardAnswered(token, pending, items, ok);
    case Purpose::MyOrders: {
        FlowEffects effects;
        // Only the latest list, and only while the dialog asks about that number.
        if (token != m_dialogToken || !m_dialogOpen || pending.phone != m_dialogPhone)
            return effects;
        if (!ok) {
            effects << Effect::SetDialogStatus {QStringLiteral("获取订单失败，请检查网络后重试。")};
            return effects;
        }
        m_dialogOrders = kept;
        effects << Effect::ShowDialogOrders {};
        if (kept.isEmpty())
            effects << Effect::SetDialogStatus {QStringLiteral("该手机号暂无已支付订单。")};
        return effects;
    }
    case Purpose::DownloadData:
        return downloadDataAnswered(pending, items, ok);
    default:
        return {};
    }
}

FlowEffects PurchaseFlow::lookupAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &kept,
                                         bool ok)
{
    FlowEffects effects;
    const bool beforeOrder = pending.purpose == Purpose::OrderLookup;
    if (pending.phone == m_pendingLookupPhone && !beforeOrder)
        m_pendingLookupPhone.clear();
    // After any failed lookup, given up or not, what was known of the number no longer proves what
    // it lacks: it is asked for again before it orders.
    if (!ok)
        mayOwnMore(pending.phone);
    if (beforeOrder) {
        if (token != m_orderToken)
            return effects;
        m_orderToken = 0;
    }
    if (!ok) {
        if (beforeOrder)
            effects << Effect::ShowBox {information(QStringLiteral("无法确认购买记录，请检查网络后点击重试。"))};
        return effects;
    }
    // The orders of a number no longer in the field say nothing about the one that is.
    if (!beforeOrder && pending.phone != m_phone.trimmed())
        return effects;
    if (!kept.isEmpty()) {
        m_returningOrder = kept.first();
        m_returningOrderKnown = true;
        m_cardPhone = pending.phone;
    }
    if (!beforeOrder)
        return effects;
    // Bought before: the main button now offers that order instead of a second purchase.
    if (ownedOrder(pending.product, pending.phone))
        showOwnedOnSelection();
    else if (m_knowledge.isCurrent(pending.phone))
        effects << requestOrder(pending.product, pending.phone);
    return effects;
}

FlowEffects PurchaseFlow::cardAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items,
                                       bool ok)
{
    FlowEffects effects;
    // Only the latest click's answer, for the number in the field and the page it was clicked on,
    // and only while nothing else has been started since.
    if (token != m_cardToken || pending.pageVisit != m_pageVisit || pending.phone != m_phone.trimmed())
        return effects;
    m_cardToken = 0;
    if (orderBusy() || m_transfer.running() || m_lastOrderActionAt > pending.sentAt)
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
    m_returningOrder = kept.first();
    m_returningOrderKnown = true;
    m_cardPhone = pending.phone;
    effects << adoptPaidOrder(m_returningOrder);
    return effects;
}

FlowEffects PurchaseFlow::downloadDataAnswered(const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items,
                                               bool ok)
{
    FlowEffects effects;
    const int id = pending.paymentId;
    if (m_book.state(id) != PaymentBook::State::Confirming || !m_retriesLeft.contains(id))
        return effects;
    const Payment payment = m_book.payment(id);
    if (ok) {
        // Only the paid order's own entry counts; download data taken up earlier is another order's.
        for (const ApiClient::PaidOrderInfo &item : items) {
            if (item.orderSn != payment.orderSn || item.url.isEmpty())
                continue;
            ApiClient::PaidOrderInfo paid = item;
            if (paid.name.isEmpty())
                paid.name = payment.product.name;
            effects << confirmPaid(payment, paid);
            return effects;
        }
    }
    if (pending.retriesLeft < 1) {
        m_retriesLeft.remove(id);
        m_book.paid(id);
        if (m_shownPayment.id == id)
            m_payStatus = downloadDataFailedText();
        if (!ok || items.isEmpty())
            effects << Effect::Log {QStringLiteral("orders 接口失败（取下载信息）")};
        return effects;
    }
    m_retriesLeft[id] = pending.retriesLeft - 1;
    effects << Effect::RetryDownloadDataLater {id};
    return effects;
}

// ---- The main button and the order ----

bool PurchaseFlow::orderBusy() const
{
    return m_orderToken != 0 || m_book.anyConfirming() || m_page == Page::Payment;
}

bool PurchaseFlow::takenUpMatchesSelection() const
{
    // An order without a name cannot be told apart from the selected version.
    return m_takenUpName.isEmpty() || orderIsFor(m_takenUpName, m_current);
}

PurchaseFlow::MainAction PurchaseFlow::mainAction(const ApiClient::PaidOrderInfo **paidOrder) const
{
    if (m_transfer.running())
        return MainAction::Busy;
    if (m_orderToken)
        return MainAction::OrderPending;
    if (!m_productsLoaded || m_current.name.isEmpty())
        return MainAction::NotReady;
    if (takenUpMatchesSelection()) {
        if (!localArchivePath().isEmpty())
            return MainAction::OpenLocalArchive;
        if ((!m_downloadedFilePath.isEmpty() || m_takenUp) && !m_downloadUrl.isEmpty())
            return MainAction::DownloadTakenUp;
    }
    const QString phone = m_phone.trimmed();
    if (const ApiClient::PaidOrderInfo *order = ownedOrder(m_current, phone)) {
        if (paidOrder)
            *paidOrder = order;
        return MainAction::PaidOrderOfYear;
    }
    // What was known went stale and its lookup is on its way: no offer to buy until it answers.
    if (m_knowledge.isStale(phone) && phone == m_pendingLookupPhone)
        return MainAction::Checking;
    return MainAction::Buy;
}

PurchaseFlow::MainButton PurchaseFlow::mainButton() const
{
    const ApiClient::PaidOrderInfo *order = nullptr;
    const MainAction action = mainAction(&order);
    MainButton button;
    button.caption = QStringLiteral("立 即 激 活");
    switch (action) {
    case MainAction::Busy:
        button.caption = downloadButtonCaption();
        break;
    case MainAction::OrderPending:
        button.caption = QStringLiteral("正在创建订单...");
        button.waiting = true;
        break;
    case MainAction::NotReady:
        break;
    case MainAction::OpenLocalArchive:
        button.caption = localArchiveDamaged() ? QStringLiteral("重 新 下 载") : QStringLiteral("打 开 文 件");
        break;
    case MainAction::DownloadTakenUp:
        button.caption = resumeOr(m_downloadUrl, m_downloadFileName, QStringLiteral("重 新 下 载"));
        break;
    case MainAction::PaidOrderOfYear:
        button.caption = archiveInSaveFolder(order->file).isEmpty()
                             ? resumeOr(order->url, order->file, QStringLiteral("重 新 下 载"))
                             : QStringLiteral("打 开 文 件");
        break;
    case MainAction::Checking:
        // No price while it may be owned; still enabled, so that the focus stays on it.
        button.waiting = true;
        break;
    case MainAction::Buy:
        button.price = priceText(m_current.price);
        break;
    }
    button.enabled = action != MainAction::Busy && action != MainAction::OrderPending && action != MainAction::NotReady
                     && m_productsToken == 0;
    return button;
}

bool PurchaseFlow::fieldsEnabled() const
{
    return !m_transfer.running() && m_orderToken == 0;
}

bool PurchaseFlow::versionListEnabled() const
{
    return fieldsEnabled() && m_productsLoaded && m_productsToken == 0;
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
    if (m_productsToken)
        return effects;
    const ApiClient::PaidOrderInfo *owned = nullptr;
    switch (mainAction(&owned)) {
    case MainAction::Busy:
    case MainAction::OrderPending:
        return effects;
    case MainAction::NotReady:
        effects << Effect::ShowBox {information(QStringLiteral("请先选择一个 Tessara 版本。"))};
        return effects;
    case MainAction::OpenLocalArchive:
        effects << Effect::Log {QStringLiteral("本地已有完整文件，无需重复下载。")};
        effects << openDownloadedArchive();
        return effects;
    case MainAction::DownloadTakenUp:
        return startDownload();
    case MainAction::PaidOrderOfYear: {
        const ApiClient::PaidOrderInfo order = *owned;
        if (order.url.isEmpty()) {
            effects << Effect::ShowBox {noDownloadAddressBox()};
            return effects;
        }
        // The page stays the selection page; the progress shows in its own panel.
        takeUpOrder(order);
        if (localArchivePath().isEmpty())
            return startDownload();
        effects << Effect::Log {QStringLiteral("本地已有完整文件，直接打开（老顾客）")};
        effects << openDownloadedArchive();
        return effects;
    }
    case MainAction::Checking: // the click looks the number up once more anyway
    case MainAction::Buy:
        break;
    }
    if (m_savePath.trimmed().isEmpty()) {
        effects << Effect::ShowBox {information(QStringLiteral("请选择保存位置。"))};
        return effects;
    }
    if (const std::optional<FlowBox> box = phoneFieldBox(QStringLiteral("请输入您的手机号"))) {
        effects << Effect::ShowBox {*box};
        return effects;
    }
    m_orderPhone = m_phone.trimmed();
    effects << Effect::RememberPhone {m_orderPhone};
    effects << orderAfterLookup(m_current, m_orderPhone);
    return effects;
}

std::optional<FlowBox> PurchaseFlow::phoneFieldBox(const QString &emptyText) const
{
    const QString phone = m_phone.trimmed();
    if (phone.isEmpty())
        return information(emptyText, true);
    if (!isValidPhone(phone)) {
        return FlowBox {FlowBox::Kind::Warning, QStringLiteral("格式错误"),
                        QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n")
                            + QStringLiteral("手机号格式：11位数字，以1开头（例如：13812345678）"),
                        true};
    }
    return std::nullopt;
}

void PurchaseFlow::showOwnedOnSelection()
{
    // Bought already: the selection page's main button offers that order instead of a purchase.
    m_regenerateVisible = false;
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
    if (m_knowledge.isCurrent(phone) && !m_book.shownFor(phone))
        return requestOrder(product, phone);
    FlowEffects effects;
    const FlowRequest request = askOrders(Purpose::OrderLookup, phone, product);
    m_orderToken = request.token;
    m_lastOrderActionAt = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::requestOrder(const ProductEntry &product, const QString &phone)
{
    // The product is fixed here: the page shows what was ordered, whatever is picked meanwhile.
    FlowEffects effects;
    Pending pending;
    pending.purpose = Purpose::Create;
    pending.phone = phone;
    pending.product = product;
    FlowRequest request = send(FlowRequest::Kind::CreateOrder, pending);
    request.productId = product.id;
    request.phone = phone;
    m_orderToken = request.token;
    m_lastOrderActionAt = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::orderCreated(int token, const QVector<ApiClient::CreateOrderItem> &items, bool ok)
{
    FlowEffects effects;
    const std::optional<Pending> answered = takePending(token);
    if (!answered)
        return effects;
    const Pending pending = *answered;
    // A request given up meanwhile (the user went back, or another order was taken up) shows nothing.
    if (token != m_orderToken)
        return effects;
    m_orderToken = 0;
    if (!ok) {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("提示"),
                                             QStringLiteral("创建订单失败，请检查网络后重试。")}};
        effects << Effect::Log {QStringLiteral("create 接口失败")};
        return effects;
    }
    if (items.isEmpty()) {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("提示"),
                                             QStringLiteral("服务器返回空订单，请稍后重试。")}};
        return effects;
    }

    Payment payment;
    payment.orderSn = items.first().orderSn;
    payment.checkUrl = items.first().check;
    payment.phone = pending.phone;
    payment.product = pending.product;
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.type == 1)
            payment.wechatQr = item.image;
        else if (item.type == 2)
            payment.alipayQr = item.image;
    }
    // One picture serves both tabs when the backend sent only one.
    if (payment.wechatQr.isEmpty())
        payment.wechatQr = payment.alipayQr;
    if (payment.alipayQr.isEmpty())
        payment.alipayQr = payment.wechatQr;
    payment.amount = pending.product.price;
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.price > 0) {
            payment.amount = item.price;
            break;
        }
    }
    payment.id = m_book.add(payment);
    // From now on the number may own this version: what was known of it before no longer proves otherwise.
    mayOwnMore(payment.phone);
    m_shownPayment = payment;
    showPage(Page::Payment);
    m_regenerateVisible = false;
    m_payStatus = waitingText();
    return effects;
}

FlowEffects PurchaseFlow::pollTick()
{
    FlowEffects effects;
    // A slow answer lets ticks pass: never more than one check of a code on its way.
    for (const int id : m_book.tick()) {
        const Payment &payment = m_book.payment(id);
        Pending pending;
        pending.purpose = Purpose::Check;
        pending.paymentId = id;
        FlowRequest request = send(FlowRequest::Kind::CheckPayment, pending);
        request.checkUrl = payment.checkUrl;
        request.orderSn = payment.orderSn;
        m_book.checkSent(id, request.token);
        effects << Effect::Send {request};
    }
    return effects;
}

FlowEffects PurchaseFlow::paymentChecked(int token, bool paid, bool networkError)
{
    FlowEffects effects;
    const std::optional<Pending> answered = takePending(token);
    if (!answered)
        return effects;
    const int id = m_book.checkAnswered(token);
    if (id == 0)
        return effects;
    const PaymentBook::State state = m_book.state(id);
    if (state != PaymentBook::State::Awaited && state != PaymentBook::State::Left)
        return effects;
    const Payment payment = m_book.payment(id);
    if (paid) {
        // Whatever happened since, a paid order leads to its paid page once its download data is in.
        mayOwnMore(payment.phone);
        m_book.confirming(id);
        if (m_shownPayment.id == id) {
            m_regenerateVisible = false;
            m_payStatus = QStringLiteral("已支付，正在确认…");
        }
        effects << fetchDownloadData(id, 3);
        return effects;
    }
    const bool shown = m_shownPayment.id == id && state == PaymentBook::State::Awaited;
    if (m_book.unpaidAnswer(id)) {
        // Its code may have been paid until now, unseen.
        mayOwnMore(payment.phone);
        if (shown) {
            m_payStatus = QStringLiteral("二维码已超时，请点击下方按钮重新生成");
            m_regenerateVisible = true;
        }
        return effects;
    }
    // An unpaid answer says something on the page only about the code shown there.
    if (shown)
        m_payStatus = networkError ? QStringLiteral("网络异常，正在重试确认支付状态...") : waitingText();
    return effects;
}

FlowEffects PurchaseFlow::fetchDownloadData(int paymentId, int retriesLeft)
{
    FlowEffects effects;
    const Payment &payment = m_book.payment(paymentId);
    m_retriesLeft[paymentId] = retriesLeft;
    // Asked with the number the order was made with, whatever the field holds now.
    effects << Effect::Send {askOrders(Purpose::DownloadData, payment.phone, payment.product, paymentId, retriesLeft)};
    return effects;
}

FlowEffects PurchaseFlow::downloadDataRetryDue(int token)
{
    if (token == 0 || m_book.state(token) != PaymentBook::State::Confirming || !m_retriesLeft.contains(token))
        return {};
    return fetchDownloadData(token, m_retriesLeft.value(token));
}

FlowEffects PurchaseFlow::confirmPaid(const Payment &payment, ApiClient::PaidOrderInfo order)
{
    m_retriesLeft.remove(payment.id);
    m_book.paid(payment.id);
    // The running transfer ends in its own order's data; the paid one is taken up right after it.
    if (m_transfer.running()) {
        m_transfer.owePaidPage({order, payment.product.id});
        return {};
    }
    takeUpOrder(order, payment.product.id);
    showPaidPage(order);
    return {};
}

void PurchaseFlow::leaveAwaitedPayment()
{
    // Its code may be paid from now on, unseen: what was known of the number no longer proves what
    // it lacks. It is still checked, more slowly.
    const int awaited = m_book.awaited();
    if (awaited)
        mayOwnMore(m_book.payment(awaited).phone);
    m_book.leaveAwaited();
}

void PurchaseFlow::abandonOrder()
{
    m_orderToken = 0;
}

FlowEffects PurchaseFlow::backClicked()
{
    // The order on its way is given up with the page; a code shown is still checked.
    leaveAwaitedPayment();
    m_orderToken = 0;
    showPage(Page::Selection);
    // What was known of the number went stale: asked for at once, and the button waits for it.
    return lookUpReturningCustomer();
}

FlowEffects PurchaseFlow::regenerateClicked()
{
    // One new order at a time, for the product of the expired one.
    if (m_orderToken || !m_shownPayment.id)
        return {};
    leaveAwaitedPayment();
    return orderAfterLookup(m_shownPayment.product, m_shownPayment.phone);
}

// ---- Taking up a paid order, download and extraction ----

std::optional<FlowBox> PurchaseFlow::refusalWhileBusy() const
{
    if (!m_transfer.running())
        return std::nullopt;
    // The running transfer ends in the download data of its own order; another order would take it over.
    return information(QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。"));
}

FlowEffects PurchaseFlow::adoptPaidOrder(const ApiClient::PaidOrderInfo &order)
{
    FlowEffects effects;
    if (const std::optional<FlowBox> refused = refusalWhileBusy()) {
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

int PurchaseFlow::versionIndexOf(const ApiClient::PaidOrderInfo &order, int productId) const
{
    for (int i = 0; productId != 0 && i < m_products.size(); ++i) {
        if (m_products.at(i).id == productId)
            return i;
    }
    for (int i = 0; !order.name.isEmpty() && i < m_products.size(); ++i) {
        if (m_products.at(i).name == order.name)
            return i;
    }
    if (order.name.isEmpty())
        return -1;
    // By the year alone: a selection of that year stays, else the first version of it.
    if (m_selected >= 0 && m_selected < m_products.size() && orderIsFor(order.name, m_products.at(m_selected)))
        return m_selected;
    for (int i = 0; i < m_products.size(); ++i) {
        if (orderIsFor(order.name, m_products.at(i)))
            return i;
    }
    return -1;
}

void PurchaseFlow::takeUpOrder(const ApiClient::PaidOrderInfo &order, int productId)
{
    // From here on the paid page is about this order; an order still being created is given up,
    // a card clicked before finds another order taken up, and a code still awaited goes on being checked.
    abandonOrder();
    m_lastOrderActionAt = ++m_clock;
    // The list shows the version whose archive the buttons now offer.
    const int index = versionIndexOf(order, productId);
    if (index >= 0) {
        m_selected = index;
        m_current = m_products.at(index);
    }
    m_downloadUrl = order.url;
    m_downloadFileName = order.file;
    m_downloadDesc = order.desc;
    m_takenUpName = order.name;
    m_takenUpSn = order.orderSn;
    m_takenUp = true;
    m_downloadedFilePath.clear();
}

void PurchaseFlow::showPage(Page page)
{
    // An answer asked for from an earlier showing of a page finds another one now.
    ++m_pageVisit;
    m_page = page;
}

void PurchaseFlow::showPaidPage(const ApiClient::PaidOrderInfo &order)
{
    m_paidOrderSn = order.orderSn.isEmpty() ? QStringLiteral("--") : order.orderSn;
    m_paidProductName = order.name.isEmpty() ? m_current.name : order.name;
    showPage(Page::Paid);
}

QString PurchaseFlow::localArchivePath() const
{
    if (!m_downloadedFilePath.isEmpty() && QFileInfo::exists(m_downloadedFilePath))
        return m_downloadedFilePath;
    return archiveInSaveFolder(m_downloadFileName);
}

QString PurchaseFlow::archiveInSaveFolder(const QString &fileName) const
{
    // Only the bare name counts, as for the download itself: a name from the backend never
    // reaches outside the save folder.
    const QString bareName = QFileInfo(fileName).fileName();
    const QString folder = m_savePath.trimmed();
    if (bareName.isEmpty() || folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(bareName);
    return QFileInfo(path).isFile() ? path : QString();
}

QString PurchaseFlow::downloadButtonCaption() const
{
    if (m_transfer.kind() == Transfer::Download)
        return m_transfer.paused() ? QStringLiteral("下载已暂停") : QStringLiteral("下载中...");
    if (m_transfer.kind() == Transfer::Extraction)
        return QStringLiteral("解压中...");
    // A click opens an archive on disk and downloads otherwise; the caption says which.
    if (localArchiveDamaged())
        return QStringLiteral("重新下载");
    if (!localArchivePath().isEmpty())
        return QStringLiteral("打 开 文 件");
    const QString last = m_transfer.lastCaptionFor(m_downloadUrl);
    if (last == QStringLiteral("打 开 文 件"))
        return resumeOr(m_downloadUrl, m_downloadFileName, QStringLiteral("重新下载"));
    return resumeOr(m_downloadUrl, m_downloadFileName, last);
}

QString PurchaseFlow::resumeOr(const QString &url, const QString &fileName, const QString &caption) const
{
    if (!m_keptProbe || url.isEmpty() || savePath().isEmpty())
        return caption;
    const int percent = m_keptProbe(url, savePath(), fileName);
    if (percent < 0)
        return caption;
    return QStringLiteral("继续下载（%1%）").arg(percent);
}

FlowEffects PurchaseFlow::downloadClicked()
{
    if (m_transfer.running())
        return {};
    FlowEffects effects;
    if (localArchiveDamaged())
        effects << discardDamagedArchive();
    else if (!localArchivePath().isEmpty())
        return openDownloadedArchive();
    if (m_downloadUrl.isEmpty())
        return effects;
    if (!m_reminderAccepted) {
        // The answer starts the download of this order, or none if another one was taken up meanwhile.
        m_reminder = {++m_clock, m_takenUpSn, m_downloadUrl};
        effects << Effect::AskReminder {m_reminder.token};
        return effects;
    }
    effects << startDownload();
    return effects;
}

FlowEffects PurchaseFlow::reminderAnswered(int token, bool accepted)
{
    if (token == 0 || token != m_reminder.token)
        return {};
    const ReminderAsked asked = m_reminder;
    m_reminder = {};
    if (!accepted)
        return {};
    m_reminderAccepted = true;
    if (asked.orderSn != m_takenUpSn || asked.url != m_downloadUrl)
        return {};
    return startDownload();
}

FlowEffects PurchaseFlow::startDownload()
{
    FlowEffects effects;
    if (m_transfer.running() || m_downloadUrl.isEmpty())
        return effects;
    m_transfer.downloadStarted(m_downloadUrl);
    effects << Effect::Log {QStringLiteral("正在下载... ") + m_downloadUrl};
    effects << Effect::StartDownload {m_downloadUrl, savePath(), m_downloadFileName};
    return effects;
}

FlowEffects PurchaseFlow::downloadPausedChanged(bool paused)
{
    m_transfer.pausedChanged(paused);
    return {};
}

FlowEffects PurchaseFlow::takeUpPaidAfterTransfer()
{
    const std::optional<TransferState::OwedPaidPage> owed = m_transfer.takeOwedPaidPage();
    if (!owed)
        return {};
    takeUpOrder(owed->order, owed->productId);
    showPaidPage(owed->order);
    return {};
}

FlowEffects PurchaseFlow::downloadFinished(bool success, const QString &reason, const QString &filePath)
{
    FlowEffects effects;
    if (m_transfer.kind() != Transfer::Download)
        return effects;
    if (success) {
        m_transfer.ended(QStringLiteral("打 开 文 件"));
        m_downloadedFilePath = filePath;
        effects << Effect::Log {QStringLiteral("下载完成！文件已保存到：\n") + filePath};
        effects << Effect::ShowDownloadedBox {};
    } else if (reason == QStringLiteral("下载已取消")) {
        m_transfer.ended();
        effects << Effect::Log {QStringLiteral("下载已取消")};
    } else {
        m_transfer.ended(QStringLiteral("重新下载"));
        // The button as it reads now: "继续下载（48%）" when the partial file can be continued.
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("下载失败"),
                                             reason + QStringLiteral("\n\n已支付订单可直接点击「%1」按钮重试。")
                                                          .arg(downloadButtonCaption())}};
    }
    effects << takeUpPaidAfterTransfer();
    return effects;
}

bool PurchaseFlow::localArchiveDamaged() const
{
    return !m_damagedArchive.isEmpty() && localArchivePath() == m_damagedArchive;
}

FlowEffects PurchaseFlow::discardDamagedArchive()
{
    FlowEffects effects;
    effects << Effect::Log {QStringLiteral("压缩包已损坏，重新下载：") + m_damagedArchive};
    effects << Effect::DiscardArchive {m_damagedArchive};
    if (m_downloadedFilePath == m_damagedArchive)
        m_downloadedFilePath.clear();
    m_damagedArchive.clear();
    return effects;
}

FlowEffects PurchaseFlow::openDownloadedArchive()
{
    FlowEffects effects;
    const QString path = localArchivePath();
    if (path.isEmpty())
        return effects;
    // Extracting the same bytes again cannot help: they are downloaded afresh.
    if (localArchiveDamaged()) {
        if (m_transfer.running())
            return effects;
        effects << discardDamagedArchive();
        effects << startDownload();
        return effects;
    }
    if (QFileInfo(path).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) != 0) {
        effects << Effect::ShowInFileManager {path, QFileInfo(path).absolutePath(), std::nullopt};
        return effects;
    }
    const QString target = extractionFolderOf(path);
    if (QFileInfo(target).isDir()) {
        effects << Effect::OpenFolder {target};
        return effects;
    }
    if (m_transfer.running())
        return effects;
    m_transfer.extractionStarted(target, m_downloadUrl);
    m_extractingArchive = path;
    effects << Effect::Log {QStringLiteral("开始解压：") + path};
    effects << Effect::StartExtraction {path, target};
    return effects;
}

FlowEffects PurchaseFlow::extractionFinished(bool success, const QString &reason)
{
    FlowEffects effects;
    if (m_transfer.kind() != Transfer::Extraction)
        return effects;
    const QString target = m_transfer.extractionTarget();
    const bool damaged = !success && ExtractReason::archiveIsDamaged(reason);
    m_transfer.ended(damaged ? QStringLiteral("重新下载") : QStringLiteral("打 开 文 件"));
    if (damaged)
        m_damagedArchive = m_extractingArchive;
    if (success) {
        effects << Effect::Log {QStringLiteral("解压完成：") + target};
        effects << Effect::OpenFolder {target};
    } else {
        if (reason == QStringLiteral("解压已取消")) {
            effects << Effect::Log {QStringLiteral("解压已取消")};
        } else if (damaged) {
            effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("解压失败"),
                                   reason + QStringLiteral("\n\n压缩包已损坏，请点击「重新下载」。")}};
        } else {
            effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("解压失败"),
                                   reason + QStringLiteral("\n\n可点击「打开文件」重试，无需重新下载。")}};
        }
        // Nothing to clear away: the service publishes the folder only once it is complete, so the
        // next "打开文件" finds none and extracts again, as the box says.
    }
    effects << takeUpPaidAfterTransfer();
    return effects;
}

FlowEffects PurchaseFlow::openFileFolderClicked()
{
    Effect::ShowInFileManager shown {localArchivePath(), QString(), std::nullopt};
    const QString folder = m_savePath.trimmed();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        shown.fallbackFolder = folder;
    else
        shown.fallbackBox = information(QStringLiteral("暂未找到已下载的文件，请先点击「点击下载」完成下载。"));
    FlowEffects effects;
    effects << shown;
    return effects;
}

// ---- My orders, the card and customer service ----

FlowEffects PurchaseFlow::returningCardClicked()
{
    FlowEffects effects;
    if (const std::optional<FlowBox> refused = refusalWhileBusy()) {
        effects << Effect::ShowBox {*refused};
        return effects;
    }
    const QString phone = m_phone.trimmed();
    // Another number in the field than the order was made with: ask the backend for that one.
    if (!phone.isEmpty() && phone != m_orderPhone && !m_returningOrder.orderSn.isEmpty()) {
        const FlowRequest request = askOrders(Purpose::Card, phone);
        m_cardToken = request.token;
        effects << Effect::Send {request};
        return effects;
    }
    if (m_returningOrderKnown)
        effects << adoptPaidOrder(m_returningOrder);
    return effects;
}

FlowEffects PurchaseFlow::myOrdersClicked()
{
    FlowEffects effects;
    if (const std::optional<FlowBox> box = phoneFieldBox(QStringLiteral("请输入您的手机号后查询订单。"))) {
        effects << Effect::ShowBox {*box};
        return effects;
    }
    const QString phone = m_phone.trimmed();
    m_dialogOpen = true;
    // Another number's orders are not offered while this one's load.
    const bool otherNumber = phone != m_dialogPhone;
    m_dialogPhone = phone;
    if (otherNumber && !m_dialogOrders.isEmpty()) {
        m_dialogOrders.clear();
        effects << Effect::ShowDialogOrders {};
    }
    effects << Effect::OpenOrderDialog {};
    const FlowRequest request = askOrders(Purpose::MyOrders, phone);
    m_dialogToken = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects PurchaseFlow::dialogOrderChosen(int index)
{
    FlowEffects effects;
    if (index < 0 || index >= m_dialogOrders.size())
        return effects;
    const ApiClient::PaidOrderInfo order = m_dialogOrders.at(index);
    // Refused during a transfer with the dialog left open, so the user can pick again afterwards.
    if (const std::optional<FlowBox> refused = refusalWhileBusy()) {
        effects << Effect::ShowBox {*refused};
        return effects;
    }
    effects << Effect::CloseOrderDialog {};
    const FlowEffects adopted = adoptPaidOrder(order);
    effects << adopted;
    if (adopted.has<Effect::ShowBox>())
        return effects;
    const QString path = localArchivePath();
    if (!path.isEmpty()) {
        effects << Effect::Log {QStringLiteral("本地已有完整文件，直接打开：") + path};
        effects << openDownloadedArchive();
        return effects;
    }
    // Chosen in the dialog: the download starts at once, without the reminder.
    effects << startDownload();
    return effects;
}

FlowEffects PurchaseFlow::serviceClicked()
{
    FlowEffects effects;
    if (!m_initReceived) {
        if (!m_initRequestedAgain) {
            m_initRequestedAgain = true;
            effects << Effect::Send {send(FlowRequest::Kind::Init, {})};
        }
        effects << Effect::ShowBox {information(QStringLiteral("客服信息加载中，请稍后再试。"))};
        return effects;
    }
    if (!m_initInfo.advice.isEmpty()) {
        effects << Effect::OpenServiceAddress {};
        return effects;
    }
    if (m_initInfo.service.isEmpty()) {
        effects << Effect::ShowBox {information(QStringLiteral("暂未配置客服联系方式，请联系管理员在后台设置。"))};
        return effects;
    }
    effects << Effect::ShowServiceDialog {};
    return effects;
}

FlowEffects PurchaseFlow::serviceAddressFailed()
{
    FlowEffects effects;
    effects << Effect::Log {QStringLiteral("打开在线客服失败：") + m_initInfo.advice};
    effects << Effect::ShowServiceDialog {};
    return effects;
}

FlowEffects PurchaseFlow::initAnswered(const ApiClient::InitInfo &info)
{
    // A failed init request still counts as an answer; its texts are then empty.
    m_initInfo = info;
    m_initReceived = true;
    return {};
}

FlowEffects PurchaseFlow::closeRequested()
{
    m_closed = false;
    // One question at a time: a second close while it is up waits for its answer.
    if (m_askingClose)
        return {};
    if (m_transfer.kind() == Transfer::Download) {
        m_askingClose = true;
        FlowEffects effects;
        effects << Effect::AskClose {FlowBox {FlowBox::Kind::Question, QStringLiteral("提示"),
                                              QStringLiteral("下载进行中，关闭后下次打开可继续下载。确定关闭？")}};
        return effects;
    }
    return closing();
}

FlowEffects PurchaseFlow::closeAnswered(bool confirmed)
{
    if (!m_askingClose)
        return {};
    m_askingClose = false;
    if (!confirmed)
        return {};
    return closing();
}

FlowEffects PurchaseFlow::closing()
{
    FlowEffects effects;
    m_closed = true;
    // Like a pause that the next run picks up, running or paused: the partial file stays.
    if (m_transfer.kind() == Transfer::Download) {
        effects << Effect::SuspendDownload {};
        m_transfer.ended();
    } else if (m_transfer.kind() == Transfer::Extraction) {
        // Its end arrives through extractionFinished; the service has removed what it wrote.
        effects << Effect::CancelExtraction {};
    }
    return effects;
}

// ---- What the pages show ----

SelectionView PurchaseFlow::selectionView() const
{
    SelectionView view;
    view.banner = m_banner;
    view.products = m_products;
    view.listRevision = m_listRevision;
    view.recommendedIndex = m_recommended;
    view.selectedIndex = m_selected;
    view.currentProduct = m_current;
    view.requirementNotice = m_requirementNotice;
    view.versionListEnabled = versionListEnabled();
    view.fieldsEnabled = fieldsEnabled();
    view.mainButton = mainButton();
    view.card.visible = returningCardVisible();
    // The texts only for a card shown: its link asks the disk what the order's file allows.
    if (view.card.visible) {
        view.card.text = returningCardText();
        view.card.linkText = returningCardLinkText();
    }
    return view;
}

PaymentView PurchaseFlow::paymentView() const
{
    PaymentView view;
    view.payment = m_shownPayment;
    view.status = m_payStatus;
    view.regenerateVisible = m_regenerateVisible;
    view.regenerateEnabled = regenerateEnabled();
    view.polling = polling();
    return view;
}

PaidView PurchaseFlow::paidView() const
{
    PaidView view;
    view.orderSn = m_paidOrderSn;
    view.productName = m_paidProductName;
    view.downloadCaption = downloadButtonCaption();
    view.downloadEnabled = downloadButtonEnabled();
    return view;
}
