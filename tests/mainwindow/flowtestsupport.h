#pragma once

#include "mainwindow/desktopopener.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// What the window would have opened, recorded instead of handed to the desktop.
class RecordingOpener : public DesktopOpener
{
public:
    bool showInFileManager(const QString &filePath) override;
    bool openFolder(const QString &folderPath) override;
    bool openAddress(const QUrl &address) override;
    bool copyToClipboard(const QString &text) override;

    QStringList shown;
    QStringList folders;
    QStringList addresses;
    QStringList copied;
    bool fileManagerWorks = true;
    bool foldersWork = true;
    bool addressesWork = true;
    bool clipboardWorks = true;
};

struct SeenDialog
{
    QString kind; // "information", "warning", "question", "reminder" or "dialog"
    QString title;
    QString text;
    bool selectable = false; // its text can be selected and copied
};

// Answers whatever modal window comes up: message boxes with their one button (a question with
// questionAnswer), the reminder as scripted (accepted, or closed through its title bar), a folder
// dialog with folderToChoose, any other dialog closed.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer();

    QList<SeenDialog> seen;
    bool acceptReminder = true;
    QString questionAnswer = QStringLiteral("确定"); // the button clicked in a box that asks
    QString folderToChoose; // a folder dialog chooses it; without one it is closed

    int count(const QString &kind) const;

private:
    void answer();

    QTimer timer;
};

// The scripted backend's answers, written once for every window test.
// The create answer of one order (Alipay, ￥99) whose check address is the server's checkPath.
QByteArray createAnswer(const TestHttpServer &server, const QString &orderSn);
// One paid order as an order list carries it; the file is at url.
QString paidOrderJson(const QString &orderSn, const QString &name, const QString &time, const QString &url,
                      const QString &file, const QString &desc = QString());
// The order list of these paid orders (none: an empty list).
QByteArray ordersAnswer(const QStringList &orders = QStringList());
// The payment check's answer: paid or not yet.
QByteArray checkAnswer(bool paid);
// Where the create answer sends the payment checks.
inline const char *const checkPath = "/pay/check";

// Relative path to content of every file below the folder.
QMap<QString, QByteArray> filesBelow(const QString &folder);

// What the window tests share: a scripted backend on 127.0.0.1, the recording opener, the modal
// answerer and a save folder of the test's own, made afresh for every test function.
class FlowWindowFixture
{
public:
    // initTestCase: the server listens.
    bool start();
    // init: no remembered number or folder, no replies or requests left from the test before, the
    // init answer and this product list, no paid orders; a new opener, answerer and folder.
    bool reset(const QByteArray &productsJson);
    // cleanup: the answerer stops answering.
    void finish();
    // The window's options against this server, on a Windows 11 machine of 16 GB.
    MainWindowOptions options() const;
    // An archive as real servers serve one, with an ETag, so that a later run may resume it.
    void serveFile(const QByteArray &path, const QByteArray &bytes, int chunkSize = 0, int chunkDelayMs = 0);

    TestHttpServer server {TestHttpServer::Scheme::Http};
    std::shared_ptr<RecordingOpener> opener;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> saveDir;
};
