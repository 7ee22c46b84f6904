#include "flowtestsupport.h"

#include "widgets/avreminderdialog.h"
#include "widgets/orderdialog.h"

#include <QAbstractButton>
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
