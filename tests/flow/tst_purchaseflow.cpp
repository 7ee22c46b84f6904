/*
 * Checks the purchase flow in three ways: a table of what the main button says, fixed step
 * sequences for known faults, and random sequences drawn by RapidCheck. The table drives
 * PurchaseFlow directly, call by call. The other two go through FlowRun, which takes each step as
 * text and checks the contract after it, so a test only has to look at violation(). In the random
 * test two FlowRuns start alike: the model says which steps are possible while a sequence is
 * drawn, and the other one takes the steps and is asserted on.
 */
#include "flowrun.h"
#include "flowtokens.h"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <QtTest>

#include <atomic>
#include <sstream>

namespace {

// Counts the steps taken by the random test over all its sequences, including those played again
// while a failing one is shrunk.
std::atomic<long> stepsRun {0};
constexpr int kMaxSteps = 300;

// How often a step is drawn among those possible: closing ends a run, so it is rare; the world's
// own steps (a payment, a tick, an answer) and the clicks that lead somewhere are common.
int weightOf(const QString &step)
{
    // The first word is the verb, so "answer orders 0 ok" counts as "answer". Where only one form
    // of a verb is rare, the whole step is compared instead: "type bad" weighs 2, while "type A"
    // falls through to 4.
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    if (verb == QLatin1String("close") || verb == QLatin1String("restart"))
        return 1;
    if (verb == QLatin1String("select") || verb == QLatin1String("again") || step == QLatin1String("type bad")
        || verb == QLatin1String("list") || step == QLatin1String("retry") || step == QLatin1String("expire"))
        return 2;
    if (verb == QLatin1String("pay") || step == QLatin1String("tick") || step == QLatin1String("click")
        || step == QLatin1String("back") || step == QLatin1String("card") || verb == QLatin1String("choose"))
        return 8;
    return 4;
}

// Draws a step with a chance in proportion to its weight. With weights 1, 8 and 4 the total is 13;
// a drawn 5 goes down to 4, then to -4, so the second step is taken. The list must not be empty,
// as the range would be empty too, and the dereferenced generator only works while RapidCheck is
// generating or running a property.
QString drawStep(const FlowRun &model)
{
    const QStringList steps = model.possibleSteps();
    int total = 0;
    for (const QString &step : steps)
        total += weightOf(step);
    int drawn = *rc::gen::inRange(0, total);
    for (const QString &step : steps) {
        drawn -= weightOf(step);
        if (drawn < 0)
            return step;
    }
    return steps.last();
}

// One step of a random sequence, drawn among those possible in the model's state.
struct Step : rc::state::Command<FlowRun, FlowRun>
{
    // RapidCheck builds each command from the model's state at its place in the sequence. The text
    // is drawn once and kept, so a replayed or shrunk sequence repeats the same step.
    explicit Step(const FlowRun &model)
        : text(drawStep(model))
    {
    }

    // Shrinking takes commands out of a failing sequence, after which a later step may need a
    // request or a page that is no longer there. Such a sequence is turned down here, because
    // step() takes only possible steps.
    void checkPreconditions(const FlowRun &model) const override
    {
        RC_PRE(model.isPossible(text));
    }

    void apply(FlowRun &model) const override
    {
        model.step(text);
    }

    // The first parameter is the model before this step, unused because FlowRun checks the
    // contract itself. Both sides move by the same step(), the model in apply() and the run here,
    // so they have to behave alike for the drawn steps to stay possible in the run.
    void run(const FlowRun &, FlowRun &run) const override
    {
        ++stepsRun;
        run.step(text);
        // Compared as std::string, which RapidCheck can print, so that a failure shows the text of
        // the violation.
        RC_ASSERT(run.violation().toStdString() == std::string());
    }

    // Prints the step in quotes, the form that stepList() takes, so a shrunk sequence can be
    // copied into a row of the known faults.
    void show(std::ostream &os) const override
    {
        os << '"' << text.toStdString() << '"';
    }

    QString text;
};

QStringList stepList(std::initializer_list<const char *> steps)
{
    QStringList list;
    for (const char *step : steps)
        list << QString::fromUtf8(step);
    return list;
}

// The steps to a known fault: the store starts with A owning 2024 and 2027, B owning nothing; the
// list is 2020, 2022, 2024 Pro, 2024, 2026 (recommended), 2027.
const QStringList kBuyAsB = stepList({"list ok", "type B", "lookup due", "answer orders 0 ok"});
// The number A owns orders, so the returning customer's card is on offer after this opening. Steps
// that follow select by the place in the list above, counted from 0: "select 3" is 2024 and
// "select 5" is 2027.
const QStringList kCardOfA = stepList({"list ok", "type A", "lookup due", "answer orders 0 ok"});

} // namespace

class PurchaseFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void mainButtonFollowsItsTable_data();
    void mainButtonFollowsItsTable();
    void knownFaultsStayMended_data();
    void knownFaultsStayMended();
    void randomOrdersOfEventsKeepTheContract();
};

namespace {

// The address is made from the file name as given, so a name with a folder in it, such as
// "sub/Bought.zip", reaches the flow unshortened in both fields.
ApiClient::PaidOrderInfo paidOrder(const QString &sn, const QString &name, const QString &file)
{
    ApiClient::PaidOrderInfo order;
    order.orderSn = sn;
    order.name = name;
    order.time = QStringLiteral("2024-01-01");
    order.url = QStringLiteral("http://127.0.0.1:9/") + file;
    order.file = file;
    return order;
}

} // namespace

// A price is expected only where the selected version is for sale. The button is off in the first
// two rows only, for a running download and for a missing product list; the other rows each expect
// something that a click can do.
void PurchaseFlowTest::mainButtonFollowsItsTable_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("takenUp");      // Tessara 2021 "Adopted.zip", from my orders
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<bool>("archiveOnDisk"); // Adopted.zip in the save folder
    QTest::addColumn<QString>("paidOrderName");
    QTest::addColumn<QString>("paidFile");  // save/Bought.zip and Outside.zip beside the save folder exist
    QTest::addColumn<int>("selected");      // 0: Tessara 2021, 1: Tessara 2020, 2: Tessara 2027 (no row)
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("price");
    QTest::addColumn<bool>("enabled");

    const QString none;
    const QString activate = QStringLiteral("立 即 激 活");
    const QString open = QStringLiteral("打 开 文 件");
    const QString again = QStringLiteral("重 新 下 载");
    const QString bought = QStringLiteral("Bought.zip");
    const QString price = QStringLiteral("￥99.50");
    QTest::newRow("a running download wins over everything")
        << true << true << true << false << "Tessara 2021" << bought << 0 << QStringLiteral("下载中...") << none << false;
    QTest::newRow("without a product list nothing can be activated")
        << false << false << false << false << "Tessara 2021" << bought << 0 << activate << none << false;
    QTest::newRow("the archive of the order taken up is on disk")
        << true << true << false << true << "Tessara 2021" << none << 0 << open << none << true;
    // Bought.zip is on disk and belongs to a paid order of the same year, yet the button says 重 新
    // 下 载: the order taken up, whose Adopted.zip is absent, counts before the one from the lookup.
    QTest::newRow("the order taken up is downloaded again")
        << true << true << false << false << "Tessara 2021" << bought << 0 << again << none << true;
    // The order is for the Pro version and the selected one is not; the shared year is what makes
    // it count as owned.
    QTest::newRow("a paid order of the selected year with its archive present is opened")
        << true << false << false << false << "Tessara 2021 Pro" << bought << 0 << open << none << true;
    QTest::newRow("a paid order of the selected year without its archive is downloaded again")
        << true << false << false << false << "Tessara 2021 Pro" << QStringLiteral("Missing.zip") << 0 << again << none << true;
    // The folder part is dropped, so sub/Bought.zip is looked for as Bought.zip in the save
    // folder, where it exists.
    QTest::newRow("a paid archive counts by its bare name in the save folder")
        << true << false << false << false << "Tessara 2021" << QStringLiteral("sub/Bought.zip") << 0 << open << none << true;
    // Outside.zip does exist one level up, and following the path as given would find it. Its bare
    // name is looked for in the save folder, where there is none.
    QTest::newRow("a paid archive named outside the save folder does not count")
        << true << false << false << false << "Tessara 2021" << QStringLiteral("../Outside.zip") << 0 << again << none << true;
    // The archive is on disk, but its order is of 2020 while 2021 is selected, so it gives nothing
    // to open. The price 99.5 is written with two decimals, as ￥99.50.
    QTest::newRow("a paid order of another year only leaves the version to buy")
        << true << false << false << false << "Tessara 2020" << bought << 0 << activate << price << true;
    QTest::newRow("nothing bought") << true << false << false << false << none << none << 0 << activate << price << true;
    QTest::newRow("a paid order of a year without a requirement row is not sold again")
        << true << false << false << false << "Tessara 2027" << QStringLiteral("Missing.zip") << 2 << again << none << true;
    QTest::newRow("the order taken up is not offered under another version")
        << true << true << false << true << none << none << 1 << activate << price << true;
}

// Builds the state of a row through the flow's public calls, in an order that matters: save folder
// and product list, then the order taken up, then its archive, the lookup's answer and last the
// selection.
void PurchaseFlowTest::mainButtonFollowsItsTable()
{
    QFETCH(bool, loaded);
    QFETCH(bool, takenUp);
    QFETCH(bool, downloading);
    QFETCH(bool, archiveOnDisk);
    QFETCH(QString, paidOrderName);
    QFETCH(QString, paidFile);
    QFETCH(int, selected);
    QFETCH(QString, caption);
    QFETCH(QString, price);
    QFETCH(bool, enabled);

    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("save"));
    // The save folder is a subfolder so that Outside.zip can lie beside it and still be removed
    // with the temporary folder.
    QVERIFY(QDir().mkpath(save));
    const auto touch = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    QVERIFY(touch(save + QStringLiteral("/Bought.zip")) && touch(dir.filePath(QStringLiteral("Outside.zip"))));

    PurchaseFlow flow(MachineFacts {22631, 16, true});
    flow.savePathChanged(save);
    const int list = tokenOf(flow.started(), FlowRequest::Kind::Products);
    QVector<ApiClient::ProductItem> products;
    if (loaded) {
        products = {{21, QStringLiteral("Tessara 2021"), QString(), QString(), 99.5},
                    {20, QStringLiteral("Tessara 2020"), QString(), QString(), 99.5},
                    {27, QStringLiteral("Tessara 2027"), QString(), QString(), 99.5}};
    }
    flow.productsAnswered(list, products, loaded);
    flow.phoneEdited(QStringLiteral("13800000001"));
    if (takenUp) {
        const int dialog = tokenOf(flow.myOrdersClicked(), FlowRequest::Kind::Orders);
        flow.ordersAnswered(dialog, {paidOrder(QStringLiteral("SN-1"), QStringLiteral("Tessara 2021"), QStringLiteral("Adopted.zip"))}, true);
        const FlowEffects chosen = flow.dialogOrderChosen(0);
        // Adopted.zip is not on disk yet, so choosing the order can start a download. A row that
        // wants none running ends it here as cancelled; with downloading set it is left running,
        // which the first row relies on.
        if (!downloading && chosen.has<Effect::StartDownload>())
            flow.downloadFinished(false, QStringLiteral("下载已取消"), QString());
        flow.backClicked();
    }
    // Downloaded in an earlier run, say.
    if (archiveOnDisk)
        QVERIFY(touch(save + QStringLiteral("/Adopted.zip")));
    QVector<ApiClient::PaidOrderInfo> paid;
    // An empty name stands for a number without orders. The lookup is answered all the same, with
    // an empty list, so that the flow knows that nothing is owned.
    if (!paidOrderName.isEmpty())
        paid.append(paidOrder(QStringLiteral("SN-7"), paidOrderName, paidFile));
    const int lookup = tokenOf(flow.phoneLookupDue(), FlowRequest::Kind::Orders);
    flow.ordersAnswered(lookup, paid, true);
    if (loaded)
        flow.productSelected(selected);

    const PurchaseFlow::MainButton button = flow.mainButton();
    QCOMPARE(button.caption, caption);
    QCOMPARE(button.price, price);
    QCOMPARE(button.enabled, enabled);
}

// The rows hold steps and no expected result, since the contract in FlowRun decides. The index in
// an answer counts the requests of that kind still on their way, and the one in "select" is a
// place in the product list, so "select 1" is 2022.
void PurchaseFlowTest::knownFaultsStayMended_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("a version paid in this run is not sold again after going back and picking it again")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay 0", "tick", "answer check 0",
                                   "answer orders 0 ok", "back", "select 0", "select 1", "click"});
    // The download data fails four times with three retries between. The payment was confirmed
    // before that, so the version must still count as bought when it is picked and clicked again.
    QTest::newRow("nor after its download data could not be fetched and the user went back")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay 0", "tick", "answer check 0",
                                   "answer orders 0 fail", "retry due 0", "answer orders 0 fail", "retry due 0",
                                   "answer orders 0 fail", "retry due 0", "answer orders 0 fail", "back",
                                   "answer orders 0 ok", "select 0", "select 1", "click", "answer orders 0 ok"});
    QTest::newRow("nor after paying and going back before the next check")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay 0", "back", "answer orders 0 ok", "click",
                                   "answer orders 0 ok"});
    // The last step answers a create request. A flow that keeps the contract sends none here,
    // because the lookup just before already lists the payment, and the step is then left out.
    QTest::newRow("nor when the code left behind is paid after a lookup that found it unpaid")
        << kCardOfA + stepList({"select 1", "click", "answer create 0 ok", "back", "type B", "type A", "lookup due",
                                    "answer orders 0 ok", "pay 0", "click", "answer orders 0 ok", "answer create 0 ok"});
    QTest::newRow("nor when only my orders listed the payment before the click")
        << kCardOfA + stepList({"select 1", "click", "answer create 0 ok", "back", "answer orders 0 ok", "pay 0",
                                    "my orders", "answer orders 0 ok", "click", "answer orders 0 ok"});
    QTest::newRow("the code awaited is still confirmed after an order is taken up from my orders")
        << kCardOfA + stepList({"click", "answer create 0 ok", "my orders", "answer orders 0 ok", "choose 0",
                                    "download ok", "pay 0", "tick", "tick", "tick", "tick", "tick", "tick",
                                    "answer check 0", "answer orders 0 ok"});
    // The code is no longer on the payment page, so the row allows six ticks for one check of it,
    // where the rows that stay on the page expect a check after a single tick.
    QTest::newRow("a code left by going back is still confirmed, more slowly")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "back", "answer orders 0 ok", "pay 0", "tick", "tick",
                                   "tick", "tick", "tick", "tick", "answer check 0", "answer orders 0 ok"});
    QTest::newRow("a double click on the card brings no paid page back after it was left")
        << kCardOfA + stepList({"card", "card", "answer orders 0 ok", "back", "answer orders 0 ok"});
    QTest::newRow("a late card answer for another number leaves the paid page of the order just paid")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "pay 0", "tick", "back", "type A", "lookup due",
                                   "answer orders 1 ok", "card", "answer check 0", "answer orders 2 ok",
                                   "answer orders 1 ok"});
    QTest::newRow("the card answer for the number before takes nothing over")
        << kCardOfA + stepList({"card", "type B", "answer orders 0 ok"});
    QTest::newRow("the reminder's 确定 downloads the order it was asked for, or none")
        << kCardOfA + stepList({"click", "answer create 0 ok", "pay 0", "tick", "back", "card", "download",
                                    "answer check 0", "answer orders 1 ok", "reminder yes"});
    QTest::newRow("an order paid in this run is taken up as the version it was bought as")
        << kBuyAsB + stepList({"select 3", "click", "answer create 0 ok", "pay 0", "tick", "answer check 0",
                                   "answer orders 0 ok"});
    QTest::newRow("downloading an owned version again keeps the version selected")
        << kCardOfA + stepList({"select 3", "click"});
    QTest::newRow("the button offers no purchase of a version that a stale list shows owned")
        << kCardOfA + stepList({"select 1", "click", "answer create 0 ok", "back", "select 3", "answer orders 0 fail",
                                    "select 1", "select 3"});
    QTest::newRow("a failed lookup before an order says the purchase could not be checked")
        << stepList({"list ok", "type B", "lookup due", "answer orders 0 fail", "click", "answer orders 0 fail"});
    QTest::newRow("my orders of another number offer none of the number before while they load")
        << kCardOfA + stepList({"my orders", "answer orders 0 ok", "type B", "my orders", "choose 0"});
    QTest::newRow("an answer given twice is acted on once")
        << kCardOfA + stepList({"card", "answer orders 0 ok", "again 1", "back", "again 1"});
    QTest::newRow("a late card answer does not take over the order whose code is shown")
        << kCardOfA + stepList({"card", "select 1", "click", "answer create 0 ok", "tick", "answer orders 0 ok",
                                    "pay 0", "answer check 0", "answer orders 0 ok"});
    QTest::newRow("closing while the download is paused keeps the partial file")
        << kCardOfA + stepList({"card", "answer orders 0 ok", "download", "reminder yes", "pause", "close"});
    // The first list fails and "retry" is taken twice, for two list requests. One is answered
    // before the click, the other while the lookup that the click sent is still unanswered.
    QTest::newRow("a second product list during the lookup before an order changes nothing of it")
        << stepList({"list fail", "retry", "retry", "type A", "lookup due", "answer orders 0 fail", "list ok",
                        "select 3", "click", "list ok", "answer orders 0 ok"});
    QTest::newRow("an owned version whose year has no requirement row is not sold again")
        << kCardOfA + stepList({"select 5", "click"});
    QTest::newRow("a paid answer after going back and ordering anew leads to the first order's paid page")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "tick", "pay 0", "back", "select 1", "answer orders 0 ok",
                                   "click", "answer orders 0 ok", "answer create 0 ok", "answer check 0",
                                   "answer orders 0 ok"});
    QTest::newRow("its download data is asked for with the number the order was made with")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "tick", "pay 0", "back", "type A", "lookup due",
                                   "answer orders 1 ok", "answer orders 0 ok", "select 1", "click", "answer create 0 ok",
                                   "answer check 0", "answer orders 0 ok"});
    QTest::newRow("going back after a new code was asked for gives the order up")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "expire", "regenerate", "back", "answer orders 0 ok",
                                   "answer create 0 ok"});
    QTest::newRow("a late card answer during a download raises no box")
        << kCardOfA + stepList({"card", "select 3", "click", "answer orders 0 ok"});
    QTest::newRow("the list shows the version of the order taken up from the card")
        << kCardOfA + stepList({"card", "answer orders 0 ok", "back"});
    QTest::newRow("a changed phone number takes the old number's card away at once")
        << kCardOfA + stepList({"type B"});
    QTest::newRow("a lookup sent while the code showed is asked again once the code is left, before any price")
        << kBuyAsB + stepList({"type B", "click", "answer create 0 ok", "lookup due", "back", "answer orders 0 ok"});
    QTest::newRow("nor does the price show for a number typed back while another number's lookup replaced its own")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "back", "type A", "lookup due", "type B"});
    // The first "pay 0" makes one code paid, so the second pays the other. Their checks are
    // answered in reverse, and the pages must follow the order in which they came to be owed: the
    // first when the download ends, the next when "back" leaves it.
    QTest::newRow("every paid page owed during a download is shown, in the order owed")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "back", "answer orders 0 ok", "select 3", "click",
                                   "answer orders 0 ok", "answer create 0 ok", "pay 0", "pay 0", "back",
                                   "answer orders 0 ok", "click", "tick", "tick", "tick", "tick", "tick", "tick",
                                   "answer check 1", "answer check 0", "answer orders 0 ok", "answer orders 0 fail",
                                   "retry due 0", "answer orders 0 ok", "download ok", "back"});
    QTest::newRow("giving up the download data after going back says so where the customer is")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "pay 0", "tick", "answer check 0", "back",
                                   "answer orders 1 ok", "answer orders 0 fail", "retry due 0", "answer orders 0 fail",
                                   "retry due 0", "answer orders 0 fail", "retry due 0", "answer orders 0 fail"});
    QTest::newRow("an order the backend made for another version is taken up as that version")
        << kBuyAsB + stepList({"click", "answer create 0 other", "pay 0", "tick", "answer check 0", "answer orders 0 ok"});
}

// Each row has a FlowRun of its own, and the contract is looked at after each step, so a failure
// is reported at the first step that breaks it. Steps left out are not added to taken; the printed
// sequence therefore holds just what led to the failure.
void PurchaseFlowTest::knownFaultsStayMended()
{
    QFETCH(QStringList, steps);
    FlowRun run;
    QStringList taken;
    for (const QString &step : steps) {
        // A step the mended flow no longer offers (a button that takes no click now) is left out.
        if (!run.isPossible(step))
            continue;
        run.step(step);
        taken << step;
        QVERIFY2(run.violation().isEmpty(), qPrintable(run.violation() + QStringLiteral("\nafter: ") + taken.join(QStringLiteral(", "))));
    }
}

// RapidCheck calls the lambda once for each sequence and, after a failure, again with shorter ones
// until it finds a small sequence that still fails. The counters are captured by reference so that
// they add up over these calls.
void PurchaseFlowTest::randomOrdersOfEventsKeepTheContract()
{
    // The number of sequences and their length come from RC_PARAMS (set by the test's definition).
    std::atomic<int> sequences {0};
    std::atomic<int> longRuns {0};
    const bool held = rc::check("every order of events keeps the contract", [&sequences, &longRuns] {
        ++sequences;
        // Both start afresh inside the lambda. Kept outside, one sequence would begin where the
        // last one ended, and a shrunk failure could not be played again by itself.
        FlowRun model;
        FlowRun run;
        // Long orders of events matter: up to 301 steps each, two in three of them 100 or more.
        const auto steps = *rc::gen::resize(kMaxSteps, rc::state::gen::commands(model, rc::state::gen::execOneOfWithArgs<Step>()));
        // Counts the long sequences, so that the summary shows whether the chosen size really
        // brings them.
        longRuns += steps.size() >= 100 ? 1 : 0;
        rc::state::runAll(steps, model, run);
    });
    // Printed before the verdict, so the figures appear for a failed run as well. The sequences
    // counted include those tried while shrinking.
    qInfo("%d sequences tried, %d of them of 100 steps or more, %ld steps", sequences.load(), longRuns.load(),
          stepsRun.load());
    QVERIFY2(held, "a sequence broke the contract: its seed and shrunk steps are printed above");
}

QTEST_GUILESS_MAIN(PurchaseFlowTest)
#include "tst_purchaseflow.moc"
