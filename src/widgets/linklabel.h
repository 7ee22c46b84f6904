#pragma once

#include <QLabel>

// A text link that is one Tab stop: the whole label takes the focus, Enter or Space follows its
// link as a click does, and a reader gets a link it can press, named by what it shows.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

    // What the label shows, without its markup.
    QString plainText() const;
    // Follows the first link of the text, as a click on it does.
    void activate();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
