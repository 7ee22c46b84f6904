#pragma once

#include "mainwindow/desktopopener.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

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

// Relative path to content of every file below the folder.
QMap<QString, QByteArray> filesBelow(const QString &folder);
