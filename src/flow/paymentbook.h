#pragma once

#include "flow/productentry.h"

#include <QMap>
#include <QString>
#include <QVector>

// An order created in this run, with the QR codes shown for it.
struct Payment
{
    int id = 0; // 0: none
    QString orderSn;
    QString checkUrl;
    QString phone;
    ProductEntry product;
    QString wechatQr;
    QString alipayQr;
    double amount = 0.0;
};

// The payments of this run. A code that was shown may be paid at any later moment, so each is
// watched until it is confirmed or expires: the one awaited on the payment page at every poll
// tick, one left behind at a slower pace.
class PaymentBook
{
public:
    enum class State { Awaited, Left, Confirming, Paid, Expired };

    static constexpr int expiryAnswers = 200;
    static constexpr int leftCheckEveryTicks = 5;

    // Shown now and awaited; the one awaited before is left behind.
    int add(Payment payment);
    const Payment &payment(int id) const;
    bool contains(int id) const { return m_entries.contains(id); }
    State state(int id) const;
    int awaited() const { return m_awaited; }
    int unpaidAnswers(int id) const;
    // Any code shown for the number in this run.
    bool shownFor(const QString &phone) const;
    // Some code is still watched: the poll timer runs.
    bool anyWatched() const;
    bool checkInFlight(int id) const;
    // A paid code whose download data is on its way.
    bool anyConfirming() const;

    // The awaited code is left behind; it is still checked, more slowly.
    void leaveAwaited();
    // The payments whose check is due at this tick, one check on its way for each.
    QVector<int> tick();
    void checkSent(int id, int token);
    // The payment whose check this token answers; 0 when none is on its way with it.
    int checkAnswered(int token);
    // One more unpaid answer; true when that expires the code.
    bool unpaidAnswer(int id);
    void confirming(int id);
    void paid(int id);

private:
    struct Entry
    {
        Payment payment;
        State state = State::Awaited;
        int checkToken = 0;
        int unpaid = 0;
        int leftAtTick = 0;
    };
    QMap<int, Entry> m_entries;
    int m_nextId = 0;
    int m_awaited = 0;
    int m_ticks = 0;
    Payment m_none;
};
