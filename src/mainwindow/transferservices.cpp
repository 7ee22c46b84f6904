#include "transferservices.h"

#include "api/buildsettings.h"
#include "download/awakehold.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "widgets/progresspanel.h"

#include <QEventLoop>

TransferServices::TransferServices(QList<ProgressPanel *> panels, QObject *parent)
    : QObject(parent),
      panels(std::move(panels))
{
}

void TransferServices::startDownload(const QString &url, const QString &folder, const QString &fileName)
{
    if (!downloadService) {
        downloadService = new DownloadService(BuildSettings::downloadSite(), this);
        for (ProgressPanel *panel : qAsConst(panels)) {
            connect(downloadService, &DownloadService::progress, panel, &ProgressPanel::updateProgress);
            connect(downloadService, &DownloadService::pausedChanged, panel, [panel](bool paused) {
                panel->setPaused(paused);
                panel->setStatusText(paused ? QStringLiteral("已暂停，点击继续") : QStringLiteral("下载中..."));
            });
            // The wait before the next try, until its first progress report replaces the line.
            connect(downloadService, &DownloadService::retrying, panel, [panel](int attempt, int attempts) {
                panel->setStatusText(QStringLiteral("网络中断，正在重试（%1/%2）…").arg(attempt).arg(attempts));
            });
        }
        connect(downloadService, &DownloadService::pausedChanged, this, &TransferServices::downloadPausedChanged);
        connect(downloadService, &DownloadService::finished, this, [this](bool success, const QString &reason) {
            emit downloadFinished(success, reason, downloadService->filePath());
        });
    }
    downloadService->start(url, folder, fileName);
    AwakeHold::of(this)->follow(downloadService);
}

void TransferServices::startExtraction(const QString &archive, const QString &target)
{
    if (!extractService) {
        extractService = new ExtractService(this);
        for (ProgressPanel *panel : qAsConst(panels))
            connect(extractService, &ExtractService::progress, panel, &ProgressPanel::updateProgress);
        connect(extractService, &ExtractService::finished, this, &TransferServices::extractionFinished);
    }
    extractService->start(archive, target);
    AwakeHold::of(this)->holdUntilFinished(extractService);
}

void TransferServices::togglePause()
{
    if (!downloadService)
        return;
    if (downloadService->isPaused())
        downloadService->resume();
    else
        downloadService->pause();
}

void TransferServices::suspendDownload()
{
    if (!downloadService)
        return;
    downloadService->suspend();
    AwakeHold::of(this)->setActive(downloadService, false);
}

void TransferServices::cancelExtraction()
{
    if (!extractService || !extractService->isRunning())
        return;
    extractService->cancel();
    // The run may end with this window before the worker reports, leaving its half-written folder.
    QEventLoop untilStopped;
    connect(extractService, &ExtractService::finished, &untilStopped, &QEventLoop::quit);
    untilStopped.exec(QEventLoop::ExcludeUserInputEvents);
}
