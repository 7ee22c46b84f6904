#include "demoarchive.h"

#include <QCoreApplication>
#include <QFile>

#include <zip.h>

#include <random>
#include <vector>

namespace {

constexpr unsigned long utf8NameFlag = 0x800;

bool addEntry(zipFile zip, const QString &name, const QByteArray &data)
{
    // A fixed date: every instance, on any day, writes the same bytes (and digest) for the same product.
    zip_fileinfo info{};
    info.tmz_date.tm_year = 2024;
    info.tmz_date.tm_mon = 0;
    info.tmz_date.tm_mday = 11;
    const QByteArray rawName = name.toUtf8();
    if (zipOpenNewFileInZip4(zip, rawName.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, utf8NameFlag)
        != ZIP_OK)
        return false;
    const bool written = zipWriteInFileInZip(zip, data.constData(), static_cast<unsigned>(data.size())) == ZIP_OK;
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

QByteArray payload(int seed, qint64 size)
{
    std::mt19937 generator(static_cast<std::mt19937::result_type>(seed));
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

} // namespace

bool writeDemoArchive(const QString &path, const Product &product, qint64 payloadBytes, QString *error)
{
    // A partial name of this process's own: instances sharing a data folder may write the same archive at
    // once, and the rename below then puts identical files in place.
    const QString partial = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    QFile::remove(partial);
    zipFile zip = zipOpen64(QFile::encodeName(partial).constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        *error = QStringLiteral("cannot create %1").arg(partial);
        return false;
    }

    const QString readme
        = QStringLiteral("%1 (demo package)\r\n"
                         "\r\n"
                         "This archive comes from the Tessara demo storefront. It stands in for the installer of\r\n"
                         "%1 and installs nothing: it only shows that buying, downloading and extracting work.\r\n")
              .arg(product.name);
    const QString note = QStringLiteral("%1 安装说明（演示）\r\n"
                                        "\r\n"
                                        "1. 这是演示商店生成的示例安装包，不包含真实程序。\r\n"
                                        "2. 解压后可在 Setup 文件夹中看到示例文件。\r\n")
                             .arg(product.name);
    const QString setupIni
        = QStringLiteral("[Setup]\r\nProduct=%1\r\nVersion=%2\r\nDemo=1\r\n").arg(product.name, product.version);

    const bool good = addEntry(zip, QStringLiteral("README.txt"), readme.toUtf8())
        && addEntry(zip, QStringLiteral("安装说明.txt"), note.toUtf8())
        && addEntry(zip, QStringLiteral("Setup/setup.ini"), setupIni.toUtf8())
        && addEntry(zip, QStringLiteral("Setup/payload.bin"), payload(product.id, payloadBytes));
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (!good || !closed) {
        QFile::remove(partial);
        *error = QStringLiteral("cannot write %1").arg(partial);
        return false;
    }
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        *error = QStringLiteral("cannot move %1 into place").arg(path);
        return false;
    }
    return true;
}
