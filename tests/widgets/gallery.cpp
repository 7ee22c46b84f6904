// Renders each widget of src/widgets, and the main window with a hovered side bar button, to PNG
// files in the folder named on the command line, for looking at them.
#include "mainwindow/mainwindow.h"
#include "widgets/avreminderdialog.h"
#include "widgets/orderdialog.h"
#include "widgets/progresspanel.h"
#include "widgets/servicedialog.h"
#include "widgets/sidebar.h"
#include "widgets/sidebutton.h"
#include "widgets/sidecard.h"
#include "widgets/waitingdots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// Set in main before the first render function runs, because the output paths are built from it.
QDir outputDir;

// grab() paints the widget together with its children into a pixmap, and the suffix of the name
// chooses the image format.
void save(QWidget *widget, const QString &name)
{
    const QString path = outputDir.filePath(name);
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

// Runs a local event loop for the given time. A plain sleep would block the timers, animations and
// paint events that the widgets need to reach the state worth saving.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Goes through all descendants and tests each with dynamic_cast, so the match depends on the C++
// type and also works for a T without a Q_OBJECT macro of its own. The order is that of
// findChildren, and callers index into it.
template <typename T>
QList<T *> childrenOfType(QObject *parent)
{
    QList<T *> found;
    for (QObject *child : parent->findChildren<QObject *>())
        if (auto *typed = dynamic_cast<T *>(child))
            found.append(typed);
    return found;
}

void renderProgressPanel()
{
    QWidget host;
    host.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(24, 16, 24, 16);
    auto *panel = new ProgressPanel(&host);
    layout->addWidget(panel);
    host.resize(330, 120);
    host.show();
    panel->show();
    panel->updateProgress(453, 1000, 1572864, 130);
    settle(50);
    save(&host, QStringLiteral("progress_panel.png"));
    // The same panel is reused, so the paused picture still carries the progress set above. No
    // settling is needed here, since grab() paints the current state directly.
    panel->setPaused(true);
    panel->setStatusText(QStringLiteral("已暂停"));
    save(&host, QStringLiteral("progress_panel_paused.png"));
}

void renderOrderDialog()
{
    OrderDialog dialog;
    dialog.setPhone(QStringLiteral("13800138000"));
    dialog.setLoading();
    auto order = [](const char *sn, const char *name, const char *time, double price) {
        OrderDialog::Order o;
        o.orderSn = QString::fromUtf8(sn);
        o.name = QString::fromUtf8(name);
        o.time = QString::fromUtf8(time);
        o.price = price;
        return o;
    };
    // Called after setLoading() so that the orders take the place of the loading text. The third
    // order has only a price, which makes the picture show the dashes that stand in for empty
    // texts.
    dialog.setOrders({order("TS202405011030001", "Orvane Tessara 2024 专业版", "2024-05-01 10:30:12", 199),
                      order("TS202403150912002", "Orvane Tessara 2023", "2024-03-15 09:12:45", 129.9),
                      order("", "", "", 29.9)});
    dialog.show();
    settle(50);
    save(&dialog, QStringLiteral("order_dialog.png"));
}

void renderServiceDialog()
{
    // The compiled-in picture is handed over as a base64 data URL. Base64 is plain ASCII, so
    // fromLatin1() loses nothing.
    QFile qr(QStringLiteral(":/res/alipay_qr.png"));
    qr.open(QIODevice::ReadOnly);
    ServiceDialog dialog({QStringLiteral("http://127.0.0.1:8848/kefu"),
                          QStringLiteral("data:image/png;base64,") + QString::fromLatin1(qr.readAll().toBase64())});
    dialog.show();
    settle(50);
    save(&dialog, QStringLiteral("service_dialog.png"));
    // Both strings are empty here, to show how the dialog looks with no code to display.
    ServiceDialog empty({QString(), QString()});
    empty.show();
    settle(50);
    save(&empty, QStringLiteral("service_dialog_without_qr.png"));
}

void renderReminder()
{
    AvReminderDialog dialog;
    dialog.show();
    settle(50);
    save(&dialog, QStringLiteral("av_reminder_dialog.png"));
}

void renderWaitingDots()
{
    QWidget host;
    host.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    host.resize(24, 24);
    auto *dots = new WaitingDots(&host);
    host.show();
    settle(20);
    QPixmap shot = host.grab();
    // Fast transformation repeats pixels instead of smoothing them, so at a screen scale of 100 %
    // the 24 × 24 grab becomes 96 × 96 with each pixel as a 4 × 4 block.
    shot.scaled(96, 96, Qt::KeepAspectRatio, Qt::FastTransformation).save(outputDir.filePath(QStringLiteral("waiting_dots_x4.png")));
    std::printf("%s\n", qPrintable(outputDir.filePath(QStringLiteral("waiting_dots_x4.png"))));
    Q_UNUSED(dots);
}

void renderMainWindowWithHoveredButton()
{
    MainWindow window;
    window.show();
    settle(1000); // the side bar has slid in
    save(&window, QStringLiteral("main_window.png"));

    auto *bar = window.findChild<SideBar *>();
    const QList<SideButton *> buttons = childrenOfType<SideButton>(bar);
    // The card is a window of its own; it is painted onto the window's picture where it stands.
    auto hoverAndSave = [&](SideButton *button, const QString &name) {
        QEvent enter(QEvent::Enter);
        // sendEvent() delivers the event before it returns, so the hover starts without a real
        // mouse pointer over the button.
        QCoreApplication::sendEvent(button, &enter);
        settle(700); // the icon has turned
        QPixmap shot = window.grab();
        QPainter painter(&shot);
        // The card's screen position is made relative to the window's client area. With that area
        // at (100, 100) and the card at (900, 300), it is drawn at (800, 200), and what reaches
        // past the window's picture is cut off.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *card = dynamic_cast<SideCard *>(top); card && card->isVisible())
                painter.drawPixmap(card->pos() - window.mapToGlobal(QPoint(0, 0)), card->grab());
        painter.end();
        shot.save(outputDir.filePath(name));
        std::printf("%s\n", qPrintable(outputDir.filePath(name)));
        // The hover is ended and given time to fade, so that the next button's picture does not
        // start in the middle of this one's animation.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        settle(700);
    };
    // The indices follow the order in which childrenOfType() finds the buttons, so a reordered
    // side bar would put the wrong button under a file name. at() needs at least four buttons
    // here.
    hoverAndSave(buttons.at(1), QStringLiteral("main_window_hovered_wechat.png"));
    hoverAndSave(buttons.at(2), QStringLiteral("main_window_hovered_account.png"));
    hoverAndSave(buttons.at(3), QStringLiteral("main_window_hovered_orders.png"));
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    outputDir = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // Creates the folder itself, with any missing parents, since saving a picture does not create
    // folders.
    outputDir.mkpath(QStringLiteral("."));
    renderProgressPanel();
    renderOrderDialog();
    renderServiceDialog();
    renderReminder();
    renderWaitingDots();
    renderMainWindowWithHoveredButton();
    return 0;
}
