// The real window, offscreen, against the real storefront started by the test on a free port of
// 127.0.0.1: products and the recommended version, an order, its QR code scanned and its payment page
// pressed over HTTP as a browser would, the paid page, the real archive downloaded and extracted; then a
// fresh window finds the order again by the same phone number. The window is driven only through what
// a user sees: its widgets and their texts. With TESSARA_ENDTOEND_POSTGRES_STATE set (the state file of
// the tests' PostgreSQL server), the storefront keeps its orders in a fresh PostgreSQL database instead
// of its SQLite file.

#include "api/apiclient.h"
#include "diag/logging.h"
#include "flowtestsupport.h"
#include "mainwindow/compactcombo.h"
#include "mainwindow/mainwindow.h"
#include "postgresdatabase.h"
#include "storefrontprocess.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <unzip.h>

#include <memory>

namespace {

const QStringList kStorefrontArguments = {QStringLiteral("--demo-size"), QStringLiteral("512")};

const QString kPhone = QStringLiteral("13812345678");
// A Windows 10 1809 machine: too old for the versions from 2022 on, so 2021 is the one recommended.
const MachineFacts kMachine {17763, 16, true};
const QString kBoughtName = QStringLiteral("Tessara 2021");
const QString kBoughtFile = QStringLiteral("Tessara_2021_Setup.zip");
constexpr int kNetworkTimeout = 30000;

enum Page { kSelectionPage = 0, kPaymentPage = 1, kPaidPage = 2 };

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// One request without following redirects, as the browser's network layer sees it.
HttpAnswer fetch(QNetworkAccessManager &network, const QUrl &url, const QByteArray *formBody = nullptr)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nullptr;
    if (formBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = network.post(request, *formBody);
    } else {
        reply = network.get(request);
    }
    QSignalSpy finished(reply, &QNetworkReply::finished);
    HttpAnswer answer;
    if (reply->isFinished() || finished.wait(kNetworkTimeout)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.location = reply->rawHeader("Location");
    }
    reply->deleteLater();
    return answer;
}

// The form of a page as a browser would submit it: its action and its fields, encoded.
struct HtmlForm
{
    QString method;
    QString action;
    QUrlQuery fields;
};

QList<HtmlForm> formsOf(const QString &html)
{
    static const QRegularExpression formTag(QStringLiteral(R"(<form\b([^>]*)>(.*?)</form>)"),
                                            QRegularExpression::DotMatchesEverythingOption
                                                | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression inputTag(QStringLiteral(R"(<input\b([^>]*)>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto attribute = [](const QString &attributes, const QString &name) {
        const QRegularExpression pattern(QStringLiteral(R"re(\b%1="([^"]*)")re").arg(name),
                                         QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(attributes);
        // The page escapes its attribute values; these are the escapes it can produce.
        QString value = match.captured(1);
        value.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return value;
    };
    QList<HtmlForm> forms;
    for (auto it = formTag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch form = it.next();
        HtmlForm parsed {attribute(form.captured(1), QStringLiteral("method")).toLower(),
                         attribute(form.captured(1), QStringLiteral("action")),
                         {}};
        for (auto input = inputTag.globalMatch(form.captured(2)); input.hasNext();) {
            const QString attributes = input.next().captured(1);
            const QString name = attribute(attributes, QStringLiteral("name"));
            if (!name.isEmpty())
                parsed.fields.addQueryItem(name, attribute(attributes, QStringLiteral("value")));
        }
        forms.append(parsed);
    }
    return forms;
}

// The text of the QR code in a picture, read by a scanner as a phone would.
QString scanQr(const QPixmap &picture, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("qr.png"));
    if (!picture.save(path, "PNG"))
        return {};
    QProcess scanner;
    scanner.start(QStringLiteral(ZBARIMG_EXE), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    scanner.waitForFinished(30000);
    return QString::fromUtf8(scanner.readAllStandardOutput()).trimmed();
}

// Every file of a zip archive by its name, read on its own.
QMap<QString, QByteArray> zipContents(const QString &path)
{
    QMap<QString, QByteArray> files;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return files;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        QByteArray data(static_cast<int>(info.uncompressed_size), Qt::Uninitialized);
        const int read = unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        if (read != data.size())
            break;
        files.insert((info.flag & 0x800) ? QString::fromUtf8(name) : QString::fromLatin1(name), data);
    }
    unzClose(zip);
    return files;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's controls, found as a user finds them: by kind, place and text.
class WindowView
{
public:
    explicit WindowView(MainWindow &window) : window(window)
    {
        pages = window.findChild<QStackedWidget *>();
        products = window.findChild<CompactCombo *>();
        api = window.findChild<ApiClient *>();
        for (QLineEdit *edit : window.findChildren<QLineEdit *>()) {
            if (edit->placeholderText() == QStringLiteral("手机号仅用于激活凭证和订单查询"))
                phone = edit;
            else if (edit->isReadOnly() && !qobject_cast<QComboBox *>(edit->parentWidget()))
                savePath = edit;
        }
        // Straight after construction the main button is the one whose caption reads "立 即 激 活".
        for (QLabel *label : window.findChildren<QLabel *>())
            if (label->text() == QStringLiteral("立 即 激 活"))
                mainButton = qobject_cast<QPushButton *>(label->parentWidget());
    }

    bool complete() const { return pages && products && api && phone && savePath && mainButton; }

    QStringList mainButtonTexts() const
    {
        QStringList texts;
        for (QLabel *label : mainButton->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            texts << (label->isVisibleTo(mainButton) ? label->text() : QString());
        return texts;
    }

    // The card whose label starts "你已购买", wherever the window put it.
    QPushButton *returningCard() const
    {
        for (QLabel *label : pages->widget(kSelectionPage)->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("你已购买")))
                return qobject_cast<QPushButton *>(label->parentWidget());
        return nullptr;
    }

    QPushButton *buttonOn(Page page, const QString &text) const
    {
        for (QPushButton *button : pages->widget(page)->findChildren<QPushButton *>())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    bool showsLabel(Page page, const QString &text) const
    {
        for (QLabel *label : pages->widget(page)->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(pages->widget(page)))
                return true;
        return false;
    }

    // The largest picture on the payment page: the QR code.
    QPixmap qrPicture() const
    {
        QPixmap largest;
        for (QLabel *label : pages->widget(kPaymentPage)->findChildren<QLabel *>()) {
            const QPixmap picture = label->pixmap(Qt::ReturnByValue);
            if (!picture.isNull() && picture.width() > largest.width())
                largest = picture;
        }
        return largest;
    }

    void typePhone(const QString &number)
    {
        phone->clear();
        QTest::keyClicks(phone, number);
    }

    MainWindow &window;
    QStackedWidget *pages = nullptr;
    CompactCombo *products = nullptr;
    ApiClient *api = nullptr;
    QLineEdit *phone = nullptr;
    QLineEdit *savePath = nullptr;
    QPushButton *mainButton = nullptr;
};

QString phoneFilePath()
{
    return applicationDirectory() + QStringLiteral("/phone.txt");
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void boughtVersionIsPaidOnItsPageDownloadedAndExtracted();
    void sameNumberInAFreshWindowFindsTheOrder();

private:
    std::unique_ptr<MainWindow> makeWindow(const std::shared_ptr<RecordingOpener> &opener);
    QString demoArchivePath() const
    {
        return QDir(dataDir.path()).filePath(QStringLiteral("downloads/") + kBoughtFile);
    }
    QString extractFolder() const { return QDir(saveDir.path()).filePath(QStringLiteral("Tessara_2021_Setup_解压")); }

    QTemporaryDir dataDir;
    QTemporaryDir saveDir;
    QTemporaryDir scratch;
    StorefrontProcess storefront{QStringLiteral(STOREFRONT_EXE)};
    QNetworkAccessManager browser;
    QString boughtOrderSn;
    QStringList databaseArguments;
};

void EndToEndTest::initTestCase()
{
    QVERIFY(dataDir.isValid() && saveDir.isValid() && scratch.isValid());
    const QString postgresState = qEnvironmentVariable("TESSARA_ENDTOEND_POSTGRES_STATE");
    if (!postgresState.isEmpty()) {
        PostgresDatabase database(postgresState, QStringLiteral(POSTGRES_BIN_DIR));
        QString error;
        QVERIFY2(database.create(QStringLiteral("storefront_endtoend"), &error), qPrintable(error));
        databaseArguments = QStringList {QStringLiteral("--database"), database.keyValue()};
    }
    QVERIFY2(storefront.start(dataDir.path(), kStorefrontArguments + databaseArguments), storefront.output.constData());
    QVERIFY(storefront.output.contains(databaseArguments.isEmpty() ? "database SQLite " : "database postgresql://"));
    QFile::remove(phoneFilePath());
}

void EndToEndTest::cleanupTestCase()
{
    QFile::remove(phoneFilePath());
    QVERIFY(storefront.stop());
}

std::unique_ptr<MainWindow> EndToEndTest::makeWindow(const std::shared_ptr<RecordingOpener> &opener)
{
    MainWindowOptions options;
    options.backendHost = storefront.host();
    options.requestTimeoutMs = 10000;
    options.machine = kMachine;
    options.opener = opener;
    auto window = std::make_unique<MainWindow>(options);
    window->show();
    return window;
}

void EndToEndTest::boughtVersionIsPaidOnItsPageDownloadedAndExtracted()
{
    const auto opener = std::make_shared<RecordingOpener>();
    ModalAnswerer answerer;
    auto window = makeWindow(opener);
    WindowView view(*window);
    QVERIFY(view.complete());

    // The catalogue's Tessara versions, the other application left out, the newest one this machine runs
    // recommended and chosen.
    QTRY_VERIFY_WITH_TIMEOUT(view.mainButton->isEnabled(), kNetworkTimeout);
    QStringList listed;
    for (int i = 0; i < view.products->count(); ++i)
        listed << view.products->itemText(i);
    QCOMPARE(listed, (QStringList {QStringLiteral("Tessara 2015"), QStringLiteral("Tessara 2018"),
                                   QStringLiteral("Tessara 2021  [推荐]"), QStringLiteral("Tessara 2022"),
                                   QStringLiteral("Tessara 2024"), QStringLiteral("Tessara 2026")}));
    QCOMPARE(view.products->currentText(), QStringLiteral("Tessara 2021  [推荐]"));
    QCOMPARE(view.mainButtonTexts(), (QStringList {QStringLiteral("立 即 激 活"), QStringLiteral("￥79")}));
    view.savePath->setText(saveDir.path());

    // A new customer: the silent lookup finds nothing and shows no card.
    QSignalSpy lookups(view.api, &ApiClient::ordersFetched);
    view.typePhone(kPhone);
    QVERIFY(lookups.wait(kNetworkTimeout));
    QVERIFY(!view.returningCard());

    // The order: the payment page with a QR code that leads to the storefront's payment page of the order.
    QTest::mouseClick(view.mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view.pages->currentIndex(), int(kPaymentPage), kNetworkTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!view.qrPicture().isNull(), kNetworkTimeout);
    const QUrl payAddress(scanQr(view.qrPicture(), scratch.path()));
    static const QRegularExpression payPath(QStringLiteral("^/pay/([A-Za-z0-9]+)$"));
    const QRegularExpressionMatch payMatch = payPath.match(payAddress.path());
    QVERIFY2(payMatch.hasMatch(), qPrintable(payAddress.toString()));
    QCOMPARE(payAddress.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(payAddress.port(), storefront.port);
    boughtOrderSn = payMatch.captured(1);
    QProcess latest;
    latest.start(QStringLiteral(STOREFRONT_EXE),
                 QStringList {QStringLiteral("--data"), dataDir.path(), QStringLiteral("--latest-order")} + databaseArguments);
    QVERIFY(latest.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(latest.readAllStandardOutput().trimmed()), boughtOrderSn);

    // Paying: the page read and its one form submitted, as the browser of the scanning phone would.
    const HttpAnswer page = fetch(browser, payAddress);
    QCOMPARE(page.status, 200);
    QVERIFY(QString::fromUtf8(page.body).contains(boughtOrderSn));
    QVERIFY(QString::fromUtf8(page.body).contains(kBoughtName));
    const QList<HtmlForm> forms = formsOf(QString::fromUtf8(page.body));
    QCOMPARE(forms.size(), 1);
    QCOMPARE(forms.first().method, QStringLiteral("post"));
    const QByteArray formBody = forms.first().fields.query(QUrl::FullyEncoded).toUtf8();
    const HttpAnswer pressed = fetch(browser, payAddress.resolved(QUrl(forms.first().action)), &formBody);
    QCOMPARE(pressed.status, 303);
    const HttpAnswer after = fetch(browser, payAddress.resolved(QUrl(QString::fromUtf8(pressed.location))));
    QCOMPARE(after.status, 200);
    QVERIFY(QString::fromUtf8(after.body).contains(QStringLiteral("已支付")));

    // The window's poll sees the payment and shows the paid page of that order.
    QTRY_COMPARE_WITH_TIMEOUT(view.pages->currentIndex(), int(kPaidPage), kNetworkTimeout);
    QVERIFY(view.showsLabel(kPaidPage, boughtOrderSn));
    QVERIFY(view.showsLabel(kPaidPage, kBoughtName));

    // Download: the reminder, the real archive from the storefront, the box that says it is done.
    QPushButton *download = view.buttonOn(kPaidPage, QStringLiteral("点 击 下 载"));
    QVERIFY(download);
    QTest::mouseClick(download, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(download->text(), QStringLiteral("打 开 文 件"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kNetworkTimeout);
    QCOMPARE(answerer.seen.at(0).kind, QStringLiteral("reminder"));
    QCOMPARE(answerer.seen.at(1).kind, QStringLiteral("information"));
    QCOMPARE(answerer.seen.at(1).title, QStringLiteral("下载完成"));
    QVERIFY(answerer.seen.at(1).text.startsWith(
        QStringLiteral("Tessara 安装包已下载完成！<br><br>点击「打开文件」按钮解压并打开安装文件目录。<br><br>【安装教程】<br>"
                       "<a href=\"http://127.0.0.1:%1/")
            .arg(storefront.port)));
    const QByteArray served = fileBytes(demoArchivePath());
    QVERIFY(served.size() > 512 * 1024);
    QCOMPARE(fileBytes(QDir(saveDir.path()).filePath(kBoughtFile)), served);

    // Extraction beside the archive, then that folder opened: exactly the archive's files.
    QTest::mouseClick(download, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {extractFolder()}, 60000);
    const QMap<QString, QByteArray> archived = zipContents(demoArchivePath());
    QCOMPARE(archived.keys(), (QStringList {QStringLiteral("README.txt"), QStringLiteral("Setup/payload.bin"),
                                            QStringLiteral("Setup/setup.ini"), QStringLiteral("安装说明.txt")}));
    QCOMPARE(filesBelow(extractFolder()), archived);
    QCOMPARE(answerer.seen.size(), 2);
    QVERIFY(opener->shown.isEmpty());
}

void EndToEndTest::sameNumberInAFreshWindowFindsTheOrder()
{
    QVERIFY2(!boughtOrderSn.isEmpty(), "needs the order bought by the test before");
    // A fresh run that remembers no number: the number is typed again.
    QFile::remove(phoneFilePath());
    const auto opener = std::make_shared<RecordingOpener>();
    ModalAnswerer answerer;
    auto window = makeWindow(opener);
    WindowView view(*window);
    QVERIFY(view.complete());
    QTRY_VERIFY_WITH_TIMEOUT(view.mainButton->isEnabled(), kNetworkTimeout);
    QVERIFY(view.phone->text().isEmpty());
    view.savePath->setText(saveDir.path());
    QVERIFY(!view.returningCard());

    view.typePhone(kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(view.returningCard() && view.returningCard()->isVisible(), kNetworkTimeout);
    const QList<QLabel *> cardLabels = view.returningCard()->findChildren<QLabel *>();
    QCOMPARE(cardLabels.size(), 2);
    QCOMPARE(cardLabels.at(0)->text(), QStringLiteral("你已购买 Tessara 2021 ／ "));
    // The bought year's archive lies in the save folder: the card and the main button both open it.
    QCOMPARE(cardLabels.at(1)->text(),
             QStringLiteral("<a href='dl' style='color:#1A73E8;text-decoration:none;'>打开文件 ›</a>"));
    QCOMPARE(view.products->currentText(), QStringLiteral("Tessara 2021  [推荐]"));
    QCOMPARE(view.mainButtonTexts(), (QStringList {QStringLiteral("打 开 文 件"), QString()}));

    // The click opens the folder extracted before at once, downloading and extracting nothing.
    const QByteArray archiveBefore = fileBytes(QDir(saveDir.path()).filePath(kBoughtFile));
    QTest::mouseClick(view.mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {extractFolder()}, kNetworkTimeout);
    QCOMPARE(fileBytes(QDir(saveDir.path()).filePath(kBoughtFile)), archiveBefore);
    QCOMPARE(view.pages->currentIndex(), int(kSelectionPage));
    QVERIFY(answerer.seen.isEmpty());
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
