#pragma once

#include <QString>
#include <QUrl>

// An http or https address with a host: the only kind of address from outside that is opened.
bool isWebAddress(const QUrl &address);

// Everything the window hands to the desktop: a file shown in the file manager, a folder or a web
// address opened, a text put on the clipboard. Each answers whether it worked.
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;

    virtual bool showInFileManager(const QString &filePath) = 0;
    virtual bool openFolder(const QString &folderPath) = 0;
    virtual bool openAddress(const QUrl &address) = 0;
    virtual bool copyToClipboard(const QString &text) = 0;
};

// This machine's desktop: the platform layer for the file manager, folders and addresses (it tells
// whether a program was found for them), and the application clipboard.
class SystemDesktopOpener : public DesktopOpener
{
public:
    bool showInFileManager(const QString &filePath) override;
    bool openFolder(const QString &folderPath) override;
    bool openAddress(const QUrl &address) override;
    bool copyToClipboard(const QString &text) override;
};
