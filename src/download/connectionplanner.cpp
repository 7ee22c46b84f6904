#include "download/connectionplanner.h"


void ConnectionPlanner::reset()
{
    totalBeforeAdding = -1;
    previousTotal = -1;
    judgedTotal = 0;
    openBeforeAdding = 0;
    added = 0;
    samplesToJudge = 0;
    samplesResting = 0;
    slowCounts.clear();
}

ConnectionPlanner::Decision ConnectionPlanner::sample(const std::vector<std::pair<int, qint64>> &bytesPerConnection,
                                                      int limit, bool canGrow)
{
    Decision decision;
    const int open = int(bytesPerConnection.size());
    qint64 total = 0;
    for (const auto &entry : bytesPerConnection)
        total += entry.second;

    // A connection far below the others gives its range back; only among three or more, where the
    // others show what the server gives.
    std::map<int, int> counts;
    if (open >= 3) {
        for (const auto &entry : bytesPerConnection) {
            const qint64 othersMean = (total - entry.second) / (open - 1);
            const int count = entry.second * 4 < othersMean ? slowCounts[entry.first] + 1 : 0;
            counts[entry.first] = count;
            if (decision.drop < 0 && count >= slowFor)
                decision.drop = entry.first;
        }
    }
    slowCounts = counts;
    if (decision.drop >= 0) {
        slowCounts.clear();
        samplesResting = restFor;
        decision.add = canGrow && open <= limit ? 1 : 0;
        return decision;
    }

    const qint64 meanOfLastTwo = previousTotal < 0 ? total : (previousTotal + total) / 2;
    previousTotal = total;
    bool clearGrowth = false;
    if (samplesToJudge > 0) {
        if (samplesToJudge < judgeAfter)
            judgedTotal += total;
        if (--samplesToJudge > 0)
            return decision;
        const qint64 judgedPercent = judgedTotal * 100 / (judgeAfter - 1);
        if (judgedPercent <= totalBeforeAdding * (100 + growthPercent)) {
            // The last connection brought nothing: the line, not the server, sets the speed now.
            samplesResting = restFor;
            return decision;
        }
        clearGrowth = openBeforeAdding > 0
                      && judgedPercent * openBeforeAdding
                             >= totalBeforeAdding * (100 * openBeforeAdding + clearGrowthPercent * added);
    }
    if (samplesResting > 0) {
        --samplesResting;
        return decision;
    }
    if (!canGrow || open >= limit || open == 0)
        return decision;
    // Doubling while it pays, all the rest at once while it pays clearly: a throttle per request
    // or a lossy route is overcome in a few samples.
    decision.add = clearGrowth ? limit - open : qMin(open, limit - open);
    totalBeforeAdding = meanOfLastTwo;
    openBeforeAdding = open;
    added = decision.add;
    judgedTotal = 0;
    samplesToJudge = judgeAfter;
    slowCounts.clear();
    return decision;
}
