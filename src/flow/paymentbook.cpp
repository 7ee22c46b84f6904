/*
 * Keeps the run's payments by id and tells at each poll tick which of them to check. A payment
 * starts Awaited, becomes Left when its code is left behind, and ends as Paid by way of
 * Confirming, or as Expired. tick() names the due ids, checkSent() ties a request token to one,
 * and checkAnswered() turns the token back into the id. Entries are not removed, so shownFor()
 * also finds codes long settled.
 */
#include "paymentbook.h"

int PaymentBook::add(Payment payment)
{
    // Must run before m_awaited is overwritten, or the former payment would stay Awaited and be
    // checked at the fast pace.
    leaveAwaited();
    payment.id = ++m_nextId;
    Entry entry;
    entry.payment = payment;
    m_entries.insert(payment.id, entry);
    m_awaited = payment.id;
    return payment.id;
}

const Payment &PaymentBook::payment(int id) const
{
    const auto found = m_entries.constFind(id);
    return found == m_entries.constEnd() ? m_none : found->payment;
}

PaymentBook::State PaymentBook::state(int id) const
{
    // An unknown id yields a default Entry and so reads as Awaited; contains() tells the two
    // apart.
    return m_entries.value(id).state;
}

int PaymentBook::unpaidAnswers(int id) const
{
    return m_entries.value(id).unpaid;
}

bool PaymentBook::shownFor(const QString &phone) const
{
    for (const Entry &entry : m_entries) {
        if (entry.payment.phone == phone)
            return true;
    }
    return false;
}

bool PaymentBook::anyWatched() const
{
    for (const Entry &entry : m_entries) {
        if (entry.state == State::Awaited || entry.state == State::Left)
            return true;
    }
    return false;
}

bool PaymentBook::anyConfirming() const
{
    for (const Entry &entry : m_entries) {
        if (entry.state == State::Confirming)
            return true;
    }
    return false;
}

bool PaymentBook::checkInFlight(int id) const
{
    return m_entries.value(id).checkToken != 0;
}

void PaymentBook::leaveAwaited()
{
    const auto found = m_entries.find(m_awaited);
    // The state test keeps a payment that has moved on, such as a Paid one, from falling back to
    // Left.
    if (found != m_entries.end() && found->state == State::Awaited) {
        found->state = State::Left;
        found->leftAtTick = m_ticks;
    }
    m_awaited = 0;
}

QVector<int> PaymentBook::tick()
{
    ++m_ticks;
    QVector<int> due;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->checkToken)
            continue;
        const bool awaitedDue = it->state == State::Awaited;
        // Left at tick 12, a payment is due at 17, 22 and 27. If a check is still unanswered at
        // 17, the next chance is 22, not 18.
        const bool leftDue = it->state == State::Left && (m_ticks - it->leftAtTick) % leftCheckEveryTicks == 0;
        if (awaitedDue || leftDue)
            due.append(it.key());
    }
    return due;
}

void PaymentBook::checkSent(int id, int token)
{
    const auto found = m_entries.find(id);
    if (found != m_entries.end())
        found->checkToken = token;
}

int PaymentBook::checkAnswered(int token)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Idle entries hold token 0, so a zero token must not match.
        if (token != 0 && it->checkToken == token) {
            it->checkToken = 0;
            return it.key();
        }
    }
    return 0;
}

bool PaymentBook::unpaidAnswer(int id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || (found->state != State::Awaited && found->state != State::Left))
        return false;
    // Answers count across Awaited and Left: after 150 while awaited, the 50th after leaving
    // expires the code.
    if (++found->unpaid < expiryAnswers)
        return false;
    found->state = State::Expired;
    if (m_awaited == id)
        m_awaited = 0;
    return true;
}

void PaymentBook::confirming(int id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    found->state = State::Confirming;
    if (m_awaited == id)
        m_awaited = 0;
}

void PaymentBook::paid(int id)
{
    const auto found = m_entries.find(id);
    if (found != m_entries.end())
        found->state = State::Paid;
}
