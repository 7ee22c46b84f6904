/*
 * Plays a customer and a backend against a PurchaseFlow, one text step at a time, and keeps the
 * first broken rule as the result. possibleSteps() lists what can happen in the present state, and
 * step() carries one such text out: it calls the flow, hands the returned effects to take(), then
 * compares the flow with what the simulated store knows. take() queues the flow's requests in
 * m_sent, where they wait until an answer step picks one, so replies can come late, out of order,
 * stale or twice. m_now counts steps and is the one clock for requests, lists and payments.
 * Numbers in a step are positions in the current queues, so a text may be run only while
 * isPossible() holds for it.
 */
#include "flowrun.h"

#include "compat/versionrequirement.h"

namespace {

const QString kPhoneA = QStringLiteral("13800000001"); // owns Tessara 2024 and Tessara 2027
const QString kPhoneB = QStringLiteral("13900000002"); // owns nothing at the start
// These four texts are compared letter for letter with what the flow shows, so a changed wording
// there must be changed here too. kCreating on the main button is also how the harness tells that
// an order is being made.
const QString kBusyRefusal = QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。");
const QString kCreating = QStringLiteral("正在创建订单...");
const QString kLookupFailed = QStringLiteral("无法确认购买记录，请检查网络后点击重试。");
const QString kDataFailed = QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
// How many ticks a paid code may go unchecked: a code left behind is checked at every fifth.
constexpr int kUncheckedTicksAllowed = PaymentBook::leftCheckEveryTicks;

// Turns the word of a "type" step into the field's text: "bad" gives a number of only seven
// digits, and an unknown word gives an empty string.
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

// Purchases are compared by this year and not by product id, so two products of one year count as
// the same thing owned.
int yearOf(const QString &name)
{
    return versionYearOf(name);
}

} // namespace

FlowRun::FlowRun()
    : m_flow(MachineFacts {22631, 16, true})
{
    // 2024 comes twice, the Pro first: an order must be taken up as the version it was bought as.
    m_products.append({20, QStringLiteral("Tessara 2020"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    m_products.append({22, QStringLiteral("Tessara 2022"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    m_products.append({23, QStringLiteral("Tessara 2024 Pro"), QStringLiteral("v"), QStringLiteral("2GB"), 159});
    m_products.append({24, QStringLiteral("Tessara 2024"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    m_products.append({26, QStringLiteral("Tessara 2026"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    m_products.append({27, QStringLiteral("Tessara 2027"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    // The catalogue changed: another order, and 2025 added.
    m_otherProducts = {m_products.at(5), m_products.at(3), m_products.at(2), m_products.at(0), m_products.at(1),
                       m_products.at(4)};
    // The ids now run 27, 24, 25, 23, 20, 22, 26, so a position no longer means the same version:
    // index 0 was 2020 in the first list and is 2027 here. A selection kept by index instead of by
    // product would show up as a change.
    m_otherProducts.insert(2, {25, QStringLiteral("Tessara 2025"), QStringLiteral("v"), QStringLiteral("2GB"), 99});
    StoreOrder a24;
    a24.sn = QStringLiteral("SN-A24");
    a24.phone = kPhoneA;
    a24.productId = 24;
    a24.name = QStringLiteral("Tessara 2024");
    a24.paid = true;
    // Step 0 lies before anything a step can do, so owned() finds this order whatever step it is
    // asked about.
    a24.paidAt = 0;
    a24.time = QStringLiteral("2024-01-01");
    // The copy carries over the phone, the paid flag and the payment step; only what differs is
    // set below.
    StoreOrder a27 = a24;
    a27.sn = QStringLiteral("SN-A27");
    a27.productId = 27;
    a27.name = QStringLiteral("Tessara 2027");
    a27.time = QStringLiteral("2024-01-02");
    m_store << a24 << a27;
    startFlow();
}

// Begins one run of the program with a fresh flow. The store, the remembered number and the kept
// files belong to the harness and outlive the flow, as a backend and a disk would.
void FlowRun::startFlow()
{
    // As the window starts it: the save folder, the remembered number, then the first requests.
    m_flow = PurchaseFlow(MachineFacts {22631, 16, true});
    // The probe holds its own copy, so a file added to m_keptFiles later is reported only to the
    // flow of the next run.
    const QSet<QString> kept = m_keptFiles;
    m_flow.setKeptDownloadProbe([kept](const QString &, const QString &, const QString &file) {
        return kept.contains(file) ? 40 : -1;
    });
    m_flow.savePathChanged(QStringLiteral("/nonexistent/save"));
    m_fieldPhone = m_rememberedPhone;
    if (!m_fieldPhone.isEmpty())
        m_flow.phoneEdited(m_fieldPhone);
    // The tag describes the call, not each request: take() files the product request under
    // Products and turns an order list asked for here into a Lookup.
    take(m_flow.started(), Tag::Products, false, false);
}

// Ends the run and begins another in the same step. What only the old process knew is cleared,
// while m_store, m_rememberedPhone, m_keptFiles and m_confirmedSns stay. m_now goes on counting,
// so steps of different runs can still be compared.
void FlowRun::restart()
{
    // Quitting keeps a download's partial file, which the next run offers to continue.
    const bool downloading = m_flow.transfer() == PurchaseFlow::Transfer::Download;
    // The transfer is read before this call, since closing may change it and the check below needs
    // to know what was running.
    const FlowEffects closed = m_flow.closing();
    if (downloading && !closed.has<Effect::SuspendDownload>())
        fail(QStringLiteral("8: quitting during a download does not keep its partial file"));
    if (downloading)
        m_keptFiles.insert(m_flow.downloadFileName());
    // What the old process asked is never answered, and what it knew is gone with it; the codes it
    // showed may still be paid, but only the next run's lookups can tell.
    ++m_run;
    // With the queue emptied, no answer step can deliver an old token to the new flow.
    m_sent.clear();
    m_answered.clear();
    m_retriesDue.clear();
    m_owedSns.clear();
    m_uncheckedTicks.clear();
    m_codeShownUntil.clear();
    m_lastList.clear();
    m_listedAt.clear();
    m_listedYears.clear();
    m_listedSns.clear();
    m_reminderToken = 0;
    m_reminderForSn.clear();
    m_dialogShown = false;
    m_dialogHasRows = false;
    m_dialogPhone.clear();
    m_closed = false;
    m_closeAsked = false;
    startFlow();
}

// Returns a position in m_sent, or -1 when fewer requests of the kind are waiting. The count goes
// down only on a matching kind, because && stops before n-- otherwise: with Products, Orders,
// Orders queued, the Orders request for n = 1 is at position 2.
int FlowRun::nth(FlowRequest::Kind kind, int n) const
{
    // The n-th request of that kind on its way, oldest first.
    for (int i = 0; i < m_sent.size(); ++i) {
        if (m_sent.at(i).request.kind == kind && n-- == 0)
            return i;
    }
    return -1;
}

int FlowRun::countOf(FlowRequest::Kind kind) const
{
    int count = 0;
    for (const Sent &sent : m_sent)
        count += sent.request.kind == kind ? 1 : 0;
    return count;
}

// The position in this list is the number in a "pay" step. Codes shown by earlier runs are
// included, and a code drops out once it is paid or has had PaymentBook::expiryAnswers answers
// that did not say paid.
QStringList FlowRun::payableSns() const
{
    // Any code shown so far, until the backend would have let it expire.
    QStringList sns;
    for (const StoreOrder &order : m_store) {
        if (order.shown && !order.paid && order.unpaidChecks < PaymentBook::expiryAnswers)
            sns << order.sn;
    }
    return sns;
}

// Builds the texts that step() understands, from the flow's visible state and the harness's
// queues. A new step needs its text here and its branch in step(), with the words in the same
// places, since step() reads them by position.
QStringList FlowRun::possibleSteps() const
{
    QStringList steps;
    steps << QStringLiteral("lookup due") << QStringLiteral("restart");
    // After the window has closed, only a late lookup timer and a new start can still happen.
    if (m_closed)
        return steps;
    const PurchaseFlow::Page page = m_flow.page();
    const bool selection = page == PurchaseFlow::Page::Selection;
    if (nth(FlowRequest::Kind::Products, 0) >= 0)
        steps << QStringLiteral("list ok") << QStringLiteral("list fail") << QStringLiteral("list empty")
              << QStringLiteral("list other");
    if (selection && m_flow.bannerVisible())
        steps << QStringLiteral("retry");
    if (selection && m_flow.versionListEnabled()) {
        for (int i = 0; i < m_flow.products().size(); ++i) {
            // The version already selected is left out, so a select step is always a change.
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
    // At most the three oldest waiting lists can be answered at one time, which keeps the choice
    // small. The cap by countOf() also guarantees that nth() below finds a request and does not
    // return -1.
    for (int n = 0; n < qMin(countOf(FlowRequest::Kind::Orders), 3); ++n) {
        steps << QStringLiteral("answer orders %1 ok").arg(n) << QStringLiteral("answer orders %1 fail").arg(n);
        // A stale list lacks an order that an earlier list showed, so it makes sense only for a
        // number that has had one listed.
        if (!m_listedSns.value(m_sent.at(nth(FlowRequest::Kind::Orders, n)).request.phone).isEmpty())
            steps << QStringLiteral("answer orders %1 stale").arg(n);
    }
    // Besides success and failure, a create can succeed without any code ("empty") or come back
    // for another version ("other").
    for (int n = 0; n < qMin(countOf(FlowRequest::Kind::CreateOrder), 2); ++n)
        steps << QStringLiteral("answer create %1 ok").arg(n) << QStringLiteral("answer create %1 fail").arg(n)
              << QStringLiteral("answer create %1 empty").arg(n) << QStringLiteral("answer create %1 other").arg(n);
    for (int n = 0; n < qMin(countOf(FlowRequest::Kind::CheckPayment), 3); ++n) {
        steps << QStringLiteral("answer check %1").arg(n) << QStringLiteral("answer check %1 error").arg(n);
        const StoreOrder *order = storeOrder(m_sent.at(nth(FlowRequest::Kind::CheckPayment, n)).forSn);
        // Only for a paid order does a stale answer, still saying unpaid, differ from the plain
        // one.
        if (order && order->paid)
            steps << QStringLiteral("answer check %1 stale").arg(n);
    }
    // Answers already given can be delivered a second time; the answering methods keep the last
    // three.
    for (int n = 0; n < m_answered.size(); ++n)
        steps << QStringLiteral("again %1").arg(n);
    for (int n = 0; n < qMin(payableSns().size(), 4); ++n)
        steps << QStringLiteral("pay %1").arg(n);
    if (m_flow.pollTimerNeeded())
        steps << QStringLiteral("tick");
    if (page == PurchaseFlow::Page::Payment) {
        steps << QStringLiteral("back");
        // An expire step sends and answers its own checks, so it starts only when none is on its
        // way.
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
    // A token of 0 stands for no open question; step() puts it back to 0 as soon as the question
    // is answered.
    if (m_reminderToken)
        steps << QStringLiteral("reminder yes") << QStringLiteral("reminder no");
    if (m_flow.transfer() == PurchaseFlow::Transfer::Download)
        steps << QStringLiteral("download ok") << QStringLiteral("download fail")
              << (m_flow.downloadPaused() ? QStringLiteral("resume") : QStringLiteral("pause"));
    // Several orders can be waiting for their download data to be asked again, and their retries
    // may come due in any order.
    for (int n = 0; n < m_retriesDue.size(); ++n)
        steps << QStringLiteral("retry due %1").arg(n);
    steps << QStringLiteral("my orders");
    if (m_dialogShown) {
        for (int i = 0; i < m_flow.dialogOrders().size(); ++i)
            steps << QStringLiteral("choose %1").arg(i);
    }
    // While the question about closing is open, its two answers replace "close". The other steps
    // stay possible, so downloads and payments can go on behind the question.
    if (m_closeAsked)
        steps << QStringLiteral("close yes") << QStringLiteral("close no");
    else
        steps << QStringLiteral("close");
    return steps;
}

// The list is built anew on each call, so the answer holds only until the next step. For example,
// "pay 1" is possible only while at least two codes are payable.
bool FlowRun::isPossible(const QString &step) const
{
    return possibleSteps().contains(step);
}

// Only the first violation is kept, since those after it may be mere consequences. A text must not
// be empty, because an empty m_violation means that no rule was broken.
void FlowRun::fail(const QString &row)
{
    if (m_violation.isEmpty())
        m_violation = row;
}

// Null when no order has this number. The pointer leads into m_store, so it must not be used after
// an order has been appended there.
const FlowRun::StoreOrder *FlowRun::storeOrder(const QString &sn) const
{
    for (const StoreOrder &order : m_store) {
        if (order.sn == sn)
            return &order;
    }
    return nullptr;
}

// The same search for callers that change the order found, such as pay() marking it paid or
// answerCheck() counting its unpaid answers.
FlowRun::StoreOrder *FlowRun::storeOrder(const QString &sn)
{
    for (StoreOrder &order : m_store) {
        if (order.sn == sn)
            return &order;
    }
    return nullptr;
}

// What a backend that is up to date would list for the number: its paid orders in the sequence
// they were created, not the sequence they were paid. An order whose code is still unpaid is left
// out.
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

// Tells whether the number had bought this year's version by the given step. An order paid at step
// 7 counts for step 7 and later, but not for step 6, which lets a caller ask what a list sent at
// that moment could have shown.
bool FlowRun::owned(const QString &phone, const ProductEntry &product, int atStep) const
{
    for (const StoreOrder &order : m_store) {
        if (order.phone == phone && order.paid && order.paidAt <= atStep && yearOf(order.name) == yearOf(product.name))
            return true;
    }
    return false;
}

// Counts what the customer sees as visits. take() stamps a request with the current visit, and
// answerOrders() compares the stamp later to tell whether a card answer still belongs to the page
// it was clicked on.
void FlowRun::noteShowing()
{
    // A page shown anew, or the same page for another order or code.
    const bool changed = m_flow.page() != m_shownPage || m_flow.paidOrderSn() != m_shownPaidSn
                         || m_flow.shownPayment().id != m_shownPaymentId;
    if (!changed)
        return;
    ++m_visit;
    m_shownPage = m_flow.page();
    m_shownPaidSn = m_flow.paidOrderSn();
    m_shownPaymentId = m_flow.shownPayment().id;
}

// Runs one step in a fixed sequence: note the state before, call the flow through the matching
// branch, check the rules that compare before and after, and last the rules that hold in any
// state. A branch must pass its effects to take(), or the requests in them could never be
// answered.
void FlowRun::step(const QString &text)
{
    // The clock moves once for each step, before anything else, so all that one step sends, pays
    // or shows bears the same time.
    ++m_now;
    const QStringList words = text.split(QLatin1Char(' '));
    const QString verb = words.value(0);
    const PurchaseFlow::Transfer transferBefore = m_flow.transfer();
    const QString takenUpBefore = m_flow.takenUpOrderSn();
    const QString urlBefore = m_flow.downloadUrl();
    // The end of a download is the one moment when the flow may move on to an order that waited
    // for it, so these two steps are exempt from rule 9 below.
    const bool endsTransfer = text == QLatin1String("download ok") || text == QLatin1String("download fail");
    const bool restarts = text == QLatin1String("restart");
    const PurchaseFlow::Page pageBefore = m_flow.page();
    // The code on the payment page is looked at, and may be paid, until this step leaves it.
    if (pageBefore == PurchaseFlow::Page::Payment && payableSns().contains(m_flow.shownPayment().orderSn))
        m_codeShownUntil[m_flow.shownPayment().phone] = m_now;

    if (text == QLatin1String("restart")) {
        restart();
    } else if (text == QLatin1String("lookup due")) {
        take(m_flow.phoneLookupDue(), Tag::Lookup, false, false);
    } else if (verb == QLatin1String("list")) {
        answerProducts(words.value(1));
    } else if (text == QLatin1String("retry")) {
        take(m_flow.retryProductsClicked(), Tag::Products, true, false);
    } else if (verb == QLatin1String("select")) {
        take(m_flow.productSelected(words.value(1).toInt()), Tag::Lookup, true, false);
    } else if (verb == QLatin1String("type")) {
        // The field is updated before the flow hears of it, because take() records the field's
        // number with each request.
        m_fieldPhone = phoneOf(words.value(1));
        take(m_flow.phoneEdited(m_fieldPhone), Tag::Lookup, true, false);
    } else if (text == QLatin1String("click")) {
        // Set before take(), so a list requested by this very click has sentAt equal to
        // m_orderClickAt and counts as asked for after the click.
        m_orderClickAt = m_now;
        take(m_flow.mainButtonClicked(), Tag::BeforeOrder, true, true);
    } else if (text == QLatin1String("card")) {
        take(m_flow.returningCardClicked(), Tag::Card, true, false);
    } else if (verb == QLatin1String("answer")) {
        // The words of "answer orders 1 stale" are the kind, the position among waiting requests
        // of that kind, and the outcome. For "answer check 0" the last word is missing and
        // value(3) is empty, which means a plain answer.
        const int n = words.value(2).toInt();
        if (words.value(1) == QLatin1String("orders"))
            answerOrders(n, words.value(3) != QLatin1String("fail"), words.value(3) == QLatin1String("stale"));
        else if (words.value(1) == QLatin1String("create"))
            answerCreate(n, words.value(3));
        else
            answerCheck(n, words.value(3) == QLatin1String("error"), words.value(3) == QLatin1String("stale"));
    } else if (verb == QLatin1String("again")) {
        answerAgain(words.value(1).toInt());
    } else if (verb == QLatin1String("pay")) {
        pay(words.value(1).toInt());
    } else if (text == QLatin1String("tick")) {
        tick();
    } else if (text == QLatin1String("expire")) {
        // The codes go unpaid until the one shown expires, or a payment shows; every check answered.
        for (int i = 0; i < PaymentBook::expiryAnswers + 1 && m_flow.polling() && m_violation.isEmpty(); ++i) {
            // Each pass makes one tick and answers all the checks waiting after it, so that no
            // check in flight holds up the next. The passes share one m_now, since the clock
            // counts steps and not ticks.
            tick();
            while (nth(FlowRequest::Kind::CheckPayment, 0) >= 0 && m_violation.isEmpty())
                answerCheck(0, false);
        }
    } else if (text == QLatin1String("back")) {
        // Marked before the flow is told, so only what was on its way at the click is given up,
        // not a request that going back itself sends. answerCreate() reads the mark when the late
        // answer arrives.
        for (Sent &sent : m_sent) {
            if (sent.tag == Tag::Create || sent.tag == Tag::BeforeOrder)
                sent.givenUpByBack = true;
        }
        take(m_flow.backClicked(), Tag::Lookup, true, false);
        if (m_flow.mainButton().caption == kCreating)
            fail(QStringLiteral("5: after going back the selection page still waits for an order"));
        // Leaving a paid page with more paid pages owed leads to the next one.
        if (pageBefore == PurchaseFlow::Page::Paid && transferBefore == PurchaseFlow::Transfer::None
            && !m_owedSns.isEmpty()) {
            // The list is in the order the payments were confirmed, and each page shown takes its
            // order off the front.
            const QString owed = m_owedSns.takeFirst();
            if (m_flow.page() != PurchaseFlow::Page::Paid || m_flow.paidOrderSn() != owed)
                fail(QStringLiteral("3: leaving a paid page did not lead to %1's, owed after it").arg(owed));
        }
    } else if (text == QLatin1String("regenerate")) {
        // A new code is a new order, so this click needs its own list of the number's purchases,
        // just as the main button does.
        m_orderClickAt = m_now;
        take(m_flow.regenerateClicked(), Tag::BeforeOrder, true, true);
    } else if (text == QLatin1String("download")) {
        const FlowEffects effects = m_flow.downloadClicked();
        // The order is noted when the question is asked, because another one could be taken up
        // before the answer comes.
        if (effects.has<Effect::AskReminder>())
            m_reminderForSn = m_flow.takenUpOrderSn();
        take(effects, Tag::Lookup, true, false);
    } else if (verb == QLatin1String("reminder")) {
        // The token is cleared before the answer is given, so that a new question among the
        // effects can set it again in take().
        const int token = m_reminderToken;
        m_reminderToken = 0;
        const FlowEffects effects = m_flow.reminderAnswered(token, words.value(1) == QLatin1String("yes"));
        if (effects.has<Effect::StartDownload>() && m_flow.takenUpOrderSn() != m_reminderForSn)
            fail(QStringLiteral("4: the reminder's 确定 downloads %1, not %2 it was asked for")
                     .arg(m_flow.takenUpOrderSn(), m_reminderForSn));
        take(effects, Tag::Lookup, true, false);
    } else if (text == QLatin1String("download ok")) {
        take(m_flow.downloadFinished(true, QString(), QStringLiteral("/nonexistent/save/got.zip")), Tag::Lookup, false, false);
    } else if (text == QLatin1String("download fail")) {
        take(m_flow.downloadFinished(false, QStringLiteral("网络错误"), QString()), Tag::Lookup, false, false);
    } else if (text == QLatin1String("pause")) {
        take(m_flow.downloadPausedChanged(true), Tag::Lookup, false, false);
    } else if (text == QLatin1String("resume")) {
        take(m_flow.downloadPausedChanged(false), Tag::Lookup, false, false);
    } else if (verb == QLatin1String("retry")) {
        // A plain "retry" was caught further up, so here the text is "retry due N", with N a
        // position among the map's keys. The retry is removed before the flow is called, and its
        // order number goes along so that the new request can be matched to it.
        const int token = m_retriesDue.keys().value(words.value(2).toInt());
        const QString sn = m_retriesDue.take(token);
        take(m_flow.downloadDataRetryDue(token), Tag::DownloadData, false, false, sn);
    } else if (text == QLatin1String("my orders")) {
        // The dialog belongs to the number in the field at the moment it opens. Later typing must
        // not change what "choose" is measured against, so the number is stored only with this
        // effect.
        const FlowEffects effects = m_flow.myOrdersClicked();
        if (effects.has<Effect::OpenOrderDialog>())
            m_dialogPhone = m_fieldPhone;
        take(effects, Tag::MyOrders, true, false);
    } else if (verb == QLatin1String("choose")) {
        const int index = words.value(1).toInt();
        // Looked up before the flow is told of the choice, while the dialog's list is still the
        // one the customer sees.
        const StoreOrder *chosen = storeOrder(m_flow.dialogOrders().value(index).orderSn);
        if (chosen && chosen->phone != m_dialogPhone)
            fail(QStringLiteral("4: my orders for %1 offers %2 of another number").arg(m_dialogPhone, chosen->sn));
        take(m_flow.dialogOrderChosen(index), Tag::Lookup, true, false);
    } else if (text == QLatin1String("close") || text == QLatin1String("close yes")) {
        // "close" and "close yes" share this branch. The flag is read and then cleared, and its
        // old value decides whether the flow gets a first request or the customer's confirmation.
        const bool asked = m_closeAsked;
        m_closeAsked = false;
        const FlowEffects effects = asked ? m_flow.closeAnswered(true) : m_flow.closeRequested();
        // A download running or paused asks first, once; nothing else does.
        if (!asked && transferBefore == PurchaseFlow::Transfer::Download) {
            // The first request during a download must only ask: keeping the partial file or
            // accepting the close already now is a violation, because the customer may still
            // decline.
            m_closeAsked = effects.has<Effect::AskClose>();
            if (!m_closeAsked || effects.has<Effect::SuspendDownload>() || m_flow.closeAccepted())
                fail(QStringLiteral("8: closing during a download closes without asking"));
        } else {
            m_closed = true;
            if (effects.has<Effect::AskClose>() || !m_flow.closeAccepted())
                fail(QStringLiteral("8: a close with nothing to lose is asked about, or refused"));
            // Reached with a download only after the customer has confirmed, since the unconfirmed
            // case went the other way above.
            if (transferBefore == PurchaseFlow::Transfer::Download && !effects.has<Effect::SuspendDownload>())
                fail(QStringLiteral("8: closing during a download (running or paused) does not keep its partial file"));
        }
        take(effects, Tag::Lookup, false, false);
    } else if (text == QLatin1String("close no")) {
        m_closeAsked = false;
        take(m_flow.closeAnswered(false), Tag::Lookup, false, false);
        // Declining has to leave everything as it was, so the transfer is compared with the one
        // from before the step.
        if (m_flow.closeAccepted() || m_flow.transfer() != transferBefore)
            fail(QStringLiteral("8: declining to close still closes or stops the transfer"));
    }

    // Both the order and the address are compared, since the address could change under the same
    // order. A restart is exempt because it replaces the whole flow.
    if (transferBefore != PurchaseFlow::Transfer::None && !endsTransfer && !restarts
        && (m_flow.takenUpOrderSn() != takenUpBefore || m_flow.downloadUrl() != urlBefore))
        fail(QStringLiteral("9: another order was taken up during a transfer"));
    if (endsTransfer && transferBefore == PurchaseFlow::Transfer::Download && !m_owedSns.isEmpty()) {
        // A payment confirmed during the transfer leads to its paid page once the transfer ends;
        // of several, the first owed, and the others after it.
        const QString owed = m_owedSns.takeFirst();
        if (m_flow.page() != PurchaseFlow::Page::Paid || m_flow.paidOrderSn() != owed)
            fail(QStringLiteral("3: the paid order %1 did not lead to its paid page after the transfer").arg(owed));
    }
    if (m_flow.takenUpOrderSn() != takenUpBefore) {
        // 6: an order is taken up as the version it was bought as.
        const StoreOrder *order = storeOrder(m_flow.takenUpOrderSn());
        bool listed = false;
        // The rule is applied only if the bought product is in the current list, for otherwise the
        // flow has no entry to select. An order unknown to the store gives -1, which keeps it
        // unlisted as long as no entry has that id.
        for (const ProductEntry &entry : m_flow.products())
            listed = listed || entry.id == (order ? order->productId : -1);
        if (order && listed && m_flow.currentProduct().id != order->productId)
            fail(QStringLiteral("6: %1, bought as %2, is taken up as %3")
                     .arg(order->sn, order->name, m_flow.currentProduct().name));
    }
    checkAlways();
    noteShowing();
}

// Changes only the store. The flow learns of the payment later, through a check or an order list,
// which is what lets a payment fall between any two other steps.
void FlowRun::pay(int index)
{
    // The customer scans one of the codes shown so far and pays it, whatever the window shows now.
    StoreOrder *order = storeOrder(payableSns().value(index));
    if (!order)
        return;
    order->paid = true;
    order->paidAt = m_now;
    // The step number is padded to four digits, so step 37 gives "2025-0037". Compared as text,
    // that comes after the two orders from 2024 and before a payment of a later step.
    order->time = QStringLiteral("2025-%1").arg(m_now, 4, 10, QLatin1Char('0'));
    // Only the run that showed the code watches it.
    if (order->shownInRun == m_run)
        m_uncheckedTicks[order->sn] = 0;
}

// An order is being followed up while a payment check or a request for its download data is on its
// way, or while a retry for that data is due. Any one of these will bring the flow back to it.
bool FlowRun::watched(const QString &sn) const
{
    for (const Sent &sent : m_sent) {
        if ((sent.tag == Tag::Check || sent.tag == Tag::DownloadData) && sent.forSn == sn)
            return true;
    }
    for (const QString &due : m_retriesDue) {
        if (due == sn)
            return true;
    }
    return false;
}

// One beat of the poll timer, followed by the count of ticks that each paid code has gone without
// attention.
void FlowRun::tick()
{
    // The checks sent by this tick must be in m_sent before the loop, or watched() would miss them
    // and the count would be one too high.
    take(m_flow.pollTick(), Tag::Check, false, false);
    // 3: a paid code is checked again within a few ticks until it is confirmed.
    for (auto it = m_uncheckedTicks.begin(); it != m_uncheckedTicks.end(); ++it) {
        if (m_confirmedSns.contains(it.key()))
            continue;
        const StoreOrder *order = storeOrder(it.key());
        // A code that has used up its unpaid answers has expired for the flow too, so it is no
        // longer required to be checked.
        if (!order || order->unpaidChecks >= PaymentBook::expiryAnswers)
            continue;
        // Only ticks in a row count, since any sign of attention starts again at 0. With five
        // allowed, counts 1 to 5 pass and the sixth unwatched tick in a row is a violation.
        it.value() = watched(it.key()) ? 0 : it.value() + 1;
        if (it.value() > kUncheckedTicksAllowed)
            fail(QStringLiteral("3: the paid code %1 is no longer checked").arg(it.key()));
    }
}

// Takes in what a call to the flow returned: requests are queued for later answers, and other
// effects update the harness's picture of dialogs, reminders and retries. The tag says why the
// flow was called, userAction whether the customer did it, allowsCreate whether an order may come
// of it, and forSn which paid order it is about.
void FlowRun::take(const FlowEffects &effects, Tag tag, bool userAction, bool allowsCreate, const QString &forSn)
{
    int creates = 0;
    for (const FlowRequest &request : effects.requests()) {
        Sent sent;
        sent.request = request;
        sent.sentAt = m_now;
        sent.visit = m_visit;
        sent.phoneInField = m_fieldPhone;
        switch (request.kind) {
        // This request is not queued, so the harness never answers it.
        case FlowRequest::Kind::Init:
            continue;
        case FlowRequest::Kind::Products:
            sent.tag = Tag::Products;
            break;
        case FlowRequest::Kind::CheckPayment:
            sent.tag = Tag::Check;
            sent.forSn = request.orderSn;
            break;
        case FlowRequest::Kind::Orders:
            // An order list sent along with a product, tick or create call is a mere lookup. Other
            // tags are kept, because answerOrders() chooses by tag which changes the answer may
            // make.
            sent.tag = tag == Tag::Products || tag == Tag::Check || tag == Tag::Create ? Tag::Lookup : tag;
            // The permission travels with the lookup: if its answer leads to a create,
            // answerOrders() passes it back here, so one click can reach its order across two
            // steps.
            sent.allowsCreate = allowsCreate && tag == Tag::BeforeOrder;
            sent.forSn = tag == Tag::DownloadData ? forSn : QString();
            if (sent.tag == Tag::Card) {
                // The new request is not in m_sent yet, so this takes the mark from earlier card
                // clicks only and leaves requests with other tags as they are.
                for (Sent &earlier : m_sent)
                    earlier.latestCard = earlier.latestCard && earlier.tag != Tag::Card;
            }
            break;
        case FlowRequest::Kind::CreateOrder: {
            sent.tag = Tag::Create;
            ++creates;
            // creates starts at 0 on each call, so a second create among the effects of one call
            // is caught even when the first was allowed.
            if (!allowsCreate || creates > 1)
                fail(QStringLiteral("2: a create that no user action asked for (or a second one for one action)"));
            ProductEntry product;
            // The request names its product by id, while owned() needs the entry's name to find
            // the year.
            for (const ProductEntry &entry : m_flow.products()) {
                if (entry.id == request.productId)
                    product = entry;
            }
            // 1: after a code was shown for the number, only a list asked for after the click
            // tells what it owns; before that, any list does (nothing can be paid meanwhile).
            // A code an earlier run showed is not known to this one: its payment is told by a list,
            // like an order bought elsewhere, as of the moment that list left.
            bool codeShown = false;
            // Kept apart from codeShown because the two ask for different proof: a code of this
            // run demands a list sent since the click, a code of an earlier run only that
            // ownership be judged as of the list's moment.
            bool codeShownBefore = false;
            for (const StoreOrder &order : m_store) {
                if (order.shown && order.phone == request.phone) {
                    codeShown = codeShown || order.shownInRun == m_run;
                    codeShownBefore = codeShownBefore || order.shownInRun != m_run;
                }
            }
            int listedAt = -1;
            // Finds the latest list that counts. With a click at step 12 and lists sent at steps 9
            // and 12, a number with a code from this run may use only the one from 12; with the
            // list from 9 alone, listedAt stays -1 and the order is a violation.
            for (const int at : m_listedAt.value(request.phone)) {
                if (!codeShown || at >= m_orderClickAt)
                    listedAt = qMax(listedAt, at);
            }
            // If a list counts, ownership is tested next. Once any code was shown, it is tested as
            // of that list, so a payment made after the list left is not held against the flow;
            // with no code shown, it is tested as of now.
            if (listedAt < 0)
                fail(QStringLiteral("1: %1 is ordered for %2 without a list of its orders asked for after the click")
                         .arg(product.name, request.phone));
            else if (owned(request.phone, product, codeShown || codeShownBefore ? listedAt : m_now))
                fail(QStringLiteral("1: %1 is sold again to %2, who owns it").arg(product.name, request.phone));
            break;
        }
        }
        m_sent.append(sent);
    }
    // A retry is stored under forSn, so the caller must pass the order number on, or watched()
    // could not connect the retry with its payment.
    for (const FlowEffect &effect : effects.list()) {
        if (const auto *remembered = std::get_if<Effect::RememberPhone>(&effect))
            m_rememberedPhone = remembered->phone;
        if (const auto *asked = std::get_if<Effect::AskReminder>(&effect))
            m_reminderToken = asked->token;
        else if (std::holds_alternative<Effect::OpenOrderDialog>(effect))
            m_dialogShown = m_dialogHasRows; // loading keeps the rows shown before
        else if (std::holds_alternative<Effect::CloseOrderDialog>(effect))
            m_dialogShown = false;
        else if (std::holds_alternative<Effect::ShowDialogOrders>(effect))
            m_dialogShown = m_dialogHasRows = true;
        else if (const auto *retry = std::get_if<Effect::RetryDownloadDataLater>(&effect))
            m_retriesDue.insert(retry->token, forSn);
    }
    // The same refusal is fine after a click, so only calls that the customer did not cause are
    // checked.
    for (const FlowBox &box : effects.boxes()) {
        if (box.text == kBusyRefusal && !userAction)
            fail(QStringLiteral("9: the refusal box came up for a switch that nobody asked for"));
    }
}

// Answers the oldest product request with the first catalogue, the changed one, an empty one or a
// failure. An order being made must survive whichever arrives.
void FlowRun::answerProducts(const QString &outcome)
{
    const int index = nth(FlowRequest::Kind::Products, 0);
    const Sent sent = m_sent.takeAt(index);
    // Anything but the plain selection page counts as pending, since the payment and paid pages
    // also depend on the selected product.
    const bool orderPending = m_flow.mainButton().caption == kCreating || m_flow.page() != PurchaseFlow::Page::Selection;
    const int selectedBefore = m_flow.currentProduct().id;
    const PurchaseFlow::Page pageBefore = m_flow.page();
    // "empty" and "fail" both give no items; they differ only in the success flag passed below.
    const QVector<ApiClient::ProductItem> items = outcome == QLatin1String("ok")      ? m_products
                                                  : outcome == QLatin1String("other") ? m_otherProducts
                                                                                       : QVector<ApiClient::ProductItem>();
    take(m_flow.productsAnswered(sent.request.token, items, outcome != QLatin1String("fail")), Tag::Products, false, false);
    // A product id of 0 before the answer is not held to the rule, so a first list may set the
    // selection.
    if (orderPending && ((selectedBefore && m_flow.currentProduct().id != selectedBefore) || m_flow.page() != pageBefore))
        fail(QStringLiteral("4: a product list changed the selection or the page while an order was pending"));
}

// Delivers a kept answer under its old token. The effects are only tested for being empty and
// never reach take(), so nothing that follows from them is queued.
void FlowRun::answerAgain(int index)
{
    // The same answer once more: a retried reply, a proxy that doubles it. Nothing may follow.
    const Answered again = m_answered.value(index);
    FlowEffects effects;
    switch (again.sent.request.kind) {
    // The list is built from the store as it is now and may hold an order paid since the first
    // answer; it must be ignored all the same, because its token was already used.
    case FlowRequest::Kind::Orders:
        effects = m_flow.ordersAnswered(again.sent.request.token, again.ok ? paidOf(again.sent.request.phone)
                                                                         : QVector<ApiClient::PaidOrderInfo>(),
                                        again.ok);
        break;
    case FlowRequest::Kind::CreateOrder:
        effects = m_flow.orderCreated(again.sent.request.token, {}, again.ok);
        break;
    case FlowRequest::Kind::CheckPayment: {
        const StoreOrder *order = storeOrder(again.sent.forSn);
        effects = m_flow.paymentChecked(again.sent.request.token, order && order->paid && again.ok, !again.ok);
        break;
    }
    // Product answers are not kept in m_answered, so there is nothing to repeat for them.
    default:
        break;
    }
    if (!effects.isEmpty())
        fail(QStringLiteral("4: an answer given twice was acted on twice"));
}

// Answers one order list and then checks what the flow made of it, by the reason the list was
// asked for. The state before is noted first, because most of the rules are about what must not
// change.
void FlowRun::answerOrders(int n, bool ok, bool stale)
{
    // Removed from the queue before the flow sees the answer, so that a request sent in reply
    // cannot be mistaken for this one.
    const Sent sent = m_sent.takeAt(nth(FlowRequest::Kind::Orders, n));
    const QString phone = sent.request.phone;
    const PurchaseFlow::Page pageBefore = m_flow.page();
    const int paymentBefore = m_flow.shownPayment().id;
    const bool pollingBefore = m_flow.polling();
    const int selectedBefore = m_flow.currentProduct().id;
    const QString takenUpBefore = m_flow.takenUpOrderSn();
    const bool orderBusy = m_flow.mainButton().caption == kCreating || pageBefore == PurchaseFlow::Page::Payment;

    QVector<ApiClient::PaidOrderInfo> items = ok ? paidOf(phone) : QVector<ApiClient::PaidOrderInfo>();
    if (stale) {
        // The replica has not caught up with the order listed last: any list proves what it
        // holds, but this one lacks an order an earlier one showed.
        for (int i = items.size() - 1; i >= 0; --i) {
            // The search runs from the end and removes a single order. If SN-A24 and SN-A27 have
            // both been listed, a stale answer still holds SN-A24 but lacks SN-A27.
            if (m_listedSns.value(phone).contains(items.at(i).orderSn)) {
                items.removeAt(i);
                break;
            }
        }
    }
    // Recorded before the flow is called, because the answer may lead straight to a create, and
    // take() judges that by these lists. The time kept is when the request left, since a payment
    // made after that may be missing from the answer.
    if (ok) {
        m_listedAt[phone].append(sent.sentAt);
        for (const ApiClient::PaidOrderInfo &item : items) {
            m_listedYears[phone].insert(yearOf(item.name));
            m_listedSns[phone].insert(item.orderSn);
        }
    }
    // The pair holds the latest sending step among successful lists and whether the last answer
    // succeeded. If lists sent at steps 5 and 8 are answered in reverse, 8 stays; a failure after
    // that gives 8 with false.
    const int freshest = m_lastList.value(phone, {-1, false}).first;
    m_lastList[phone] = {ok ? qMax(sent.sentAt, freshest) : freshest, ok};
    m_answered.append({sent, ok, QString()});
    if (m_answered.size() > 3)
        m_answered.removeFirst();

    const FlowEffects effects = m_flow.ordersAnswered(sent.request.token, items, ok);
    // An order list asked for in an answer is a lookup (the download data is asked again through
    // its retry); the code a retry is for comes with it.
    take(effects, sent.tag == Tag::BeforeOrder ? Tag::BeforeOrder : Tag::Lookup, false, sent.allowsCreate, sent.forSn);

    // True when page, code, polling and order are all as before. The selection is not part of it
    // and is compared separately where it matters.
    const bool unchanged = m_flow.page() == pageBefore && m_flow.shownPayment().id == paymentBefore
                           && m_flow.polling() == pollingBefore && m_flow.takenUpOrderSn() == takenUpBefore;
    switch (sent.tag) {
    case Tag::Lookup:
    case Tag::MyOrders:
        // Such an answer may refresh buttons, the card or the dialog, but must not interrupt the
        // customer.
        if (!unchanged || effects.has<Effect::ShowBox>() || m_flow.currentProduct().id != selectedBefore)
            fail(QStringLiteral("4: a lookup or my orders answer changed the page, the order or the selection, or raised a box"));
        break;
    case Tag::BeforeOrder:
        for (const FlowBox &box : effects.boxes()) {
            // Only the failed lookup has a fixed text here; boxes after a successful one are not
            // judged.
            if (!ok && box.text != kLookupFailed)
                fail(QStringLiteral("texts: the failed lookup before an order says \"%1\"").arg(box.text));
        }
        break;
    case Tag::Card: {
        // The customer has moved on if an order was already under way when the answer came, or if
        // a create or its lookup was sent after the card click.
        bool movedOn = orderBusy;
        for (const Sent &other : m_sent) {
            if ((other.tag == Tag::Create || other.tag == Tag::BeforeOrder) && other.sentAt > sent.sentAt)
                movedOn = true;
        }
        if (movedOn && (!unchanged || effects.has<Effect::ShowBox>()))
            fail(QStringLiteral("4: a late card answer took over an order being made, or raised a box"));
        // Only the latest click's answer acts, for the number in the field and the page it was clicked on.
        const bool stale = !sent.latestCard || sent.visit != m_visit || phone != m_fieldPhone;
        if (stale && !unchanged)
            fail(QStringLiteral("4: a card answer for an earlier click, page or number took over (%1)").arg(phone));
        break;
    }
    case Tag::DownloadData:
        if (ok) {
            for (const ApiClient::PaidOrderInfo &order : items) {
                // The list holds all paid orders of the number, but this request was made for one
                // of them, and a payment already confirmed must not be counted twice.
                if (order.orderSn != sent.forSn || m_confirmedSns.contains(order.orderSn))
                    continue;
                m_confirmedSns.insert(order.orderSn);
                // During a transfer the paid page has to wait, so the order joins the queue that
                // step() works off when the transfer ends or a paid page is left. Otherwise the
                // page must be there at once.
                if (m_flow.transfer() != PurchaseFlow::Transfer::None)
                    m_owedSns << order.orderSn;
                else if (m_flow.page() != PurchaseFlow::Page::Paid || m_flow.paidOrderSn() != order.orderSn)
                    fail(QStringLiteral("3: the paid order %1 did not lead to its paid page").arg(order.orderSn));
            }
        }
        // No retry and no confirmation means that the flow has stopped trying. Marking the order
        // confirmed ends the demand that it be watched, and what remains to check is that the
        // customer was told.
        if (!effects.has<Effect::RetryDownloadDataLater>() && !m_confirmedSns.contains(sent.forSn)) {
            // Given up after its retries: the customer is told, on the payment page or in a box.
            m_confirmedSns.insert(sent.forSn);
            // The status text counts only while the payment page shows this very order; on any
            // other page or code it takes a box to reach the customer.
            bool told = m_flow.page() == PurchaseFlow::Page::Payment && m_flow.shownPayment().orderSn == sent.forSn
                        && m_flow.payStatus() == kDataFailed;
            for (const FlowBox &box : effects.boxes())
                told = told || box.text == kDataFailed;
            if (!told)
                fail(QStringLiteral("3: giving up the download data of %1 says so where the customer does not look")
                         .arg(sent.forSn));
        }
        break;
    default:
        break;
    }
}

// Plays the backend for a create request. The order exists in the store from here on, but it
// becomes payable only if the flow really shows its code.
void FlowRun::answerCreate(int n, const QString &outcome)
{
    const Sent sent = m_sent.takeAt(nth(FlowRequest::Kind::CreateOrder, n));
    QVector<ApiClient::CreateOrderItem> items;
    QString sn;
    if (outcome == QLatin1String("ok") || outcome == QLatin1String("other")) {
        sn = QStringLiteral("SN-%1").arg(++m_nextSn);
        StoreOrder order;
        order.sn = sn;
        order.phone = sent.request.phone;
        order.productId = sent.request.productId;
        // The backend may make the order for another version than the one asked for.
        if (outcome == QLatin1String("other"))
            order.productId = sent.request.productId == 20 ? 22 : 20;
        // Both catalogues are searched, because 2025 is only in the second one.
        for (const ApiClient::ProductItem &product : m_products + m_otherProducts) {
            if (product.id == order.productId)
                order.name = product.name;
        }
        m_store.append(order);
        // Both items carry the same order number, so they are two ways to pay one order.
        items.append({1, QString(), QStringLiteral("/check"), sn, 99});
        items.append({2, QString(), QStringLiteral("/check"), sn, 99});
    }
    // An "empty" outcome is kept as a success, since the request itself did not fail.
    m_answered.append({sent, outcome != QLatin1String("fail"), outcome});
    if (m_answered.size() > 3)
        m_answered.removeFirst();
    const int paymentBefore = m_flow.shownPayment().id;
    take(m_flow.orderCreated(sent.request.token, items, outcome != QLatin1String("fail")), Tag::Create, false, false);
    // A new payment id is the sign that the flow put the code on screen. After "fail" or "empty"
    // the number is blank, no order matches, and nothing is marked.
    if (m_flow.shownPayment().id != paymentBefore) {
        // A code is shown: it may be paid at any step from now on.
        if (StoreOrder *order = storeOrder(sn)) {
            order->shown = true;
            order->shownInRun = m_run;
        }
        if (sent.givenUpByBack)
            fail(QStringLiteral("5: the answer of a create given up by going back showed its code"));
    }
}

// Answers one payment check. Only an answer that reports the payment has to be followed at once by
// a request for the order's download data.
void FlowRun::answerCheck(int n, bool networkError, bool stale)
{
    const Sent sent = m_sent.takeAt(nth(FlowRequest::Kind::CheckPayment, n));
    StoreOrder *order = storeOrder(sent.forSn);
    // A network error or a stale reply hides the payment from the flow, although the store already
    // has it.
    const bool paid = order && order->paid && !networkError && !stale;
    const QString phone = order ? order->phone : QString();
    // Each answer that does not say paid brings the code nearer to its expiry, even if the order
    // has been paid meanwhile; payableSns() and the rules about watching stop at the same limit.
    if (order && !paid)
        ++order->unpaidChecks;
    m_answered.append({sent, !networkError, QString()});
    if (m_answered.size() > 3)
        m_answered.removeFirst();
    const FlowEffects effects = m_flow.paymentChecked(sent.request.token, paid, networkError);
    // Tagged as download data with the order's number, so the list requested now and any retry
    // that follows can be traced back to this payment.
    take(effects, Tag::DownloadData, false, false, sent.forSn);
    // A second paid answer for an order already confirmed or given up asks for nothing more.
    if (!paid || m_confirmedSns.contains(sent.forSn))
        return;
    bool fetched = false;
    for (const FlowRequest &request : effects.requests()) {
        if (request.kind != FlowRequest::Kind::Orders)
            continue;
        fetched = true;
        // The number must be the one the order was made for, since the customer may have typed
        // another in the field meanwhile.
        if (request.phone != phone)
            fail(QStringLiteral("3: the download data of %1 is asked for with another number").arg(sent.forSn));
    }
    if (!fetched)
        fail(QStringLiteral("3: the paid answer of %1 was dropped").arg(sent.forSn));
}

// The rules that hold after any step, whatever it was. They compare the flow's visible state with
// the store and with the lists answered so far, and change nothing but the recorded violation.
void FlowRun::checkAlways()
{
    // A paused download is never called running, on either button.
    if (m_flow.transfer() == PurchaseFlow::Transfer::Download) {
        const QString running = QStringLiteral("下载中...");
        const bool saysRunning = m_flow.mainButton().caption == running || m_flow.downloadButtonCaption() == running;
        // Equal values are the wrong ones: true and true means a paused download is called
        // running, false and false that neither button mentions a running one.
        if (saysRunning == m_flow.downloadPaused())
            fail(QStringLiteral("5: the buttons say \"%1\" while the download is %2")
                     .arg(m_flow.downloadButtonCaption(), m_flow.downloadPaused() ? QStringLiteral("paused")
                                                                                    : QStringLiteral("running")));
    }
    const bool selection = m_flow.page() == PurchaseFlow::Page::Selection;
    // 6: a download offered on the selection page is the selected version's.
    const QString caption = m_flow.mainButton().caption;
    const int year = yearOf(m_flow.currentProduct().name);
    // These two captions offer a file already bought, so the order behind them must be of the
    // selected year: either the one taken up or one among the paid orders the flow knows.
    if (selection && (caption == QStringLiteral("重 新 下 载") || caption == QStringLiteral("打 开 文 件"))) {
        const StoreOrder *takenUp = storeOrder(m_flow.takenUpOrderSn());
        bool forSelection = m_flow.downloadTakenUp() && takenUp && yearOf(takenUp->name) == year;
        for (const ApiClient::PaidOrderInfo &order : m_flow.knownPaidOrders())
            forSelection = forSelection || yearOf(order.name) == year;
        if (!forSelection)
            fail(QStringLiteral("6: \"%1\" under %2 acts on another version").arg(caption, m_flow.currentProduct().name));
    }
    // 10: the main button never offers to buy what a list of the number showed owned.
    if (selection && !m_flow.mainButton().price.isEmpty() && m_listedYears.value(m_fieldPhone).contains(year))
        fail(QStringLiteral("10: the button offers to buy %1, which a list of %2 showed owned")
                 .arg(m_flow.currentProduct().name, m_fieldPhone));
    // 10: after a code of the number was on screen, the price stands on a list asked for since it was
    // left; only a failed lookup, which tells nothing either way, leaves it to the click to ask.
    if (selection && !m_flow.mainButton().price.isEmpty() && m_codeShownUntil.contains(m_fieldPhone)
        && m_lastList.value(m_fieldPhone, {-1, false}).second
        && m_lastList.value(m_fieldPhone).first < m_codeShownUntil.value(m_fieldPhone))
        fail(QStringLiteral("10: the button offers %1 on a list of %2 asked before its code was left")
                 .arg(m_flow.currentProduct().name, m_fieldPhone));
    // 3: a paid code not yet confirmed is still watched: the poll timer runs for it.
    for (auto it = m_uncheckedTicks.constBegin(); !m_closed && it != m_uncheckedTicks.constEnd(); ++it) {
        const StoreOrder *order = storeOrder(it.key());
        // A code that is confirmed, or has used up its unpaid answers, no longer needs the timer.
        if (m_confirmedSns.contains(it.key()) || !order || order->unpaidChecks >= PaymentBook::expiryAnswers)
            continue;
        if (!m_flow.pollTimerNeeded() && !watched(it.key()))
            fail(QStringLiteral("3: the paid code %1 is no longer watched").arg(it.key()));
    }
    // 7: the card speaks of the number in the field.
    if (m_flow.returningCardVisible()) {
        const QString text = m_flow.returningCardText();
        bool ofThisNumber = false;
        // The card has to name at least one paid order of the number. For a number that has none,
        // the loop finds nothing and any visible card is a violation.
        for (const ApiClient::PaidOrderInfo &order : paidOf(m_fieldPhone))
            ofThisNumber = ofThisNumber || text.contains(order.name);
        if (!ofThisNumber)
            fail(QStringLiteral("7: the card \"%1\" is not about the number in the field").arg(text));
    }
}
