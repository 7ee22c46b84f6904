#pragma once

#include "api/apiclient.h"
#include "flow/flowclock.h"
#include "flow/floweffects.h"
#include "flow/transferstate.h"

#include <QString>

#include <functional>
#include <optional>

// The paid order taken up and its delivery: the order the paid page and the buttons are about,
// its download with the antivirus reminder before the first one, the extraction of its archive,
// the opening of what is on disk, and closing the window without losing a download.
class Delivery
{
public:
    // The percentage of a download kept from an earlier run for this address, folder and file
    // name; -1 when none is kept (or it cannot be continued).
    using KeptDownloadProbe = std::function<int(const QString &url, const QString &folder, const QString &fileName)>;

    void setKeptDownloadProbe(KeptDownloadProbe probe) { m_keptProbe = std::move(probe); }
    void setSavePath(const QString &path) { m_savePath = path; }
    QString savePath() const { return m_savePath.trimmed(); }

    // From now on the buttons offer this order's archive.
    void takeUp(const ApiClient::PaidOrderInfo &order);
    // Another version was selected: the download data taken up does not carry over.
    void forget();
    // What the paid page names: the order, with this name when it has none.
    void showOnPaidPage(const ApiClient::PaidOrderInfo &order, const QString &fallbackName);

    // The refusal to take another order up while a transfer runs; none when nothing runs.
    std::optional<FlowBox> refusalWhileBusy() const;
    // The reminder before the first download is asked with a token from `clock`.
    FlowEffects downloadClicked(FlowClock &clock);
    FlowEffects reminderAnswered(int token, bool accepted);
    FlowEffects startDownload();
    void downloadPausedChanged(bool paused) { m_transfer.pausedChanged(paused); }
    FlowEffects downloadFinished(bool success, const QString &reason, const QString &filePath);
    FlowEffects openDownloadedArchive();
    FlowEffects extractionFinished(bool success, const QString &reason);
    FlowEffects openFileFolderClicked() const;

    // The user closes the window: during a download it asks first, otherwise it closes.
    FlowEffects closeRequested();
    FlowEffects closeAnswered(bool confirmed);
    // Closing the window, quitting the application or the end of the desktop session.
    FlowEffects closing();
    // The window may go: closing() has run since the last close was asked for.
    bool closeAccepted() const { return m_closed; }

    TransferState &transfer() { return m_transfer; }
    const TransferState &transfer() const { return m_transfer; }
    bool takenUp() const { return m_takenUp; }
    QString downloadUrl() const { return m_url; }
    QString downloadFileName() const { return m_fileName; }
    QString downloadDesc() const { return m_desc; }
    QString takenUpName() const { return m_takenUpName; }
    QString takenUpSn() const { return m_takenUpSn; }
    QString downloadedFilePath() const { return m_downloadedFilePath; }
    QString paidOrderSn() const { return m_paidOrderSn; }
    QString paidProductName() const { return m_paidProductName; }
    bool reminderAccepted() const { return m_reminderAccepted; }

    // The archive of the order taken up, when it is on disk; empty otherwise.
    QString localArchivePath() const;
    // The file of that bare name in the save folder, when it is there; empty otherwise.
    QString archiveInSaveFolder(const QString &fileName) const;
    // "继续下载（48%）" when an earlier run kept part of that file, else the caption given.
    QString resumeOr(const QString &url, const QString &fileName, const QString &caption) const;
    QString downloadButtonCaption() const;
    // The archive on disk failed to extract as damaged: the road that would open it downloads.
    bool localArchiveDamaged() const;
    // What a click on a card of 我的订单 does for that order: "打开文件", "继续下载（48%）",
    // "重新下载" or "下载".
    QString actionFor(const ApiClient::PaidOrderInfo &order) const;

private:
    // The damaged archive is removed, to be downloaded again.
    FlowEffects discardDamagedArchive();

    QString m_savePath;
    bool m_takenUp = false;
    QString m_url;
    QString m_fileName;
    QString m_desc;
    QString m_takenUpName;
    QString m_takenUpSn;
    QString m_downloadedFilePath;
    QString m_extractingArchive;
    // An archive whose extraction found it damaged in this run: offered to be downloaded again.
    QString m_damagedArchive;
    QString m_paidOrderSn;
    QString m_paidProductName;

    TransferState m_transfer;
    bool m_reminderAccepted = false;
    // The reminder up now, and the order its 确定 is to download.
    struct ReminderAsked
    {
        int token = 0;
        QString orderSn;
        QString url;
    };
    ReminderAsked m_reminder;
    KeptDownloadProbe m_keptProbe;
    bool m_askingClose = false;
    bool m_closed = false;
};
