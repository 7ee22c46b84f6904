#include "desktopactions.h"

#include "diag/logging.h"
#include "mainwindow/desktopopener.h"
#include "widgets/addressbox.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

namespace {
// Handing a folder or file to the desktop can take a second or more; the cursor says so meanwhile.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};
} // namespace

DesktopActions::DesktopActions(std::shared_ptr<DesktopOpener> opener, QWidget *window)
    : m_opener(std::move(opener)),
      m_window(window)
{
}

void DesktopActions::reportNotOpened(const QString &text, const QString &target)
{
    // The path or address can be selected in the box, or copied with its "复制", and opened by hand.
    showAddressBox(m_window, text, target, [this](const QString &copied) { return m_opener->copyToClipboard(copied); });
}

bool DesktopActions::openFolderOrSay(const QString &folder)
{
    bool opened = false;
    {
        const BusyCursor busy;
        opened = m_opener->openFolder(folder);
    }
    if (opened)
        return true;
    appendStartupLog(QStringLiteral("打开文件夹失败：") + folder);
    reportNotOpened(QStringLiteral("无法打开文件夹，请手动打开以下位置："), QDir::toNativeSeparators(folder));
    return false;
}

bool DesktopActions::showArchiveInFileManager(const QString &path)
{
    bool shown = false;
    {
        const BusyCursor busy;
        shown = m_opener->showInFileManager(QDir::toNativeSeparators(path));
    }
    if (shown)
        return true;
    appendStartupLog(QStringLiteral("打开文件所在目录失败：") + path);
    return false;
}

bool DesktopActions::openBackendAddress(const QString &address)
{
    // The address comes from the backend, possibly over plain http: nothing but a web page is opened.
    const QUrl url(address, QUrl::TolerantMode);
    return isWebAddress(url) && m_opener->openAddress(url);
}

void DesktopActions::openTutorial(const QString &address)
{
    if (address.isEmpty()) {
        QMessageBox::information(m_window, QStringLiteral("提示"), QStringLiteral("安装教程暂未配置，请点击侧栏「在线客服」获取。"));
        return;
    }
    if (openBackendAddress(address))
        return;
    appendStartupLog(QStringLiteral("打开教程失败：") + address);
    reportNotOpened(QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开："), address);
}

bool DesktopActions::copyOrderNumber(const QString &number)
{
    if (m_opener->copyToClipboard(number))
        return true;
    QMessageBox::information(m_window, QStringLiteral("提示"), QStringLiteral("订单号：%1\n\n复制失败，请手动记录。").arg(number));
    return false;
}
