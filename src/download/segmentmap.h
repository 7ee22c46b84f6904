#pragma once

#include <QtGlobal>

#include <limits>
#include <map>
#include <vector>

// Which bytes of a file are on disk and which a connection is fetching. Each connection (an owner)
// holds one claim, the range it still has to write, from its position to its end; the map hands
// out unclaimed gaps and, when none is left, splits the largest claim so that an idle connection
// takes over its second half. Bytes are only counted as done when their owner wrote them at its
// own position, so what is done is always what was written where it belongs.
class SegmentMap
{
public:
    struct Range
    {
        qint64 begin = 0;
        qint64 end = 0;  // one past the last byte
        qint64 size() const { return end - begin; }
        bool isEmpty() const { return end <= begin; }
        bool operator==(const Range &other) const { return begin == other.begin && end == other.end; }
    };

    // The end of a file whose size is not known yet.
    static constexpr qint64 unknownEnd = std::numeric_limits<qint64>::max();

    // Nothing done, nothing claimed; total 0 when the size is not known.
    void reset(qint64 total);
    // The size, once known: done ranges and claims are cut to it.
    void setTotal(qint64 total);
    qint64 total() const { return fileSize; }

    void markDone(Range range);
    std::vector<Range> doneRanges() const { return done; }
    qint64 doneBytes() const;
    // Bytes done from byte 0 without a gap.
    qint64 prefix() const;
    bool isComplete() const { return fileSize > 0 && doneBytes() == fileSize; }
    // The first bytes that are not done, up to the next done range or the end.
    Range firstGap() const;

    // Claims range for owner (replacing its earlier claim); false when it overlaps a done range
    // or another claim.
    bool claim(int owner, Range range);
    // Gives owner the largest unclaimed gap, else the second half of the largest claim whose rest
    // is at least twice minPiece (its owner then stops at the split). False when there is nothing.
    bool claimNext(int owner, qint64 minPiece, Range *claimed);
    // What owner still has to write; empty when it holds nothing.
    Range claimOf(int owner) const;
    bool holdsClaim(int owner) const { return claims.count(owner) != 0; }
    int claimCount() const { return int(claims.size()); }
    // owner wrote bytes at its position: the part inside its claim is done and its position moves
    // on. Returns that part's size; the rest belongs to someone else and must not be written.
    qint64 advance(int owner, qint64 bytes);
    // Extends owner's claim over the unclaimed bytes after it, up to the next done range or claim
    // (an answer that streams to the file's end takes back what another connection gave up).
    void extendClaim(int owner);
    // owner stops: what it did not write is unclaimed again.
    void release(int owner);
    void releaseAll() { claims.clear(); }

private:
    bool overlapsClaimOrDone(Range range, int except) const;
    qint64 end() const { return fileSize > 0 ? fileSize : unknownEnd; }

    qint64 fileSize = 0;
    std::vector<Range> done;  // sorted, merged, apart
    std::map<int, Range> claims;
};
