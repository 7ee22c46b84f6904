#pragma once

#include <QtGlobal>

#include <map>
#include <utility>
#include <vector>

// Decides from speed samples how many connections a download uses: one more (doubling while few,
// and straight up to the limit after a step that paid clearly) while the total speed still grows,
// none while it does not, and a connection dropped that stays far below the others. Fed one sample per interval; it knows no network and no clock.
class ConnectionPlanner
{
public:
    struct Decision
    {
        int add = 0;    // connections to open now
        int drop = -1;  // the id of a connection to end, -1 for none; add then replaces it
    };

    // A sample where an added connection must bring at least this much more, in percent.
    static constexpr int growthPercent = 10;
    // A step pays clearly when the added connections brought at least this share, in percent, of
    // what they would at the speed of those before them: every connection then counts alone (a
    // throttle per request, or loss on each), and the rest are opened at once.
    static constexpr int clearGrowthPercent = 50;
    // Samples after adding before the growth is judged (the first, while the new connections
    // start, does not count), and to rest after it did not grow. The speeds compared are means of
    // two samples: one sample on a lossy line swings too much to tell.
    static constexpr int judgeAfter = 3;
    static constexpr int restFor = 6;
    // A connection slower than a quarter of the others' mean for this many samples is dropped, and
    // replaced at once while there is work for it: the others' speed shows that a connection fares
    // better, and one that lost its pace (a stalled route, a collapsed window) rarely regains it.
    static constexpr int slowFor = 4;

    void reset();
    // bytesPerConnection: each open connection's id (0 or more) and what it brought in the last
    // interval; limit: the most connections allowed now; canGrow: whether there is work worth
    // another connection.
    Decision sample(const std::vector<std::pair<int, qint64>> &bytesPerConnection, int limit, bool canGrow);

private:
    qint64 totalBeforeAdding = -1;  // the mean of the two samples before the last addition
    qint64 previousTotal = -1;      // the sample before this one
    qint64 judgedTotal = 0;         // the samples after the addition that count, summed
    int openBeforeAdding = 0;       // connections before the last addition
    int added = 0;                  // connections the last addition opened
    int samplesToJudge = 0;
    int samplesResting = 0;
    std::map<int, int> slowCounts;  // samples in a row each connection was far below the others
};
