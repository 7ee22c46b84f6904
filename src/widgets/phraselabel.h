#pragma once

#include <QLabel>

// A word-wrapped label for one plain sentence that breaks its lines after punctuation where it
// can ("无法连接服务器，" / "请检查网络后点击重试。"), so no word is torn apart and no short
// orphan line is left. Its text() stays the sentence as given; only the drawing breaks it.
class PhraseLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PhraseLabel(QWidget *parent = nullptr);

    // The lines the text is drawn in at this width of the contents.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
