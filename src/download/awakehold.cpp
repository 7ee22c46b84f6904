#include "download/awakehold.h"

#include "download/downloadservice.h"

AwakeHold::AwakeHold(QObject *parent, std::unique_ptr<platform::SleepBlocker> blocker)
    : QObject(parent), blocker(blocker ? std::move(blocker) : platform::systemSleepBlocker())
{
}

AwakeHold::~AwakeHold()
{
    if (held)
        blocker->release();
}

AwakeHold *AwakeHold::of(QObject *owner)
{
    AwakeHold *hold = owner->findChild<AwakeHold *>(QString(), Qt::FindDirectChildrenOnly);
    return hold ? hold : new AwakeHold(owner);
}

void AwakeHold::setActive(QObject *transfer, bool isActive)
{
    if (!watched.contains(transfer)) {
        watched.insert(transfer);
        // Gone is no longer under way, and its address may come back as another object.
        connect(transfer, &QObject::destroyed, this, [this, transfer] {
            watched.remove(transfer);
            followed.remove(transfer);
            active.remove(transfer);
            update();
        });
    }
    if (isActive)
        active.insert(transfer);
    else
        active.remove(transfer);
    update();
}

void AwakeHold::update()
{
    const bool wanted = !active.isEmpty();
    if (wanted && !held) {
        held = blocker->hold("正在下载或解压 Tessara 安装包");
    } else if (!wanted && held) {
        blocker->release();
        held = false;
    }
}

void AwakeHold::follow(DownloadService *download)
{
    if (!followed.contains(download)) {
        followed.insert(download);
        connect(download, &DownloadService::pausedChanged, this,
                [this, download](bool paused) { setActive(download, !paused); });
        connect(download, &DownloadService::finished, this, [this, download] { setActive(download, false); });
    }
    setActive(download, download->isRunning());
}
