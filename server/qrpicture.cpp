#include "qrpicture.h"

#include <QBuffer>
#include <QImage>

#include <qrencode.h>

#include <memory>
#include <mutex>

namespace {
constexpr int modulePixels = 6;
constexpr int quietModules = 4;
} // namespace

QByteArray qrPng(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(nullptr, &QRcode_free);
    {
        // The encoder keeps shared tables; one encoding at a time whatever its build.
        static std::mutex encoderMutex;
        std::lock_guard<std::mutex> lock(encoderMutex);
        code.reset(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    }
    if (!code)
        return {};

    const int modules = code->width + 2 * quietModules;
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < modulePixels; ++dy) {
                uchar *line = image.scanLine((y + quietModules) * modulePixels + dy);
                std::fill_n(line + (x + quietModules) * modulePixels, modulePixels, uchar(0));
            }
        }
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}
