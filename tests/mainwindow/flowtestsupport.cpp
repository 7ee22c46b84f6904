#include "flowtestsupport.h"

#include "diag/logging.h"
#include "widgets/avreminderdialog.h"
#include "widgets/orderdialog.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

bool RecordingOpener::showInFileManager(const QString &filePath)
{
    shown << filePath;
    return fileManagerWorks;
}

bool RecordingOpener::openFolder(const QString &folderPath)
{
    folders << folderPath;
    return foldersWork;
}

bool RecordingOpener::openAddress(const QUrl &address)
{
    addresses << QString::fromUtf8(address.toEncoded());
    return addressesWork;
}

bool RecordingOpener::copyToClipboard(const QString &text)
{
    if (!clipboardWorks)
        return false;
    copied << text;
    return true;
}

ModalAnswerer::ModalAnswerer()
{
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::answer);
    timer.start(10);
}

int ModalAnswerer::count(const QString &kind) const
{
    int n = 0;
    for (const SeenDialog &dialog : seen)
        n += dialog.kind == kind ? 1 : 0;
    return n;
}

void ModalAnswerer::answer()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const bool question = box->buttons().size() > 1;
        seen.append({question                             ? QStringLiteral("question")
                     : box->icon() == QMessageBox::Warning ? QStringLiteral("warning")
                                                           : QStringLiteral("information"),
                     box->windowTitle(), box->text(), (box->textInteractionFlags() & Qt::TextSelectableByMouse) != 0});
        QAbstractButton *chosen = box->buttons().first();
        for (QAbstractButton *button : box->buttons()) {
            if (question && button->text() == questionAnswer)
                chosen = button;
        }
        chosen->click();
    } else if (auto *folders = qobject_cast<QFileDialog *>(modal); folders && !folderToChoose.isEmpty()) {
        seen.append({QStringLiteral("folders"), folders->windowTitle(), QString()});
        folders->setDirectory(folderToChoose);
        folders->selectFile(folderToChoose);
        static_cast<QDialog *>(folders)->accept();
    } else if (auto *reminder = qobject_cast<AvReminderDialog *>(modal)) {
        seen.append({QStringLiteral("reminder"), reminder->windowTitle(), QString()});
        if (acceptReminder)
            reminder->accept();
        else
            reminder->close();
    } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        if (qobject_cast<OrderDialog *>(dialog))
            return;
        seen.append({QStringLiteral("dialog"), dialog->windowTitle(), QString()});
        dialog->reject();
    }
}

QByteArray createAnswer(const TestHttpServer &server, const QString &orderSn)
{
    return QStringLiteral(R"({"data":{"orders":[{"type":2,"image":"","check":"%1","order_sn":"%2","price":99}]}})")
        .arg(server.url(QString::fromLatin1(checkPath)), orderSn)
        .toUtf8();
}

QString paidOrderJson(const QString &orderSn, const QString &name, const QString &time, const QString &url,
                      const QString &file, const QString &desc)
{
    return QStringLiteral(R"({"order_sn":"%1","name":"%2","time":"%3","price":99,"payby":2,)"
                          R"("product":{"url":"%4","file":"%5","desc":"%6"}})")
        .arg(orderSn, name, time, url, file, desc);
}

QByteArray ordersAnswer(const QStringList &orders)
{
    return QStringLiteral(R"({"data":[%1]})").arg(orders.join(QLatin1Char(','))).toUtf8();
}

QByteArray checkAnswer(bool paid)
{
    // Any "data" but null counts as paid, 0 and false included.
    return paid ? QByteArray(R"({"data":1})") : QByteArray(R"({"data":null})");
}

QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

bool FlowWindowFixture::start()
{
    return server.start();
}

bool FlowWindowFixture::reset(const QByteArray &productsJson)
{
    QFile::remove(applicationDirectory() + QStringLiteral("/phone.txt"));
    QFile::remove(applicationDirectory() + QStringLiteral("/settings.ini"));
    server.clearReplies();
    server.clearRequests();
    server.setReply("/api/soft/init", TestHttpServer::Reply::json(R"({"data":{"advice":"","service":"c2VydmljZQ=="}})"));
    server.setReply("/api/soft/products", TestHttpServer::Reply::json(productsJson));
    server.setReply("/api/soft/orders", TestHttpServer::Reply::json(R"({"data":[]})"));
    opener = std::make_shared<RecordingOpener>();
    answerer = std::make_unique<ModalAnswerer>();
    saveDir = std::make_unique<QTemporaryDir>();
    return saveDir->isValid();
}

void FlowWindowFixture::finish()
{
    answerer.reset();
}

MainWindowOptions FlowWindowFixture::options() const
{
    MainWindowOptions options;
    options.backendHost = server.host();
    options.requestTimeoutMs = 10000;
    options.machine = MachineFacts {22631, 16, true};
    options.opener = opener;
    return options;
}

void FlowWindowFixture::serveFile(const QByteArray &path, const QByteArray &bytes, int chunkSize, int chunkDelayMs)
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(bytes);
    reply.chunkSize = chunkSize;
    reply.chunkDelayMs = chunkDelayMs;
    reply.setHeader("ETag", '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16) + '"');
    server.setReply(path, reply);
}
