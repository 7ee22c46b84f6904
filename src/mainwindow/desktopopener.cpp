/*
 * Passes files, folders, addresses and text on to the desktop. Paths reach the platform layer with
 * forward slashes and as UTF-8, addresses in encoded form, and the layer's answer is returned as
 * it is; the clipboard gives no such answer, so the text is read back and compared.
 */
#include "desktopopener.h"

#include "platform/fileopener.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

bool isWebAddress(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    // The host test also turns away "http:page", which has a fitting scheme but names no server.
    return address.isValid() && !address.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool SystemDesktopOpener::showInFileManager(const QString &filePath)
{
    return platform::showInFileManager(QDir::fromNativeSeparators(filePath).toStdString());
}

bool SystemDesktopOpener::openFolder(const QString &folderPath)
{
    return platform::openFolder(QDir::fromNativeSeparators(folderPath).toStdString());
}

bool SystemDesktopOpener::openAddress(const QUrl &address)
{
    return platform::openWebAddress(address.toEncoded().toStdString());
}

bool SystemDesktopOpener::copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // A clipboard held by another program keeps its old text.
    return clipboard->text() == text;
}
