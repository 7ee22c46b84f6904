#include "programstyle.h"

ProgramStyle::ProgramStyle(QStyle *base)
    : QProxyStyle(base),
      information(QStringLiteral(":/res/msg_information.png")),
      warning(QStringLiteral(":/res/msg_warning.png")),
      critical(QStringLiteral(":/res/msg_critical.png")),
      question(QStringLiteral(":/res/msg_question.png"))
{
}

QIcon ProgramStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    const QIcon *own = nullptr;
    switch (icon) {
    case SP_MessageBoxInformation:
        own = &information;
        break;
    case SP_MessageBoxWarning:
        own = &warning;
        break;
    case SP_MessageBoxCritical:
        own = &critical;
        break;
    case SP_MessageBoxQuestion:
        own = &question;
        break;
    default:
        break;
    }
    // A picture missing from the resources leaves the system's icon, never an empty box.
    if (own && !own->availableSizes().isEmpty())
        return *own;
    return QProxyStyle::standardIcon(icon, option, widget);
}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_MessageBoxIconSize)
        return 32;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
