#include "headerbar.h"

#include <QHBoxLayout>
#include <QLabel>

HeaderBar::HeaderBar(QWidget *parent)
    : QWidget(parent)
{
    QWidget *header = this;
    header->setFixedHeight(56);
    header->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(6);

    auto *badge = new QLabel(QStringLiteral("Ts"), header);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(22, 22);
    badge->setStyleSheet(QStringLiteral(
        "background:#FF3366;color:#FFFFFF;font-weight:bold;font-size:13px;border-radius:3px;"));
    layout->addWidget(badge);

    auto *name = new QLabel(QStringLiteral("Orvane Tessara"), header);
    name->setStyleSheet(
        QStringLiteral("font-size:20px;font-weight:bold;color:#1A1A1A;font-family:'Microsoft YaHei';"));
    layout->addWidget(name);

    auto *suffix = new QLabel(QStringLiteral(" 安装助手"), header);
    suffix->setStyleSheet(QStringLiteral("font-size:16px;color:#888888;font-family:'Microsoft YaHei';"));
    layout->addWidget(suffix);
    layout->addStretch(1);
}
