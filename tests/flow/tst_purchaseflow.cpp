#include "flowrun.h"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <QtTest>

#include <atomic>
#include <sstream>

namespace {

std::atomic<long> stepsRun {0};

std::vector<std::string> possible(const FlowRun &model)
{
    std::vector<std::string> steps;
    for (const QString &step : model.possibleSteps())
        steps.push_back(step.toStdString());
    return steps;
}

// One step of a random sequence, drawn among those possible in the model's state.
struct Step : rc::state::Command<FlowRun, FlowRun>
{
    explicit Step(const FlowRun &model)
        : text(QString::fromStdString(*rc::gen::elementOf(possible(model))))
    {
    }

    void checkPreconditions(const FlowRun &model) const override
    {
        RC_PRE(model.isPossible(text));
    }

    void apply(FlowRun &model) const override
    {
        model.step(text);
    }

    void run(const FlowRun &, FlowRun &run) const override
    {
        ++stepsRun;
        run.step(text);
        RC_ASSERT(run.violation().toStdString() == std::string());
    }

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
// list is 2020, 2022, 2024, 2026 (recommended), 2027.
const QStringList kBuyAsB = stepList({"list ok", "type B", "lookup due", "answer orders 0 ok"});
const QStringList kCardOfA = stepList({"list ok", "type A", "lookup due", "answer orders 0 ok"});

} // namespace

class PurchaseFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void knownFaultsStayMended_data();
    void knownFaultsStayMended();
    void randomOrdersOfEventsKeepTheContract();
};

void PurchaseFlowTest::knownFaultsStayMended_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("a version paid in this run is not sold again after going back and picking it again")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay", "tick", "answer check 0",
                                   "answer orders 0 ok", "back", "select 0", "select 1", "click"});
    QTest::newRow("nor after its download data could not be fetched and the user went back")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay", "tick", "answer check 0",
                                   "answer orders 0 fail", "retry due", "answer orders 0 fail", "retry due",
                                   "answer orders 0 fail", "retry due", "answer orders 0 fail", "back",
                                   "select 0", "select 1", "click", "answer orders 0 ok"});
    QTest::newRow("nor after paying and going back before the next check")
        << kBuyAsB + stepList({"select 1", "click", "answer create 0 ok", "pay", "back", "click", "answer orders 0 ok"});
    QTest::newRow("a late card answer does not take over the order whose code is shown")
        << kCardOfA + stepList({"card", "select 1", "click", "answer create 0 ok", "tick", "answer orders 0 ok",
                                    "pay", "answer check 0", "answer orders 0 ok"});
    QTest::newRow("closing while the download is paused keeps the partial file")
        << kCardOfA + stepList({"card", "answer orders 0 ok", "download", "reminder yes", "pause", "close"});
    QTest::newRow("a second product list during the lookup before an order changes nothing of it")
        << stepList({"list fail", "retry", "retry", "type A", "lookup due", "answer orders 0 fail", "list ok",
                        "select 2", "click", "list ok", "answer orders 0 ok"});
    QTest::newRow("an owned version whose year has no requirement row is not sold again")
        << kCardOfA + stepList({"select 4", "click"});
    QTest::newRow("a paid answer after going back and ordering anew leads to the first order's paid page")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "tick", "pay", "back", "select 1", "click",
                                   "answer orders 0 ok", "answer create 0 ok", "answer check 0", "answer orders 0 ok"});
    QTest::newRow("its download data is asked for with the number the order was made with")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "tick", "pay", "back", "type A", "lookup due",
                                   "answer orders 0 ok", "select 1", "click", "answer create 0 ok", "answer check 0",
                                   "answer orders 0 ok"});
    QTest::newRow("going back after a new code was asked for gives the order up")
        << kBuyAsB + stepList({"click", "answer create 0 ok", "expire", "regenerate", "back", "answer orders 0 ok",
                                   "answer create 0 ok"});
    QTest::newRow("a late card answer during a download raises no box")
        << kCardOfA + stepList({"card", "select 2", "click", "answer orders 0 ok"});
    QTest::newRow("the list shows the version of the order taken up from the card")
        << kCardOfA + stepList({"card", "answer orders 0 ok", "back"});
    QTest::newRow("a changed phone number takes the old number's card away at once")
        << kCardOfA + stepList({"type B"});
}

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

void PurchaseFlowTest::randomOrdersOfEventsKeepTheContract()
{
    // The number of sequences and their length come from RC_PARAMS (set by the test's definition).
    std::atomic<int> sequences {0};
    const bool held = rc::check("every order of events keeps the contract", [&sequences] {
        ++sequences;
        FlowRun model;
        FlowRun run;
        rc::state::check(model, run, rc::state::gen::execOneOfWithArgs<Step>());
    });
    qInfo("%d sequences tried, %ld steps", sequences.load(), stepsRun.load());
    QVERIFY2(held, "a sequence broke the contract: its seed and shrunk steps are printed above");
}

QTEST_GUILESS_MAIN(PurchaseFlowTest)
#include "tst_purchaseflow.moc"
