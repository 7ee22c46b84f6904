#pragma once

#include "download/downloadreasons.h"

#include <QString>

// The failure reasons the extraction reports to the user, each written once.
namespace ExtractReason {

inline QString cannotOpen() { return QStringLiteral("解压失败：无法打开压缩包"); }
inline QString emptyOrBroken() { return QStringLiteral("解压失败：压缩包为空或损坏"); }
inline QString damaged() { return QStringLiteral("解压失败：压缩包损坏"); }
inline QString badName() { return QStringLiteral("解压失败：压缩包文件名异常"); }
inline QString illegalPath() { return QStringLiteral("解压失败：压缩包内包含非法路径"); }
inline QString tooManyEntries() { return QStringLiteral("解压失败：压缩包文件数量异常"); }
inline QString fileFolderClash() { return QStringLiteral("解压失败：压缩包中有同名的文件和文件夹"); }
inline QString noSpace() { return QStringLiteral("磁盘空间不足，请选择其它下载位置"); }
inline QString notWritable() { return QStringLiteral("无法写入保存位置，请选择其它位置"); }
inline QString fileBusy() { return QStringLiteral("文件被占用，请关闭相关程序后点击重试"); }
inline QString cancelled() { return QStringLiteral("解压已取消"); }
// The archive no longer has the digest its download was checked against.
inline QString digestMismatch() { return DownloadReason::digestMismatch(); }

// The archive itself is at fault (unreadable, empty or broken, bytes that no longer have their
// download's digest, or an entry whose data or size does not check out): extracting the same bytes
// again cannot help, downloading them afresh may.
inline bool archiveIsDamaged(const QString &reason)
{
    return reason == cannotOpen() || reason == emptyOrBroken() || reason == damaged()
           || reason == digestMismatch();
}

} // namespace ExtractReason
