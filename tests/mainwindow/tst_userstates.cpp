// What the window says while it works and what it keeps for the next run, through its widgets
// against a scripted backend on 127.0.0.1: the paused download, the question on closing and the
// offer to continue, the dots while an order is created, the paid page's fit during a download,
// the archive found on a fresh run in the remembered folder, and a number typed with spaces.

#include "diag/logging.h"
#include "download/partialsidecar.h"
#include "flowtestsupport.h"
#include "testhttpserver.h"
#include "windowparts.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using Reply = TestHttpServer::Reply;

namespace {

const QString kPhone = QStringLiteral("13812345678");
const QString kArchive = QStringLiteral("a.zip");

QByteArray archiveBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 200 * 1024; ++i)
        bytes.append(char((i * 7 + i / 251) & 0xFF));
    return bytes;
}

QString mainCaption(const MainWindow &window)
{
    return parts(window).mainButtonLabel->text();
}

// The widget lies wholly inside the column's visible part.
bool inView(const MainWindow &window, QWidget *widget)
{
    QWidget *viewport = parts(window).pageScroll->viewport();
    return widget->isVisible()
           && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
}

QPushButton *buttonSaying(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class UserStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pausedDownloadSaysSoOnBothButtons();
    void paidPageFitsTheColumnDuringADownload();
    void closingDuringADownloadAsksOnce_data();
    void closingDuringADownloadAsksOnce();
    void keptDownloadIsOfferedWithItsPercentageAndContinued();
    void creatingAnOrderTurnsTheDotsBesideItsCaption();
    void archiveOnDiskIsOfferedAsOpenedOnAFreshRun();
    void chosenSaveFolderIsRememberedAndItsArchiveFound();
    void numberWithSpacesOrDashesIsTakenAsItsDigits_data();
    void numberWithSpacesOrDashesIsTakenAsItsDigits();

private:
    std::unique_ptr<MainWindow> readyWindow(bool rememberedPhone = true);
    void serveArchive(int chunkDelayMs);
    // The remembered number's order taken up from its card: the paid page shows it.
    void toPaidPage(MainWindow &window);
    void startDownloadOnPaidPage(MainWindow &window);

    FlowWindowFixture fixture;
    TestHttpServer &server = fixture.server;
    std::shared_ptr<RecordingOpener> &opener = fixture.opener;
    std::unique_ptr<ModalAnswerer> &answerer = fixture.answerer;
    std::unique_ptr<QTemporaryDir> &saveDir = fixture.saveDir;
};

void UserStatesTest::initTestCase()
{
    QVERIFY(fixture.start());
}

void UserStatesTest::init()
{
    QVERIFY(fixture.reset(R"({"data":{"products":[)"
                          R"({"id":22,"name":"Tessara 2022","version":"2022","brief":"约 2.1 GB","price":99}]}})"));
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-OWN"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.zip"))})));
    serveArchive(0);
}

void UserStatesTest::cleanup()
{
    fixture.finish();
}

void UserStatesTest::serveArchive(int chunkDelayMs)
{
    fixture.serveFile("/files/a.zip", archiveBytes(), 4096, chunkDelayMs);
}

std::unique_ptr<MainWindow> UserStatesTest::readyWindow(bool rememberedPhone)
{
    if (rememberedPhone) {
        QFile phone(applicationDirectory() + QStringLiteral("/phone.txt"));
        if (phone.open(QIODevice::WriteOnly))
            phone.write(kPhone.toUtf8());
    }
    auto window = std::make_unique<MainWindow>(fixture.options());
    // Unless an earlier run chose one, the folder is the test's own.
    if (!QFile::exists(applicationDirectory() + QStringLiteral("/settings.ini")))
        parts(*window).savePathEdit->setText(saveDir->path());
    window->show();
    (void)QTest::qWaitFor([&] { return parts(*window).productCombo->isEnabled(); }, 15000);
    if (rememberedPhone)
        (void)QTest::qWaitFor([&] { return parts(*window).returningCard->isVisible(); }, 15000);
    return window;
}

void UserStatesTest::toPaidPage(MainWindow &window)
{
    QVERIFY(parts(window).returningCard->isVisible());
    QTest::mouseClick(parts(window).returningCard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(window).pageStack->currentWidget(), parts(window).paidPage, 10000);
}

void UserStatesTest::startDownloadOnPaidPage(MainWindow &window)
{
    toPaidPage(window);
    QTest::mouseClick(parts(window).downloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(window).paidProgressPanel->isVisible(), 30000);
    QVERIFY(parts(window).downloadService);
    QSignalSpy progressed(parts(window).downloadService, &DownloadService::progress);
    QVERIFY(progressed.wait(10000));
}

void UserStatesTest::pausedDownloadSaysSoOnBothButtons()
{
    serveArchive(60);
    auto window = readyWindow();
    startDownloadOnPaidPage(*window);
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("下载中..."));
    QCOMPARE(mainCaption(*window), QStringLiteral("下载中..."));

    auto *pause = parts(*window).paidProgressPanel->findChild<QPushButton *>();
    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).downloadButton->text(), QStringLiteral("下载已暂停"), 30000);
    QCOMPARE(mainCaption(*window), QStringLiteral("下载已暂停"));
    QVERIFY(!parts(*window).downloadButton->isEnabled());
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/paid_page_paused.png")));

    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).downloadButton->text(), QStringLiteral("下载中..."), 30000);
    QCOMPARE(mainCaption(*window), QStringLiteral("下载中..."));
}

void UserStatesTest::paidPageFitsTheColumnDuringADownload()
{
    serveArchive(60);
    auto window = readyWindow();
    startDownloadOnPaidPage(*window);
    QWidget *page = parts(*window).paidPage;
    page->layout()->activate();
    QTest::qWait(50);
    QScrollBar *bar = parts(*window).pageScroll->verticalScrollBar();
    QVERIFY2(bar->maximum() == 0, qPrintable(QStringLiteral("the column scrolls by %1 px").arg(bar->maximum())));
    for (const QString &text : {QStringLiteral("我 的 订 单"), QStringLiteral("返回首页重新选择")}) {
        QPushButton *button = buttonSaying(page, text);
        QVERIFY2(button && inView(*window, button), qPrintable(text));
    }
    QVERIFY(inView(*window, parts(*window).paidProgressPanel));
    QVERIFY(inView(*window, parts(*window).downloadButton));
    QVERIFY(window->grab().save(applicationDirectory()
                                + QStringLiteral("/paid_page_downloading_%1.png").arg(qRound(window->devicePixelRatioF() * 100))));

    // Once the download is over, the notes are back.
    QSignalSpy finished(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QWidget *>(QStringLiteral("paidNotesBox"))->isVisible(), 30000);
}

void UserStatesTest::closingDuringADownloadAsksOnce_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("取消: the window stays and the download ends") << QStringLiteral("取消");
    QTest::newRow("确定: the window closes and the next run offers to continue") << QStringLiteral("确定");
}

void UserStatesTest::closingDuringADownloadAsksOnce()
{
    QFETCH(QString, answer);
    serveArchive(40);
    const QString part = QDir(saveDir->path()).filePath(kArchive + QStringLiteral(".part"));
    {
        auto window = readyWindow();
        startDownloadOnPaidPage(*window);
        answerer->questionAnswer = answer;
        window->close();
        QCOMPARE(answerer->count(QStringLiteral("question")), 1);
        QCOMPARE(answerer->seen.last().title, QStringLiteral("提示"));
        QCOMPARE(answerer->seen.last().text, QStringLiteral("下载进行中，关闭后下次打开可继续下载。确定关闭？"));
        if (answer == QStringLiteral("取消")) {
            QVERIFY(window->isVisible());
            QSignalSpy finished(parts(*window).downloadService, &DownloadService::finished);
            QVERIFY(finished.wait(30000));
            QCOMPARE(finished.first().at(0).toBool(), true);
            // Nothing runs now: the window closes without a question.
            window->close();
            QVERIFY(!window->isVisible());
            QCOMPARE(answerer->count(QStringLiteral("question")), 1);
            return;
        }
        QVERIFY(!window->isVisible());
        QVERIFY(!parts(*window).downloadService->isRunning());
    }
    QVERIFY(QFile::exists(part));
    QVERIFY(QFile::exists(PartialSidecar::pathFor(part)));
    const qint64 keptBytes = QFileInfo(part).size();
    QVERIFY(keptBytes > 0 && keptBytes < archiveBytes().size());

    auto next = readyWindow();
    const QString offer = QStringLiteral("继续下载（%1%）").arg(keptBytes * 100 / archiveBytes().size());
    QTRY_COMPARE_WITH_TIMEOUT(mainCaption(*next), offer, 10000);
}

void UserStatesTest::keptDownloadIsOfferedWithItsPercentageAndContinued()
{
    const QByteArray bytes = archiveBytes();
    const qint64 kept = bytes.size() * 48 / 100 + 10;
    const QString part = QDir(saveDir->path()).filePath(kArchive + QStringLiteral(".part"));
    QFile file(part);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.left(kept));
    file.close();
    PartialSidecar sidecar;
    sidecar.etag = '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16) + '"';
    sidecar.size = bytes.size();
    QCOMPARE(sidecar.save(PartialSidecar::pathFor(part)), PartialSidecar::Status::Loaded);

    auto window = readyWindow();
    QTRY_COMPARE_WITH_TIMEOUT(mainCaption(*window), QStringLiteral("继续下载（48%）"), 10000);
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/selection_continue_download.png")));
    toPaidPage(*window);
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("继续下载（48%）"));

    // The click continues from what is kept, and the file ends whole under its name.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).downloadService, 30000);
    QSignalSpy finished(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QFile whole(QDir(saveDir->path()).filePath(kArchive));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QVERIFY(whole.readAll() == bytes);
    bool ranged = false;
    for (const TestHttpServer::Request &request : server.requestsFor("/files/a.zip"))
        ranged = ranged || request.header("Range") == "bytes=" + QByteArray::number(kept) + '-';
    QVERIFY(ranged);
}

void UserStatesTest::creatingAnOrderTurnsTheDotsBesideItsCaption()
{
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer()));
    Reply create = Reply::json(createAnswer(server, QStringLiteral("SN-NEW")));
    create.delayMs = 2500;
    server.setReply("/api/soft/create", create);
    server.setReply(checkPath, Reply::json(checkAnswer(false)));
    auto window = readyWindow(false);
    auto *dots = window->findChild<WaitingDots *>(QStringLiteral("creatingDots"));
    QVERIFY(dots && !dots->isVisible());
    QTest::keyClicks(parts(*window).phoneEdit, kPhone);
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(mainCaption(*window), QStringLiteral("正在创建订单..."), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(dots->isVisible(), 30000);
    // Beside the caption, inside the button, and turning.
    QVERIFY(parts(*window).mainButton->rect().contains(QRect(dots->mapTo(parts(*window).mainButton, QPoint()), dots->size())));
    QVERIFY(dots->geometry().right() < parts(*window).mainButtonLabel->geometry().left());
    const qreal angle = dots->currentAngle();
    QTRY_VERIFY_WITH_TIMEOUT(!qFuzzyCompare(dots->currentAngle() + 1, angle + 1), 30000);
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/selection_creating_order.png")));
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentWidget(), parts(*window).paymentPage, 10000);
    QVERIFY(!dots->isVisible());
}

void UserStatesTest::archiveOnDiskIsOfferedAsOpenedOnAFreshRun()
{
    QFile archive(QDir(saveDir->path()).filePath(kArchive));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(archiveBytes());
    archive.close();
    auto window = readyWindow();
    toPaidPage(*window);
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    // And a click does what it says: the archive is not fetched again.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(server.requestsFor("/files/a.zip").size(), 0);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 0);
}

void UserStatesTest::chosenSaveFolderIsRememberedAndItsArchiveFound()
{
    QTemporaryDir chosen;
    QFile archive(QDir(chosen.path()).filePath(kArchive));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write("zip");
    archive.close();
    {
        auto window = readyWindow();
        QVERIFY(mainCaption(*window) != QStringLiteral("打 开 文 件"));
        answerer->folderToChoose = chosen.path();
        QTest::mouseClick(parts(*window).browseButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(parts(*window).savePathEdit->text(), chosen.path(), 30000);
        QCOMPARE(answerer->count(QStringLiteral("folders")), 1);
    }
    // The next run starts in that folder, beside the remembered number, and finds the archive there.
    auto next = readyWindow();
    QCOMPARE(parts(*next).savePathEdit->text(), chosen.path());
    QTRY_COMPARE_WITH_TIMEOUT(mainCaption(*next), QStringLiteral("打 开 文 件"), 10000);
}

void UserStatesTest::numberWithSpacesOrDashesIsTakenAsItsDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("typed with spaces") << QStringLiteral("138 1234 5678") << false;
    QTest::newRow("pasted with spaces") << QStringLiteral("138 1234 5678") << true;
    QTest::newRow("pasted with dashes") << QStringLiteral("138-1234-5678") << true;
    QTest::newRow("typed with a twelfth digit, which the field refuses") << QStringLiteral("138123456789") << false;
}

void UserStatesTest::numberWithSpacesOrDashesIsTakenAsItsDigits()
{
    QFETCH(QString, text);
    QFETCH(bool, pasted);
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer()));
    // The order is answered as the backend would: unscripted, it fails and says so in a warning of
    // its own, sooner or later after the lookup.
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-DIGITS"))));
    server.setReply(checkPath, Reply::json(checkAnswer(false)));
    auto window = readyWindow(false);
    QLineEdit *phone = parts(*window).phoneEdit;
    phone->setFocus();
    if (pasted) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(phone, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(phone, text);
    }
    QCOMPARE(phone->text(), kPhone);
    QCOMPARE(phone->cursorPosition(), kPhone.size());
    // The number is looked up and ordered as it stands, with no format warning: the order's code
    // is shown, and no box came up on the way there.
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).pageStack->currentWidget() == parts(*window).paymentPage
                                 || !answerer->seen.isEmpty(), 30000);
    QStringList boxes;
    for (const auto &box : answerer->seen)
        boxes << box.kind + QLatin1Char(':') + box.title + QLatin1Char(':') + box.text;
    QVERIFY2(answerer->seen.isEmpty(), qPrintable(boxes.join(QLatin1Char('|'))));
    QCOMPARE(parts(*window).pageStack->currentWidget(), parts(*window).paymentPage);
    for (const QByteArray &path : {QByteArray("/api/soft/orders"), QByteArray("/api/soft/create")}) {
        const QList<TestHttpServer::Request> asked = server.requestsFor(path);
        QVERIFY2(!asked.isEmpty(), path.constData());
        QCOMPARE(QUrlQuery(QString::fromUtf8(asked.last().body)).queryItemValue(QStringLiteral("phone")), kPhone);
    }
}

QTEST_MAIN(UserStatesTest)
#include "tst_userstates.moc"
