#include "phraselabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

bool endsAPhrase(QChar c)
{
    // The ideographic space separates fields ("时间：…　金额：…"); a colon binds a name to its value.
    static const QString marks = QStringLiteral("，。；！？、,;!?）)」』\u3000");
    return marks.contains(c);
}

// Lines of at most `width` pixels: each line ends after the last punctuation mark that still
// fits, and only where a line has none is it cut at the last place the text allows a break.
QStringList breakLines(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (width <= 0 || metrics.horizontalAdvance(rest) <= width) {
            lines << rest;
            break;
        }
        int fits = 0;
        while (fits < rest.size() && metrics.horizontalAdvance(rest.left(fits + 1)) <= width)
            ++fits;
        fits = std::max(fits, 1);
        int cut = -1;
        for (int i = fits; i > 0; --i) {
            if (endsAPhrase(rest.at(i - 1))) {
                cut = i;
                break;
            }
        }
        if (cut < 0) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Line, rest);
            finder.setPosition(fits);
            if (!finder.isAtBoundary())
                finder.toPreviousBoundary();
            cut = finder.position() > 0 ? finder.position() : fits;
        }
        // The ideographic space a line ends at is kept, so that the break can be told from the text.
        lines << rest.left(cut).trimmed() + (rest.at(cut - 1) == QChar(0x3000) ? QString(QChar(0x3000)) : QString());
        rest = rest.mid(cut).trimmed();
    }
    return lines;
}

// Every line but the last ends at a punctuation mark.
bool brokenAtMarks(const QStringList &lines)
{
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).isEmpty() || !endsAPhrase(lines.at(i).back()))
            return false;
    }
    return true;
}

} // namespace

PhraseLabel::PhraseLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList PhraseLabel::linesFor(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QStringList widest = breakLines(text(), metrics, width);
    if (widest.size() < 2)
        return widest;
    // As narrow as the same number of lines allows, so the lines come out of even length, and
    // still broken at punctuation where the widest lines were.
    const bool atMarks = brokenAtMarks(widest);
    int low = width / widest.size();
    int high = width;
    while (low < high) {
        const int middle = (low + high) / 2;
        const QStringList lines = breakLines(text(), metrics, middle);
        if (lines.size() <= widest.size() && (!atMarks || brokenAtMarks(lines)))
            high = middle;
        else
            low = middle + 1;
    }
    QStringList lines = breakLines(text(), metrics, high);
    for (QString &line : lines) {
        while (line.endsWith(QChar(0x3000)))
            line.chop(1);
    }
    return lines;
}

bool PhraseLabel::hasHeightForWidth() const
{
    return true;
}

int PhraseLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right() - 2 * margin();
    const int lines = std::max(1, int(linesFor(inner).size()));
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

QSize PhraseLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    return QSize(hint.width(), heightForWidth(hint.width()));
}

QSize PhraseLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    return QSize(hint.width(), heightForWidth(std::max(hint.width(), width())));
}

void PhraseLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = linesFor(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int total = lines.size() * lineHeight;
    int y = area.top();
    if (alignment() & Qt::AlignVCenter)
        y += (area.height() - total) / 2;
    else if (alignment() & Qt::AlignBottom)
        y += area.height() - total;
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString &line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight), int(horizontal | Qt::AlignVCenter), line);
        y += lineHeight;
    }
}
