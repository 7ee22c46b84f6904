#include "rendercheck.h"

#include "diag/logging.h"

#include <QPixmap>
#include <QWidget>

void saveRenderCheck(QWidget *window)
{
    if (!window)
        return;
    const QPixmap picture = window->grab();
    const bool saved = picture.save(applicationDirectory() + QStringLiteral("/render_check.png"), "PNG");
    appendStartupLog(saved ? QStringLiteral("render_check.png 已保存") : QStringLiteral("render_check.png 保存失败"));
}
