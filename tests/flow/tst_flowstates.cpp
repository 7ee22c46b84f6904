// What the flow's buttons say while it works or after an earlier run, what closing asks, the
// phone number as typed, and which failed extraction keeps its folder: PurchaseFlow alone.

#include "flow/purchaseflow.h"
#include "flowtokens.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Leaves an empty file at the path: opening for writing creates it or truncates one that is there,
// and the QFile closes it on going out of scope. Callers check the result, because a case meant to
// find an archive on disk would otherwise run as if there were none.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A flow with Tessara 2021 on offer whose number owns it (SN-7, "Bought.zip"), saving into `save`.
// The probe says 48 % of Bought.zip is kept when `kept` holds.
struct OwnerFlow
{
    // Walks the flow through a start: probe, save folder, product list, phone number, then the
    // answered lookup that makes the number an owner. The probe's lambda captures this, so an
    // OwnerFlow must stay where it was built; the tests keep it as a local and refer to its flow
    // by reference.
    OwnerFlow(const QString &save, bool kept)
        : flow(MachineFacts {22631, 16, true})
    {
        flow.setKeptDownloadProbe([this, kept](const QString &url, const QString &folder, const QString &file) {
            probed << url + QLatin1Char('|') + folder + QLatin1Char('|') + file;
            return kept && file == QLatin1String("Bought.zip") ? 48 : -1;
        });
        flow.savePathChanged(save);
        const int list = tokenOf(flow.started(), FlowRequest::Kind::Products);
        flow.productsAnswered(list, {{21, QStringLiteral("Tessara 2021"), QString(), QString(), 99}}, true);
        flow.phoneEdited(QStringLiteral("13800000001"));
        order.orderSn = QStringLiteral("SN-7");
        order.name = QStringLiteral("Tessara 2021");
        order.url = QStringLiteral("http://127.0.0.1:9/Bought.zip");
        order.file = QStringLiteral("Bought.zip");
        // phoneLookupDue() runs first, as an argument, and the token of its request goes straight
        // into the answer. The number has to be typed before that, and the order filled in, since
        // both are what this lookup is about.
        flow.ordersAnswered(tokenOf(flow.phoneLookupDue(), FlowRequest::Kind::Orders), {order}, true);
    }

    PurchaseFlow flow;
    ApiClient::PaidOrderInfo order;
    // The probe's calls in the order they came, each as "url|folder|file".
    QStringList probed;
};

} // namespace

// Each test builds its own flow and the class holds no state, so the slots can run alone or in
// another order. Qt Test calls the function ending in _data first and then runs its test once per
// row, matching columns to QFETCH by name and type.
class FlowStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonsSayWhatAClickDoes_data();
    void buttonsSayWhatAClickDoes();
    void closingDuringADownloadAsksOnce_data();
    void closingDuringADownloadAsksOnce();
    void phoneTextLosesSpacesAndDashesBeforeItsLimit_data();
    void phoneTextLosesSpacesAndDashesBeforeItsLimit();
    void failedExtractionIsTriedAgainByTheButtonItsBoxNames_data();
    void failedExtractionIsTriedAgainByTheButtonItsBoxNames();
    void creatingAnOrderAsksForTheWaitingDots();
    void chosenSaveFolderIsRemembered();
    void failedDownloadBoxNamesTheButtonAsItReads_data();
    void failedDownloadBoxNamesTheButtonAsItReads();
    void aDamagedArchiveIsDownloadedAgain_data();
    void aDamagedArchiveIsDownloadedAgain();
    void anotherOrdersButtonIgnoresTheDownloadThatFinished();
};

// The events of a row run from left to right, and the two button captions are compared after the
// last one. The card's link is compared before the first, so the rows that go on to download still
// expect the plain link there.
void FlowStatesTest::buttonsSayWhatAClickDoes_data()
{
    QTest::addColumn<bool>("onDisk");  // Bought.zip in the save folder from an earlier run
    QTest::addColumn<bool>("kept");    // 48 % of it kept as a partial file
    QTest::addColumn<QString>("events"); // "card" takes the order up; "download", "pause", "resume"
    QTest::addColumn<QString>("mainCaption");
    QTest::addColumn<QString>("paidCaption");
    QTest::addColumn<QString>("cardLink"); // what the returning-customer card offers, before the events

    const QString again = QStringLiteral("重 新 下 载");
    const QString open = QStringLiteral("打 开 文 件");
    const QString resume = QStringLiteral("继续下载（48%）");
    const QString againLink = QStringLiteral("重新下载 ›");
    QTest::newRow("an order with nothing on disk is downloaded") << false << false << "card" << again
                                                                  << QStringLiteral("点 击 下 载") << againLink;
    QTest::newRow("an archive on disk from an earlier run is opened, and the paid page says so")
        << true << false << "card" << open << open << QStringLiteral("打开文件 ›");
    QTest::newRow("a download kept from an earlier run is continued with its percentage")
        << false << true << "card" << resume << resume << QStringLiteral("继续下载（48%） ›");
    // Without "card" no order has been taken up, so the two buttons differ: the main button
    // already offers the 48 % of the order that the lookup found, while the paid page's button
    // keeps its plain 点 击 下 载.
    QTest::newRow("a kept download is offered before the order is taken up")
        << false << true << "" << resume << QStringLiteral("点 击 下 载") << QStringLiteral("继续下载（48%） ›");
    QTest::newRow("a running download says so") << false << false << "card download" << QStringLiteral("下载中...")
                                                << QStringLiteral("下载中...") << againLink;
    QTest::newRow("a paused download says it is paused on both buttons")
        << false << false << "card download pause" << QStringLiteral("下载已暂停") << QStringLiteral("下载已暂停")
        << againLink;
    QTest::newRow("a resumed download runs again") << false << false << "card download pause resume"
                                                   << QStringLiteral("下载中...") << QStringLiteral("下载中...")
                                                   << againLink;
}

void FlowStatesTest::buttonsSayWhatAClickDoes()
{
    QFETCH(bool, onDisk);
    QFETCH(bool, kept);
    QFETCH(QString, events);
    QFETCH(QString, mainCaption);
    QFETCH(QString, paidCaption);
    QFETCH(QString, cardLink);

    QTemporaryDir dir;
    if (onDisk)
        QVERIFY(touch(dir.filePath(QStringLiteral("Bought.zip"))));
    OwnerFlow owner(dir.path(), kept);
    PurchaseFlow &flow = owner.flow;
    QVERIFY(flow.returningCardVisible());
    QCOMPARE(flow.returningCardLinkText(), cardLink);
    // Skipping empty parts matters for the row without events: splitting an empty text would
    // otherwise give one empty word, which would fall to the last branch and report a resumed
    // download.
    for (const QString &event : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (event == QLatin1String("card")) {
            QVERIFY(flow.returningCardVisible());
            // The card asks the backend for the number's orders again, then takes this one up.
            const int card = tokenOf(flow.returningCardClicked(), FlowRequest::Kind::Orders);
            if (card)
                flow.ordersAnswered(card, {owner.order}, true);
            QCOMPARE(flow.page(), PurchaseFlow::Page::Paid);
        } else if (event == QLatin1String("download")) {
            // The paid page's button only raises the reminder; the download starts once that is
            // answered yes with the token that came with it.
            const FlowEffects asked = flow.downloadClicked();
            QVERIFY(asked.has<Effect::AskReminder>());
            QVERIFY(flow.reminderAnswered(asked.first<Effect::AskReminder>()->token, true).has<Effect::StartDownload>());
        } else {
            // Both remaining words end here: "pause" passes true and "resume" passes false.
            flow.downloadPausedChanged(event == QLatin1String("pause"));
        }
    }
    QCOMPARE(flow.mainButton().caption, mainCaption);
    QCOMPARE(flow.downloadButtonCaption(), paidCaption);
    // The probe must have been asked with the order's own address, the save folder and the bare
    // file name. How often it was asked is left open.
    if (kept)
        QVERIFY(owner.probed.contains(QStringLiteral("http://127.0.0.1:9/Bought.zip|%1|Bought.zip").arg(dir.path())));
}

void FlowStatesTest::closingDuringADownloadAsksOnce_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("running, closed after all: the partial file stays") << false << true;
    QTest::newRow("paused, closed after all: the partial file stays") << true << true;
    QTest::newRow("running, not closed: the download goes on") << false << false;
}

// closeRequested() either allows the close at once or returns the question, closeAnswered()
// settles the question, and closeAccepted() tells whether closing may go on. The test goes through
// this first while idle, then during a download that is running or paused.
void FlowStatesTest::closingDuringADownloadAsksOnce()
{
    QFETCH(bool, paused);
    QFETCH(bool, confirmed);

    QTemporaryDir dir;
    OwnerFlow owner(dir.path(), false);
    PurchaseFlow &flow = owner.flow;
    // Nothing to lose: it closes without a question.
    const FlowEffects idle = flow.closeRequested();
    QVERIFY(!idle.has<Effect::AskClose>());
    QVERIFY(flow.closeAccepted());

    QVERIFY(flow.mainButtonClicked().has<Effect::StartDownload>());
    flow.downloadPausedChanged(paused);
    const FlowEffects asked = flow.closeRequested();
    QVERIFY(asked.has<Effect::AskClose>());
    QCOMPARE(asked.first<Effect::AskClose>()->question.kind, FlowBox::Kind::Question);
    QCOMPARE(asked.first<Effect::AskClose>()->question.text, QStringLiteral("下载进行中，关闭后下次打开可继续下载。确定关闭？"));
    // Raising the question must not suspend anything yet: an answer of no has to find the download
    // still under way.
    QVERIFY(!asked.has<Effect::SuspendDownload>());
    QVERIFY(!flow.closeAccepted());
    // A second close while the question is up asks nothing more.
    const FlowEffects again = flow.closeRequested();
    QVERIFY(again.isEmpty());

    const FlowEffects answered = flow.closeAnswered(confirmed);
    // One answer settles three things: yes suspends the download, accepts the close and leaves no
    // transfer, while no keeps the transfer at Download and the close refused.
    QCOMPARE(answered.has<Effect::SuspendDownload>(), confirmed);
    QCOMPARE(flow.closeAccepted(), confirmed);
    QCOMPARE(flow.transfer(), confirmed ? PurchaseFlow::Transfer::None : PurchaseFlow::Transfer::Download);
    if (!confirmed) {
        // Asked again at the next close, and quitting keeps the file without asking.
        QVERIFY(flow.closeRequested().has<Effect::AskClose>());
        // The question raised just before is still unanswered here, and closing() has to suspend
        // the download all the same.
        QVERIFY(flow.closing().has<Effect::SuspendDownload>());
    }
}

// The limit is eleven characters, counted after spaces and dashes are gone. "138 1234 5678" has
// thirteen as typed; cut at eleven first, it would be "138 1234 56" and end as the nine digits
// 138123456.
void FlowStatesTest::phoneTextLosesSpacesAndDashesBeforeItsLimit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("valid");
    QTest::newRow("grouped by spaces as it is written") << "138 1234 5678" << "13812345678" << true;
    QTest::newRow("grouped by hyphens") << "138-1234-5678" << "13812345678" << true;
    QTest::newRow("full-width space and dash, as a Chinese input method types them")
        << QStringLiteral("138\u30001234\uFF0D5678") << "13812345678" << true;
    QTest::newRow("an en dash and spaces around it") << QStringLiteral(" 138 \u2013 1234 5678 ") << "13812345678" << true;
    QTest::newRow("a twelfth digit is cut at the limit") << "138123456789" << "13812345678" << true;
    // Dots are not removed and so count towards the limit: thirteen characters are cut to the
    // eleven of "138.1234.56", which the check refuses although the length is right.
    QTest::newRow("other characters stay and are refused by the check") << "138.1234.5678" << "138.1234.56" << false;
    QTest::newRow("too short stays too short") << "138 1234" << "1381234" << false;
}

void FlowStatesTest::phoneTextLosesSpacesAndDashesBeforeItsLimit()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(bool, valid);
    QCOMPARE(phoneFieldText(typed), kept);
    QCOMPARE(isValidPhone(phoneFieldText(typed)), valid);
}

void FlowStatesTest::failedExtractionIsTriedAgainByTheButtonItsBoxNames_data()
{
    QTest::addColumn<QString>("reason");
    // The service publishes the folder only when complete: after any failure there is none to
    // remove, and a folder that stands under the name is a complete one, maybe the user's.
    QTest::newRow("a cancelled extraction") << "解压已取消";
    QTest::newRow("a busy file") << "文件被占用，请关闭相关程序后点击重试";
    QTest::newRow("a save location that takes no writing") << "无法写入保存位置，请选择其它位置";
}

// With the archive on disk the main button extracts instead of downloading. The target lies in the
// save folder and is named after the archive without its suffix, so Bought.zip goes to Bought_解压.
// After a failure that does not blame the archive, the same button must give the same archive and
// target again.
void FlowStatesTest::failedExtractionIsTriedAgainByTheButtonItsBoxNames()
{
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(touch(dir.filePath(QStringLiteral("Bought.zip"))));
    OwnerFlow owner(dir.path(), false);
    const FlowEffects opened = owner.flow.mainButtonClicked();
    QVERIFY(opened.has<Effect::StartExtraction>());
    QCOMPARE(opened.first<Effect::StartExtraction>()->target, dir.filePath(QStringLiteral("Bought_解压")));
    const FlowEffects failed = owner.flow.extractionFinished(false, reason);
    // A reason other than the cancellation must raise a box; for the cancellation the test accepts
    // both, a box or none.
    QVERIFY(failed.has<Effect::ShowBox>() || reason == QStringLiteral("解压已取消"));
    // The button that the box names extracts again.
    const FlowEffects retried = owner.flow.mainButtonClicked();
    QVERIFY(retried.has<Effect::StartExtraction>());
    QCOMPARE(retried.first<Effect::StartExtraction>()->archive, dir.filePath(QStringLiteral("Bought.zip")));
    QCOMPARE(retried.first<Effect::StartExtraction>()->target, dir.filePath(QStringLiteral("Bought_解压")));
}

// Follows the waiting flag over the two requests of one purchase: the click sends an order lookup,
// its empty answer lets the create request follow, and the answer to that one ends the wait. The
// number has not been looked up before the click.
void FlowStatesTest::creatingAnOrderAsksForTheWaitingDots()
{
    QTemporaryDir dir;
    PurchaseFlow flow(MachineFacts {22631, 16, true});
    flow.savePathChanged(dir.path());
    const int list = tokenOf(flow.started(), FlowRequest::Kind::Products);
    flow.productsAnswered(list, {{21, QStringLiteral("Tessara 2021"), QString(), QString(), 99}}, true);
    flow.phoneEdited(QStringLiteral("13800000002"));
    QVERIFY(!flow.mainButton().waiting);
    const FlowEffects lookup = flow.mainButtonClicked();
    QCOMPARE(flow.mainButton().caption, QStringLiteral("正在创建订单..."));
    QVERIFY(flow.mainButton().waiting);
    const FlowEffects create = flow.ordersAnswered(tokenOf(lookup, FlowRequest::Kind::Orders), {}, true);
    QVERIFY(flow.mainButton().waiting);
    // A failed creation must clear the flag too, or the dots would go on with no request left to
    // end them.
    flow.orderCreated(tokenOf(create, FlowRequest::Kind::CreateOrder), {}, false);
    QVERIFY(!flow.mainButton().waiting);
}

// savePathChanged() sets the folder without any effect, while savePathChosen() also asks for it to
// be remembered. The trailing space of the chosen text is dropped from both the remembered folder
// and savePath(), so the two stay equal. The paths are plain text here; the test creates neither.
void FlowStatesTest::chosenSaveFolderIsRemembered()
{
    PurchaseFlow flow;
    QVERIFY(flow.savePathChanged(QStringLiteral("/tmp/default")).isEmpty());
    const FlowEffects chosen = flow.savePathChosen(QStringLiteral("/data/安装包 "));
    QVERIFY(chosen.has<Effect::RememberSaveFolder>());
    QCOMPARE(chosen.first<Effect::RememberSaveFolder>()->folder, QStringLiteral("/data/安装包"));
    QCOMPARE(flow.savePath(), QStringLiteral("/data/安装包"));
}

void FlowStatesTest::failedDownloadBoxNamesTheButtonAsItReads_data()
{
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("button");
    QTest::newRow("nothing kept: downloaded again") << false << QStringLiteral("重新下载");
    QTest::newRow("part of the file kept: continued") << true << QStringLiteral("继续下载（48%）");
}

// The failure box quotes the button that the customer is to click, so its text and
// downloadButtonCaption() must agree after the failure. With kept set, the probe gives 48 and both
// read 继续下载（48%）; without it both read 重新下载, written without spaces between the characters.
void FlowStatesTest::failedDownloadBoxNamesTheButtonAsItReads()
{
    QFETCH(bool, kept);
    QFETCH(QString, button);

    QTemporaryDir dir;
    OwnerFlow owner(dir.path(), kept);
    PurchaseFlow &flow = owner.flow;
    QVERIFY(flow.mainButtonClicked().has<Effect::StartDownload>());
    const FlowEffects failed = flow.downloadFinished(false, QStringLiteral("网络连接中断"), QString());
    QCOMPARE(failed.boxes().size(), 1);
    QCOMPARE(failed.boxes().first().title, QStringLiteral("下载失败"));
    QCOMPARE(failed.boxes().first().text,
             QStringLiteral("网络连接中断\n\n已支付订单可直接点击「%1」按钮重试。").arg(button));
    QCOMPARE(flow.downloadButtonCaption(), button);
}

void FlowStatesTest::aDamagedArchiveIsDownloadedAgain_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("road"); // what the user clicks after the box: "main", "paid" or "dialog"
    QTest::newRow("damaged, from the main button") << "解压失败：压缩包损坏" << "main";
    QTest::newRow("empty or broken, from the paid page") << "解压失败：压缩包为空或损坏" << "paid";
    QTest::newRow("unreadable, from 我的订单") << "解压失败：无法打开压缩包" << "dialog";
    // The bytes on disk no longer have the digest the server announced for them.
    QTest::newRow("digest no longer matches, from the main button") << "下载文件校验失败，请重新下载" << "main";
    QTest::newRow("digest no longer matches, from 我的订单") << "下载文件校验失败，请重新下载" << "dialog";
}

// The bad archive is still on disk after the failure, so its presence no longer means that it can
// be opened. The flow has to remember the failure and turn its buttons from opening to downloading
// again, whichever road the user takes, until a new download finishes.
void FlowStatesTest::aDamagedArchiveIsDownloadedAgain()
{
    QFETCH(QString, reason);
    QFETCH(QString, road);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("Bought.zip"));
    QVERIFY(touch(archive));
    OwnerFlow owner(dir.path(), false);
    PurchaseFlow &flow = owner.flow;
    QVERIFY(flow.mainButtonClicked().has<Effect::StartExtraction>());
    const FlowEffects failed = flow.extractionFinished(false, reason);
    QCOMPARE(failed.boxes().size(), 1);
    QCOMPARE(failed.boxes().first().title, QStringLiteral("解压失败"));
    QCOMPARE(failed.boxes().first().text, reason + QStringLiteral("\n\n压缩包已损坏，请点击「重新下载」。"));
    // The file still lies in the save folder, yet the caption is no longer 打 开 文 件. A failure with
    // another cause, such as a busy file, leaves this button extracting.
    QCOMPARE(flow.mainButton().caption, QStringLiteral("重 新 下 载"));
    QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("重新下载"));

    FlowEffects again;
    if (road == QLatin1String("main")) {
        again = flow.mainButtonClicked();
    } else if (road == QLatin1String("paid")) {
        const int card = tokenOf(flow.returningCardClicked(), FlowRequest::Kind::Orders);
        if (card)
            flow.ordersAnswered(card, {owner.order}, true);
        QCOMPARE(flow.page(), PurchaseFlow::Page::Paid);
        QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("重新下载"));
        again = flow.downloadClicked();
        QVERIFY(again.has<Effect::AskReminder>());
        QVERIFY(!again.has<Effect::StartExtraction>());
        // The effects of the click and of the reminder's answer are joined into one list, so that
        // the checks below apply alike to the three roads. The token is read before the answer's
        // effects are added.
        again << flow.reminderAnswered(again.first<Effect::AskReminder>()->token, true);
    } else {
        const int list = tokenOf(flow.myOrdersClicked(), FlowRequest::Kind::Orders);
        flow.ordersAnswered(list, {owner.order}, true);
        again = flow.dialogOrderChosen(0);
    }
    // The bad file goes first, then the same order is downloaded afresh; nothing extracts it again.
    QVERIFY(!again.has<Effect::StartExtraction>());
    QVERIFY(again.has<Effect::DiscardArchive>());
    QCOMPARE(again.first<Effect::DiscardArchive>()->path, archive);
    QVERIFY(again.has<Effect::StartDownload>());
    QCOMPARE(again.first<Effect::StartDownload>()->url, owner.order.url);
    // has() says nothing about order, so the positions are searched. It is still needed above,
    // since a missing discard would pass here as -1 < downloadAt. A discard after the start could
    // take away the new file.
    int discardAt = -1;
    int downloadAt = -1;
    for (int i = 0; i < again.list().size(); ++i) {
        if (std::holds_alternative<Effect::DiscardArchive>(again.list().at(i)))
            discardAt = i;
        if (std::holds_alternative<Effect::StartDownload>(again.list().at(i)))
            downloadAt = i;
    }
    QVERIFY(discardAt < downloadAt);

    // Downloaded again, it is a good archive until its own extraction says otherwise.
    QVERIFY(QFile::remove(archive));
    // Nothing carries out the returned effects in this test, so it does their work on disk by hand
    // before it reports the download as finished.
    QVERIFY(touch(archive));
    flow.downloadFinished(true, QString(), archive);
    QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("打 开 文 件"));
}

// Two orders of one number use the same button of the paid page, which must go by the file of the
// order showing. First.zip is downloaded for SN-21 and can be opened; Second.zip of SN-22 is not
// on disk, and the finished download of First.zip must not make its button say 打 开 文 件.
void FlowStatesTest::anotherOrdersButtonIgnoresTheDownloadThatFinished()
{
    QTemporaryDir dir;
    PurchaseFlow flow(MachineFacts {22631, 16, true});
    flow.savePathChanged(dir.path());
    const int list = tokenOf(flow.started(), FlowRequest::Kind::Products);
    flow.productsAnswered(list,
                          {{21, QStringLiteral("Tessara 2021"), QString(), QString(), 99},
                           {22, QStringLiteral("Tessara 2022"), QString(), QString(), 99}},
                          true);
    flow.phoneEdited(QStringLiteral("13800000003"));
    QVector<ApiClient::PaidOrderInfo> orders(2);
    orders[0].orderSn = QStringLiteral("SN-21");
    orders[0].name = QStringLiteral("Tessara 2021");
    orders[0].url = QStringLiteral("http://127.0.0.1:9/First.zip");
    orders[0].file = QStringLiteral("First.zip");
    orders[1].orderSn = QStringLiteral("SN-22");
    orders[1].name = QStringLiteral("Tessara 2022");
    orders[1].url = QStringLiteral("http://127.0.0.1:9/Second.zip");
    orders[1].file = QStringLiteral("Second.zip");
    // The number owns the 2021 version only, until it buys the other.
    flow.ordersAnswered(tokenOf(flow.phoneLookupDue(), FlowRequest::Kind::Orders), {orders[0]}, true);
    // Finds a version by name, so the test does not depend on the order in which the flow keeps
    // its list. A failed QCOMPARE in here returns from the lambda only: the failure is recorded
    // while the test goes on.
    const auto select = [&](const QString &name) {
        for (int i = 0; i < flow.products().size(); ++i) {
            if (flow.products().at(i).name == name)
                flow.productSelected(i);
        }
        QCOMPARE(flow.currentProduct().name, name);
    };

    select(QStringLiteral("Tessara 2021"));
    const int card = tokenOf(flow.returningCardClicked(), FlowRequest::Kind::Orders);
    if (card)
        flow.ordersAnswered(card, {orders[0]}, true);
    QCOMPARE(flow.page(), PurchaseFlow::Page::Paid);
    QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("点 击 下 载"));
    const FlowEffects asked = flow.downloadClicked();
    QVERIFY(flow.reminderAnswered(asked.first<Effect::AskReminder>()->token, true).has<Effect::StartDownload>());
    QVERIFY(touch(dir.filePath(QStringLiteral("First.zip"))));
    flow.downloadFinished(true, QString(), dir.filePath(QStringLiteral("First.zip")));
    QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("打 开 文 件"));

    // The other version bought and paid in this run: its own button, for nothing on disk.
    flow.backClicked();
    select(QStringLiteral("Tessara 2022"));
    FlowEffects clicked = flow.mainButtonClicked();
    // The number's orders are looked up again first when what is known of them is stale.
    if (const int lookup = tokenOf(clicked, FlowRequest::Kind::Orders))
        clicked = flow.ordersAnswered(lookup, {orders[0]}, true);
    const int create = tokenOf(clicked, FlowRequest::Kind::CreateOrder);
    QVERIFY(create);
    flow.orderCreated(create, {{2, QString(), QStringLiteral("http://127.0.0.1:9/check"), QStringLiteral("SN-22"), 99}},
                      true);
    QCOMPARE(flow.page(), PurchaseFlow::Page::Payment);
    // Payment is learned by polling: the tick sends a check, its paid answer sends an order
    // request for the download data, and the answer to that opens the paid page. Each step needs
    // the token of the one before.
    const int check = tokenOf(flow.pollTick(), FlowRequest::Kind::CheckPayment);
    QVERIFY(check);
    const int data = tokenOf(flow.paymentChecked(check, true, false), FlowRequest::Kind::Orders);
    QVERIFY(data);
    // Both orders come back, the older one first, so the flow has to pick the one just paid by its
    // number and not take the first in the list.
    flow.ordersAnswered(data, orders, true);
    QCOMPARE(flow.page(), PurchaseFlow::Page::Paid);
    QCOMPARE(flow.paidOrderSn(), QStringLiteral("SN-22"));
    QCOMPARE(flow.downloadButtonCaption(), QStringLiteral("点 击 下 载"));
}

// The tests run on a core application, without a display. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FlowStatesTest)
#include "tst_flowstates.moc"
