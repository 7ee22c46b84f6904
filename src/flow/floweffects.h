#pragma once

#include <QString>
#include <QVector>

#include <optional>
#include <utility>
#include <variant>

// A backend request the flow wants sent; its answer comes back with the same token.
struct FlowRequest
{
    enum class Kind { Init, Products, CreateOrder, CheckPayment, Orders };
    Kind kind = Kind::Init;
    int token = 0;
    int productId = 0;  // CreateOrder
    QString phone;      // CreateOrder, Orders
    QString checkUrl;   // CheckPayment
    QString orderSn;    // CheckPayment
};

// A message box with its one button.
struct FlowBox
{
    enum class Kind { Information, Warning, Question }; // a question: 确定 or 取消
    Kind kind = Kind::Information;
    QString title;
    QString text;
    bool focusPhone = false; // the phone field gets the focus afterwards
};

// One thing the window is to do; each kind carries what it needs.
namespace Effect {
struct Send { FlowRequest request; };
struct Log { QString line; };
struct RememberPhone { QString phone; };
struct RememberSaveFolder { QString folder; };
// Runs the antivirus reminder; its answer comes back with the token.
struct AskReminder { int token = 0; };
struct StartDownload { QString url; QString folder; QString fileName; };
struct StartExtraction { QString archive; QString target; };
// An archive that failed to extract as damaged is removed before it is downloaded again.
struct DiscardArchive { QString path; };
// Stops the download and keeps the partial file for the next run.
struct SuspendDownload {};
// Stops the extraction and waits for its end.
struct CancelExtraction {};
struct OpenFolder { QString folder; };
// Shows the file selected; when that fails, opens fallbackFolder, or else raises fallbackBox.
struct ShowInFileManager { QString path; QString fallbackFolder; std::optional<FlowBox> fallbackBox; };
// Asks again after 2000 ms through downloadDataRetryDue(token).
struct RetryDownloadDataLater { int token = 0; };
struct ShowDownloadedBox {};
struct ShowServiceDialog {};
// Opens initInfo().advice; serviceAddressFailed() when it fails.
struct OpenServiceAddress {};
// Shows the my-orders dialog, loading, for dialogPhone().
struct OpenOrderDialog {};
struct CloseOrderDialog {};
// dialogOrders() to be shown.
struct ShowDialogOrders {};
struct SetDialogStatus { QString text; };
struct ShowBox { FlowBox box; };
// Its answer comes back through closeAnswered.
struct AskClose { FlowBox question; };
} // namespace Effect

using FlowEffect = std::variant<Effect::Send, Effect::Log, Effect::RememberPhone, Effect::RememberSaveFolder,
                                Effect::AskReminder, Effect::StartDownload, Effect::StartExtraction,
                                Effect::DiscardArchive,
                                Effect::SuspendDownload, Effect::CancelExtraction, Effect::OpenFolder,
                                Effect::ShowInFileManager, Effect::RetryDownloadDataLater,
                                Effect::ShowDownloadedBox, Effect::ShowServiceDialog, Effect::OpenServiceAddress,
                                Effect::OpenOrderDialog, Effect::CloseOrderDialog, Effect::ShowDialogOrders,
                                Effect::SetDialogStatus, Effect::ShowBox, Effect::AskClose>;

// What one event asks the window to do, in the order given; nothing is merged or dropped.
class FlowEffects
{
public:
    FlowEffects() = default;

    FlowEffects &operator<<(FlowEffect effect)
    {
        m_list.append(std::move(effect));
        return *this;
    }
    FlowEffects &operator<<(const FlowEffects &later)
    {
        m_list += later.m_list;
        return *this;
    }

    const QVector<FlowEffect> &list() const { return m_list; }
    bool isEmpty() const { return m_list.isEmpty(); }

    // The first effect of that kind, or null.
    template <class E>
    const E *first() const
    {
        for (const FlowEffect &effect : m_list) {
            if (const E *found = std::get_if<E>(&effect))
                return found;
        }
        return nullptr;
    }
    template <class E>
    bool has() const
    {
        return first<E>() != nullptr;
    }
    template <class E>
    QVector<E> all() const
    {
        QVector<E> found;
        for (const FlowEffect &effect : m_list) {
            if (const E *one = std::get_if<E>(&effect))
                found.append(*one);
        }
        return found;
    }
    QVector<FlowRequest> requests() const
    {
        QVector<FlowRequest> found;
        for (const Effect::Send &send : all<Effect::Send>())
            found.append(send.request);
        return found;
    }
    // The boxes raised, in their order.
    QVector<FlowBox> boxes() const
    {
        QVector<FlowBox> found;
        for (const Effect::ShowBox &shown : all<Effect::ShowBox>())
            found.append(shown.box);
        return found;
    }

private:
    QVector<FlowEffect> m_list;
};
