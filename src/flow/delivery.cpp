/*
 * Keeps the download data of one paid order and turns clicks and transfer results into effects for
 * the window; it reads the disk but leaves changes there to those effects. takeUp() sets the
 * order, downloadClicked() opens what is on disk or leads through the reminder to a download, and
 * downloadFinished() and extractionFinished() take in the results. Download and extraction share
 * m_transfer, so one is not started while the other runs. Captions and clicks both look at the
 * disk afresh, which keeps the button's words and its action in step.
 */
#include "delivery.h"

#include "extract/extractreasons.h"

#include <QDir>
#include <QFileInfo>

namespace {

FlowBox information(const QString &text)
{
    return {FlowBox::Kind::Information, QStringLiteral("提示"), text, false};
}

// Beside the archive: its folder, its name without the last suffix, and "_解压".
QString extractionFolderOf(const QString &archivePath)
{
    // D:/dl/app.v2.zip gives D:/dl/app.v2_解压: only the last suffix goes.
    const QFileInfo archive(archivePath);
    return archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName() + QStringLiteral("_解压");
}

} // namespace

void Delivery::takeUp(const ApiClient::PaidOrderInfo &order)
{
    m_url = order.url;
    m_fileName = order.file;
    m_desc = order.desc;
    m_takenUpName = order.name;
    m_takenUpSn = order.orderSn;
    m_takenUp = true;
    // This path belongs to the previous order; if kept, localArchivePath() would prefer it and
    // open the wrong archive.
    m_downloadedFilePath.clear();
}

void Delivery::forget()
{
    // The name and order number stay; the emptied address is what stops a download or a late
    // reminder answer.
    m_takenUp = false;
    m_url.clear();
    m_fileName.clear();
    m_desc.clear();
    m_downloadedFilePath.clear();
}

void Delivery::showOnPaidPage(const ApiClient::PaidOrderInfo &order, const QString &fallbackName)
{
    m_paidOrderSn = order.orderSn.isEmpty() ? QStringLiteral("--") : order.orderSn;
    m_paidProductName = order.name.isEmpty() ? fallbackName : order.name;
}

std::optional<FlowBox> Delivery::refusalWhileBusy() const
{
    if (!m_transfer.running())
        return std::nullopt;
    // The running transfer ends in the download data of its own order; another order would take it over.
    return information(QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。"));
}

QString Delivery::localArchivePath() const
{
    // Looked up on disk at each call, so a file deleted since then falls back to the name in the
    // save folder.
    if (!m_downloadedFilePath.isEmpty() && QFileInfo::exists(m_downloadedFilePath))
        return m_downloadedFilePath;
    return archiveInSaveFolder(m_fileName);
}

QString Delivery::archiveInSaveFolder(const QString &fileName) const
{
    // Only the bare name counts, as for the download itself: a name from the backend never
    // reaches outside the save folder.
    const QString bareName = QFileInfo(fileName).fileName();
    const QString folder = m_savePath.trimmed();
    if (bareName.isEmpty() || folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(bareName);
    // A folder that happens to bear the name does not count as the archive.
    return QFileInfo(path).isFile() ? path : QString();
}

QString Delivery::downloadButtonCaption() const
{
    if (m_transfer.kind() == TransferState::Kind::Download)
        return m_transfer.paused() ? QStringLiteral("下载已暂停") : QStringLiteral("下载中...");
    if (m_transfer.kind() == TransferState::Kind::Extraction)
        return QStringLiteral("解压中...");
    // A click opens an archive on disk and downloads otherwise; the caption says which.
    if (localArchiveDamaged())
        return QStringLiteral("重新下载");
    if (!localArchivePath().isEmpty())
        return QStringLiteral("打 开 文 件");
    // No archive is on disk from here on, so a last caption that offers to open one is outdated,
    // say after the file was deleted, and becomes a download caption.
    const QString last = m_transfer.lastCaptionFor(m_url);
    if (last == QStringLiteral("打 开 文 件"))
        return resumeOr(m_url, m_fileName, QStringLiteral("重新下载"));
    return resumeOr(m_url, m_fileName, last);
}

bool Delivery::localArchiveDamaged() const
{
    // Without the first test, no archive on disk and no damaged one known would compare equal,
    // both being empty.
    return !m_damagedArchive.isEmpty() && localArchivePath() == m_damagedArchive;
}

QString Delivery::actionFor(const ApiClient::PaidOrderInfo &order) const
{
    const QString onDisk = archiveInSaveFolder(order.file);
    if (!onDisk.isEmpty())
        return onDisk == m_damagedArchive ? QStringLiteral("重新下载") : QStringLiteral("打开文件");
    // The comparison is exact, spaces included; a last caption other than this one makes the order
    // read 重新下载.
    const QString ended = m_transfer.lastCaptionFor(order.url);
    const QString plain = ended == QStringLiteral("点 击 下 载") ? QStringLiteral("下载") : QStringLiteral("重新下载");
    return resumeOr(order.url, order.file, plain);
}

FlowEffects Delivery::discardDamagedArchive()
{
    FlowEffects effects;
    effects << Effect::Log {QStringLiteral("压缩包已损坏，重新下载：") + m_damagedArchive};
    effects << Effect::DiscardArchive {m_damagedArchive};
    if (m_downloadedFilePath == m_damagedArchive)
        m_downloadedFilePath.clear();
    // Forgotten so that the fresh download, which may land at the same path, is not taken for
    // damaged.
    m_damagedArchive.clear();
    return effects;
}

QString Delivery::resumeOr(const QString &url, const QString &fileName, const QString &caption) const
{
    if (!m_keptProbe || url.isEmpty() || savePath().isEmpty())
        return caption;
    const int percent = m_keptProbe(url, savePath(), fileName);
    // Negative means nothing to continue; 0 is still a kept download and reads 继续下载（0%）.
    if (percent < 0)
        return caption;
    return QStringLiteral("继续下载（%1%）").arg(percent);
}

FlowEffects Delivery::downloadClicked(FlowClock &clock)
{
    if (m_transfer.running())
        return {};
    FlowEffects effects;
    // A damaged archive is dropped and the click goes on towards a download; any other archive on
    // disk is opened and ends the click.
    if (localArchiveDamaged())
        effects << discardDamagedArchive();
    else if (!localArchivePath().isEmpty())
        return openDownloadedArchive();
    if (m_url.isEmpty())
        return effects;
    if (!m_reminderAccepted) {
        // The answer starts the download of this order, or none if another one was taken up meanwhile.
        m_reminder = {clock.tick(), m_takenUpSn, m_url};
        effects << Effect::AskReminder {m_reminder.token};
        return effects;
    }
    effects << startDownload();
    return effects;
}

FlowEffects Delivery::reminderAnswered(int token, bool accepted)
{
    // Token 0 stands for no reminder up; the clock's first tick gives 1, so no question carries 0.
    // With reminders 5 and then 7 asked, an answer to 5 is dropped.
    if (token == 0 || token != m_reminder.token)
        return {};
    const ReminderAsked asked = m_reminder;
    m_reminder = {};
    if (!accepted)
        return {};
    // Set before the orders are compared: the acceptance holds for later downloads even when this
    // order was replaced while the question was up.
    m_reminderAccepted = true;
    if (asked.orderSn != m_takenUpSn || asked.url != m_url)
        return {};
    return startDownload();
}

FlowEffects Delivery::startDownload()
{
    FlowEffects effects;
    // Tested here as well, since a transfer may have begun while the reminder was up.
    if (m_transfer.running() || m_url.isEmpty())
        return effects;
    m_transfer.downloadStarted(m_url);
    effects << Effect::Log {QStringLiteral("正在下载... ") + m_url};
    effects << Effect::StartDownload {m_url, savePath(), m_fileName};
    return effects;
}

FlowEffects Delivery::downloadFinished(bool success, const QString &reason, const QString &filePath)
{
    FlowEffects effects;
    if (success) {
        m_transfer.ended(QStringLiteral("打 开 文 件"));
        m_downloadedFilePath = filePath;
        effects << Effect::Log {QStringLiteral("下载完成！文件已保存到：\n") + filePath};
        effects << Effect::ShowDownloadedBox {};
    } else if (reason == QStringLiteral("下载已取消")) {
        m_transfer.ended();
        effects << Effect::Log {QStringLiteral("下载已取消")};
    } else {
        // Must come before the box is built: downloadButtonCaption() would otherwise still
        // describe a running download.
        m_transfer.ended(QStringLiteral("重新下载"));
        // The button as it reads now: "继续下载（48%）" when the partial file can be continued.
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("下载失败"),
                                             reason + QStringLiteral("\n\n已支付订单可直接点击「%1」按钮重试。")
                                                          .arg(downloadButtonCaption())}};
    }
    return effects;
}

FlowEffects Delivery::openDownloadedArchive()
{
    FlowEffects effects;
    const QString path = localArchivePath();
    if (path.isEmpty())
        return effects;
    // Extracting the same bytes again cannot help: they are downloaded afresh.
    if (localArchiveDamaged()) {
        // Tested before discarding: startDownload() would refuse during a transfer, and the
        // archive would be gone with nothing to replace it.
        if (m_transfer.running())
            return effects;
        effects << discardDamagedArchive();
        effects << startDownload();
        return effects;
    }
    // Only zip files are extracted, setup.ZIP included; any other file is shown in its folder.
    if (QFileInfo(path).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) != 0) {
        effects << Effect::ShowInFileManager {path, QFileInfo(path).absolutePath(), std::nullopt};
        return effects;
    }
    const QString target = extractionFolderOf(path);
    // An existing folder counts as a finished extraction and is opened even while a transfer runs;
    // only a new extraction has to wait.
    if (QFileInfo(target).isDir()) {
        effects << Effect::OpenFolder {target};
        return effects;
    }
    if (m_transfer.running())
        return effects;
    m_transfer.extractionStarted(target, m_url);
    // extractionFinished() is not told which archive it was, and localArchivePath() may answer
    // differently by then.
    m_extractingArchive = path;
    effects << Effect::Log {QStringLiteral("开始解压：") + path};
    effects << Effect::StartExtraction {path, target};
    return effects;
}

FlowEffects Delivery::extractionFinished(bool success, const QString &reason)
{
    FlowEffects effects;
    // Read before ended(), so the folder opened below does not depend on what ended() keeps.
    const QString target = m_transfer.extractionTarget();
    const bool damaged = !success && ExtractReason::archiveIsDamaged(reason);
    m_transfer.ended(damaged ? QStringLiteral("重新下载") : QStringLiteral("打 开 文 件"));
    // From here on localArchiveDamaged() steers clicks for this path to a new download.
    if (damaged)
        m_damagedArchive = m_extractingArchive;
    if (success) {
        effects << Effect::Log {QStringLiteral("解压完成：") + target};
        effects << Effect::OpenFolder {target};
    } else if (reason == QStringLiteral("解压已取消")) {
        effects << Effect::Log {QStringLiteral("解压已取消")};
    } else if (damaged) {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("解压失败"),
                                             reason + QStringLiteral("\n\n压缩包已损坏，请点击「重新下载」。")}};
    } else {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("解压失败"),
                                             reason + QStringLiteral("\n\n可点击「打开文件」重试，无需重新下载。")}};
    }
    // Nothing to clear away after a failure: the service publishes the folder only once it is
    // complete, so the next "打开文件" finds none and extracts again, as the box says.
    return effects;
}

FlowEffects Delivery::openFileFolderClicked() const
{
    // The path is empty when no archive is found. The save folder is then the fallback, and the
    // box is used only when that folder is unset or does not exist.
    Effect::ShowInFileManager shown {localArchivePath(), QString(), std::nullopt};
    const QString folder = m_savePath.trimmed();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        shown.fallbackFolder = folder;
    else
        shown.fallbackBox = information(QStringLiteral("暂未找到已下载的文件，请先点击「点击下载」完成下载。"));
    FlowEffects effects;
    effects << shown;
    return effects;
}

FlowEffects Delivery::closeRequested()
{
    // An earlier acceptance does not carry over: closeAccepted() stays false until closing() runs
    // again.
    m_closed = false;
    // One question at a time: a second close while it is up waits for its answer.
    if (m_askingClose)
        return {};
    // A paused download is still of this kind, so it asks as well; an extraction does not.
    if (m_transfer.kind() == TransferState::Kind::Download) {
        m_askingClose = true;
        FlowEffects effects;
        effects << Effect::AskClose {FlowBox {FlowBox::Kind::Question, QStringLiteral("提示"),
                                              QStringLiteral("下载进行中，关闭后下次打开可继续下载。确定关闭？")}};
        return effects;
    }
    return closing();
}

FlowEffects Delivery::closeAnswered(bool confirmed)
{
    if (!m_askingClose)
        return {};
    m_askingClose = false;
    if (!confirmed)
        return {};
    return closing();
}

FlowEffects Delivery::closing()
{
    FlowEffects effects;
    m_closed = true;
    // Like a pause that the next run picks up, running or paused: the partial file stays.
    if (m_transfer.kind() == TransferState::Kind::Download) {
        effects << Effect::SuspendDownload {};
        // A suspended download is marked as ended at once, whereas a cancelled extraction stays
        // marked as running until extractionFinished().
        m_transfer.ended();
    } else if (m_transfer.kind() == TransferState::Kind::Extraction) {
        // Its end arrives through extractionFinished; the service has removed what it wrote.
        effects << Effect::CancelExtraction {};
    }
    return effects;
}
