#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DownloadService;
class ExtractService;
class ProgressPanel;

// The download and the extraction service, each created at its first use as a child of this, and
// the progress panels they feed: every panel shows the same values, on whichever page it stands.
class TransferServices : public QObject
{
    Q_OBJECT

public:
    TransferServices(QList<ProgressPanel *> panels, QObject *parent);

    void startDownload(const QString &url, const QString &folder, const QString &fileName);
    void startExtraction(const QString &archive, const QString &target);
    // Pauses a running download, or resumes a paused one.
    void togglePause();
    // Stops the download and keeps its partial file for the next run.
    void suspendDownload();
    // Stops a running extraction and waits for its end, so that nothing half-written stays.
    void cancelExtraction();

signals:
    void downloadPausedChanged(bool paused);
    void downloadFinished(bool success, const QString &reason, const QString &filePath);
    void extractionFinished(bool success, const QString &reason);

private:
    QList<ProgressPanel *> panels;
    DownloadService *downloadService = nullptr;
    ExtractService *extractService = nullptr;
};
