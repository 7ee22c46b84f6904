#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

// What the answers held while a link was swapped in.
struct SwapAnswers
{
    bool prepared = false;
    int inside = 0;  // the inside file's bytes
    int outside = 0;  // the outside file's bytes: never allowed
    int refusedByNginx = 0;  // a refusal page that names nginx
};

// One name of the downloads folder turns from a regular file into a link to a file outside it and back,
// as fast as it can, while `requests` requests for it go on over one kept connection (every third one
// for a range). The files are removed afterwards.
inline SwapAnswers requestWhileALinkIsSwappedIn(int port, const QString &downloadsFolder, const QString &outsideFolder,
    int requests)
{
    SwapAnswers answers;
    const QDir downloads(downloadsFolder);
    const QString outside = QDir(outsideFolder).filePath(QStringLiteral("outside.bin"));
    const QString inside = downloads.filePath(QStringLiteral("Swapped_Inside.bin"));
    const QString served = downloads.filePath(QStringLiteral("Swapped_Setup.zip"));
    for (const auto &[path, fill] : {std::make_pair(outside, 'O'), std::make_pair(inside, 'I')}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, fill)) != 4096)
            return answers;
    }
    answers.prepared = true;
    const QByteArray link = QFile::encodeName(served + QStringLiteral(".link"));
    const QByteArray copy = QFile::encodeName(served + QStringLiteral(".file"));
    std::atomic<bool> done {false};
    std::thread swapper([&] {
        const QByteArray target = QFile::encodeName(served);
        while (!done) {
            ::unlink(link.constData());
            if (::symlink(QFile::encodeName(outside).constData(), link.constData()) == 0)
                ::rename(link.constData(), target.constData());
            ::unlink(copy.constData());
            if (::link(QFile::encodeName(inside).constData(), copy.constData()) == 0)
                ::rename(copy.constData(), target.constData());
        }
    });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    for (int i = 0; i < requests; ++i) {
        const auto result = client.Get("/downloads/Swapped_Setup.zip",
            i % 3 ? httplib::Headers {} : httplib::Headers {{"Range", "bytes=0-99"}});
        if (!result)
            continue;
        if (result->body.find(std::string(64, 'O')) != std::string::npos)
            ++answers.outside;
        else if (result->status == 200 || result->status == 206)
            ++answers.inside;
        else if (result->body.find("nginx") != std::string::npos)
            ++answers.refusedByNginx;
    }
    done = true;
    swapper.join();
    QFile::remove(served);
    ::unlink(link.constData());
    ::unlink(copy.constData());
    QFile::remove(inside);
    QFile::remove(outside);
    return answers;
}
