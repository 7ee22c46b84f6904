#pragma once

#include <QDialog>
#include <QString>

// The modal "安装提醒" shown before a download: how to quit a security program from its tray
// menu, and a confirmation that the user has done so.
class AvReminderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AvReminderDialog(QWidget *parent = nullptr,
                              const QString &picturePath = QStringLiteral(":/res/av_reminder.png"));
};
