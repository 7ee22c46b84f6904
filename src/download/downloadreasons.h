#pragma once

#include <QString>

// The failure reasons the download reports to the user, each written once.
namespace DownloadReason {

inline QString invalidAddress() { return QStringLiteral("服务器配置的下载地址无效，请点击标题栏「联系客服」处理。"); }
inline QString cannotCreateFolder() { return QStringLiteral("创建保存目录失败，请更换保存位置。"); }
inline QString fileBusy() { return QStringLiteral("文件被占用，请关闭相关程序后点击重试"); }
inline QString folderNotWritable() { return QStringLiteral("无法写入保存位置，请选择其它位置"); }
inline QString linkInFolder() { return QStringLiteral("保存位置中的下载文件是指向别处的链接，为安全起见已停止，请选择其它位置"); }
inline QString noSpace() { return QStringLiteral("磁盘空间不足，请选择其它下载位置"); }
inline QString sizeMismatch() { return QStringLiteral("文件大小不匹配，可能损坏，建议重新下载"); }
inline QString digestMismatch() { return QStringLiteral("下载文件校验失败，请重新下载"); }
inline QString cancelled() { return QStringLiteral("下载已取消"); }
// "下载失败：" and the network error code, with what it means in plain words.
QString networkFailure(int code);

} // namespace DownloadReason
