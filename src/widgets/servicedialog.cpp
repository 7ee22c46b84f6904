#include "servicedialog.h"

#include "addressbox.h"
#include "focusring.h"
#include "phraselabel.h"
#include "qrpixmap.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Accepts bare Base64 as well as a data address; stray characters are skipped, never an error.
QImage decodeQrPicture(const QString &text)
{
    QString data = text;
    const QString marker = QStringLiteral("base64,");
    const int at = data.indexOf(marker);
    if (at >= 0)
        data = data.mid(at + marker.size());
    const QByteArray bytes = QByteArray::fromBase64(data.toLatin1());
    return QImage::fromData(bytes);
}
} // namespace

ServiceDialog::ServiceDialog(const Contacts &info, QWidget *parent, AddressOpener openAddress)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("联系客服"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    if (!openAddress)
        openAddress = [](const QUrl &address) { return QDesktopServices::openUrl(address); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    const QImage qr = decodeQrPicture(info.service);
    if (!qr.isNull()) {
        auto *qrLabel = new QLabel(this);
        qrLabel->setPixmap(fitQrCode(qr, QSize(200, 200), devicePixelRatioF()));
        qrLabel->setAlignment(Qt::AlignCenter);
        qrLabel->setAccessibleName(QStringLiteral("客服微信二维码"));
        qrLabel->setStyleSheet(QStringLiteral("border:1px solid #E0E0E0;"));
        layout->addWidget(qrLabel, 0, Qt::AlignHCenter);
    }

    auto *caption = new QLabel(QStringLiteral("扫码添加客服微信"), this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("font-size:14px;color:#1A1A1A;"));
    layout->addWidget(caption);

    auto *onlineButton = new QPushButton(QStringLiteral("打开在线客服"), this);
    onlineButton->setFixedHeight(38);
    onlineButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    addFocusRing(onlineButton);
    onlineButton->setEnabled(!info.advice.isEmpty());
    const QString advice = info.advice;
    connect(onlineButton, &QPushButton::clicked, this, [this, advice, openAddress] {
        // Without a browser the address is handed over to be opened by hand, as for the tutorial.
        if (!openAddress(QUrl(advice, QUrl::TolerantMode)))
            showAddressBox(this, QStringLiteral("无法打开在线客服页面，请复制以下地址到浏览器中打开："), advice,
                           [](const QString &text) {
                               QGuiApplication::clipboard()->setText(text);
                               return true;
                           });
        accept();
    });
    layout->addWidget(onlineButton);

    auto *note = new PhraseLabel(this);
    note->setText(QStringLiteral("付款后如遇安装或激活问题，请提供您的手机号或订单号，以便快速处理。"));
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("font-size:12px;color:#888888;"));
    layout->addSpacing(4);
    layout->addWidget(note);

    // As tall as what it shows: a fixed height left a gap above the note.
    setFixedWidth(380);
    setFixedHeight(layout->totalHeightForWidth(380));
}
