#include "avreminderdialog.h"

#include "focusring.h"
#include "hidpipicture.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AvReminderDialog::AvReminderDialog(QWidget *parent, const QString &picturePath)
    : QDialog(parent)
{
    setFixedSize(560, 660);
    setWindowTitle(QStringLiteral("安装提醒"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto *picture = new QLabel(this);
    const HiDpiPicture source(picturePath);
    if (!source.isNull()) {
        // Fitted in device pixels; the twin's ratio of 2 keeps the label at 520 x 482 logical pixels.
        const QPixmap pixmap = source.forRatio(devicePixelRatioF());
        const qreal ratio = pixmap.devicePixelRatio();
        QPixmap fitted = pixmap.scaled(QSize(520, 482) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        picture->setPixmap(fitted);
    }
    picture->setAlignment(Qt::AlignCenter);
    picture->setAccessibleName(QStringLiteral("退出安全软件的方法示意图"));
    // The two steps the picture shows, for those who cannot see it.
    picture->setAccessibleDescription(
        QStringLiteral("第 1 步：右键点击托盘中的安全软件图标；第 2 步：在菜单中选择「退出」。"));
    layout->addWidget(picture);

    auto *headline = new QLabel(QStringLiteral("安装时会请求权限，以免出错"), this);
    headline->setAlignment(Qt::AlignCenter);
    headline->setStyleSheet(QStringLiteral("font-size:14px;font-weight:bold;color:#1A1A1A;"));
    layout->addWidget(headline);

    auto *hint = new QLabel(QStringLiteral("建议退出xx卫士、xx管家等相关拦截软件"), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("font-size:12px;color:#888888;"));
    layout->addWidget(hint);

    auto *confirm = new QPushButton(QStringLiteral("确定，已退出"), this);
    confirm->setFixedSize(220, 42);
    confirm->setStyleSheet(QStringLiteral(
        "QPushButton{background:#1A73E8;color:#FFFFFF;border:none;border-radius:4px;font-size:14px;}"
        "QPushButton:hover{background:#1A73E8;}"));
    // On the blue button the ring is drawn in the text colour.
    addFocusRing(confirm, QStringLiteral("#1A1A1A"));
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(confirm, 0, Qt::AlignHCenter);
}
