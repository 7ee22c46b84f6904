#include "download/segmentmap.h"

#include <algorithm>

void SegmentMap::reset(qint64 total)
{
    fileSize = qMax<qint64>(0, total);
    done.clear();
    claims.clear();
}

void SegmentMap::setTotal(qint64 total)
{
    if (total <= 0)
        return;
    fileSize = total;
    std::vector<Range> kept;
    for (Range range : done) {
        range.end = qMin(range.end, total);
        if (!range.isEmpty())
            kept.push_back(range);
    }
    done = kept;
    for (auto it = claims.begin(); it != claims.end();) {
        it->second.end = qMin(it->second.end, total);
        it = it->second.isEmpty() ? claims.erase(it) : std::next(it);
    }
}

void SegmentMap::markDone(Range range)
{
    range.begin = qMax<qint64>(0, range.begin);
    range.end = qMin(range.end, end());
    if (range.isEmpty())
        return;
    done.push_back(range);
    std::sort(done.begin(), done.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (const Range &next : done) {
        if (!merged.empty() && next.begin <= merged.back().end)
            merged.back().end = qMax(merged.back().end, next.end);
        else
            merged.push_back(next);
    }
    done = merged;
}

qint64 SegmentMap::doneBytes() const
{
    qint64 sum = 0;
    for (const Range &range : done)
        sum += range.size();
    return sum;
}

qint64 SegmentMap::prefix() const
{
    return !done.empty() && done.front().begin == 0 ? done.front().end : 0;
}

SegmentMap::Range SegmentMap::firstGap() const
{
    const qint64 begin = prefix();
    const auto next = std::find_if(done.begin(), done.end(), [begin](const Range &r) { return r.begin > begin; });
    return Range{begin, next == done.end() ? end() : next->begin};
}

bool SegmentMap::overlapsClaimOrDone(Range range, int except) const
{
    for (const Range &d : done) {
        if (d.begin < range.end && range.begin < d.end)
            return true;
    }
    for (const auto &entry : claims) {
        if (entry.first != except && entry.second.begin < range.end && range.begin < entry.second.end)
            return true;
    }
    return false;
}

bool SegmentMap::claim(int owner, Range range)
{
    range.end = qMin(range.end, end());
    if (range.isEmpty() || range.begin < 0 || overlapsClaimOrDone(range, owner))
        return false;
    claims[owner] = range;
    return true;
}

bool SegmentMap::claimNext(int owner, qint64 minPiece, Range *claimed)
{
    release(owner);
    // The unclaimed gaps: the spaces between done ranges and claims, in order.
    std::vector<Range> taken = done;
    for (const auto &entry : claims)
        taken.push_back(entry.second);
    std::sort(taken.begin(), taken.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    Range best;
    qint64 position = 0;
    for (const Range &range : taken) {
        if (range.begin - position > best.size())
            best = Range{position, range.begin};
        position = qMax(position, range.end);
    }
    if (end() - position > best.size())
        best = Range{position, end()};
    if (best.isEmpty()) {
        // No gap: halve the largest claim that is worth halving.
        auto largest = claims.end();
        for (auto it = claims.begin(); it != claims.end(); ++it) {
            if (it->second.size() >= 2 * qMax<qint64>(1, minPiece)
                && (largest == claims.end() || it->second.size() > largest->second.size()))
                largest = it;
        }
        if (largest == claims.end())
            return false;
        const qint64 middle = largest->second.begin + largest->second.size() / 2;
        best = Range{middle, largest->second.end};
        largest->second.end = middle;
    }
    claims[owner] = best;
    if (claimed)
        *claimed = best;
    return true;
}

SegmentMap::Range SegmentMap::claimOf(int owner) const
{
    const auto it = claims.find(owner);
    return it == claims.end() ? Range() : it->second;
}

qint64 SegmentMap::advance(int owner, qint64 bytes)
{
    const auto it = claims.find(owner);
    if (it == claims.end() || bytes <= 0)
        return 0;
    const qint64 inside = qMin(bytes, it->second.size());
    markDone(Range{it->second.begin, it->second.begin + inside});
    it->second.begin += inside;
    if (it->second.isEmpty())
        claims.erase(it);
    return inside;
}

void SegmentMap::release(int owner)
{
    claims.erase(owner);
}

void SegmentMap::extendClaim(int owner)
{
    const auto it = claims.find(owner);
    if (it == claims.end())
        return;
    qint64 limit = end();
    for (const Range &d : done) {
        if (d.begin >= it->second.end)
            limit = qMin(limit, d.begin);
    }
    for (const auto &entry : claims) {
        if (entry.first != owner && entry.second.begin >= it->second.end)
            limit = qMin(limit, entry.second.begin);
    }
    it->second.end = qMax(it->second.end, limit);
}
