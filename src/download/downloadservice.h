#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one file over HTTP(S) into "<name>.part" beside the target, continues an existing partial
// file with a "Range" request, and gives the file its final name only once it is complete.
// Pause, resume and cancel; ends every started transfer with one finished(success, reason).
class DownloadService : public QObject
{
    Q_OBJECT

public:
    // referer: the download site's address ("http://" and a host), sent as "Referer" with every request.
    explicit DownloadService(const QString &referer, QObject *parent = nullptr);
    ~DownloadService() override;

    void start(const QString &url, const QString &saveDir, const QString &fileNameHint);
    void pause();
    void resume();
    void cancel();

    bool isRunning() const;
    bool isPaused() const;
    QString filePath() const;

signals:
    void progress(quint64 receivedBytes, quint64 totalBytes, qint64 speedBytesPerSec, qint64 remainingSeconds);
    void finished(bool success, QString reason);
    void pausedChanged(bool paused);

private:
    bool openPartFile();
    void sendRequest();
    void learnTotal();
    void onMetaDataChanged();
    void onReadyRead();
    void onReplyFinished();
    bool appendChunk(const QByteArray &chunk);

    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QFile *partFile = nullptr;
    QElapsedTimer clock;
    QString url;
    QString saveDir;
    QString fileName;
    QString partPath;
    QString finalPath;
    qint64 resumeOffset = 0;
    qint64 totalBytes = 0;
    qint64 speed = 0;
    qint64 remainingSeconds = -1;
    bool running = false;
    bool paused = false;
    bool cancelled = false;
    bool writeFailed = false;

    QByteArray referer;
    // Judged on the headers of the current answer, before any body byte is written.
    bool bodyAccepted = false;
    bool rangeMismatch = false;
    int refusedCode = 0;  // network error code for an answer refused on its headers, 0 when none
    QByteArray chunkBuffer;
};
