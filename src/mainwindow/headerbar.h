#pragma once

#include <QWidget>

// The white bar across the top of the window: the badge, "Orvane Tessara" and " 安装助手".
class HeaderBar : public QWidget
{
public:
    explicit HeaderBar(QWidget *parent);
};
