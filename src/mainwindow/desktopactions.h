#pragma once

#include <QString>

#include <memory>

class DesktopOpener;
class QWidget;

// What the window hands to the desktop, and what the user is told when the desktop cannot take
// it: the path or address to open by hand, in a box over the window.
class DesktopActions
{
public:
    DesktopActions(std::shared_ptr<DesktopOpener> opener, QWidget *window);

    DesktopOpener &opener() const { return *m_opener; }

    // Opens the folder; when that fails, logs it and shows the folder to open by hand.
    bool openFolderOrSay(const QString &folder);
    // Shows the archive in the file manager; false (and logged) when that could not be started.
    bool showArchiveInFileManager(const QString &path);
    // Opens an address from the backend; only http and https addresses are opened.
    bool openBackendAddress(const QString &address);
    // Opens the installation tutorial; says so when there is none or it cannot be opened.
    void openTutorial(const QString &address);
    // Puts the order number on the clipboard; when that fails, says to note it down by hand.
    bool copyOrderNumber(const QString &number);
    // Tells the user that a folder or an address could not be opened, with it as selectable text.
    void reportNotOpened(const QString &text, const QString &target);

private:
    std::shared_ptr<DesktopOpener> m_opener;
    QWidget *m_window;
};
