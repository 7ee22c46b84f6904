#pragma once

#include <QString>

#include <functional>

class QWidget;

// The "提示" box that hands the user an address or a path to open by hand: the text and the target
// below it, selectable, with "确定" and a "复制" button that copies the target through `copy`. A target
// too wide for one line wraps at its separators (invisible break opportunities, which text copied out
// of the box leaves behind).
void showAddressBox(QWidget *parent, const QString &text, const QString &target,
                    const std::function<bool(const QString &)> &copy);
