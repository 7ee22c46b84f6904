#pragma once

#include <QIcon>
#include <QProxyStyle>

// The system's style with the program's own message-box icons, drawn for every screen density
// (name and name@2x), instead of the toolkit's small pixel pictures scaled up.
class ProgramStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit ProgramStyle(QStyle *base = nullptr);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    // The icons' own 32 logical pixels, which every style shows them at.
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    QIcon information;
    QIcon warning;
    QIcon critical;
    QIcon question;
};
