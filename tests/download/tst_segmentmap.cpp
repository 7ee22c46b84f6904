#include "download/partialsidecar.h"
#include "download/segmentmap.h"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

// A download of a file that the server may replace at any moment, over connections that are
// opened, fed, dropped, capped, paused and killed in any order. Each byte of the partial file
// remembers which version of the server's file it came from; the contract is that every byte the
// map counts as done is of the version the transfer is on, so the finished file is one version
// exactly, never a splice.
class Transfer
{
public:
    Transfer(qint64 size, qint64 minPiece, const QString &sidecarPath)
        : size(size), minPiece(minPiece), sidecarPath(sidecarPath), file(size_t(size), -1)
    {
        startOver();
    }

    // The server's file changes; answers under way still send the old bytes.
    void replaceFile() { ++serverVersion; }

    // A new connection asks for the next range with the transfer's validator.
    void open()
    {
        if (int(connections.size()) >= 6 || map.isComplete())
            return;
        const int id = nextId++;
        SegmentMap::Range range;
        if (!map.claimNext(id, minPiece, &range))
            return;
        if (!answerIsSameFile())
            return;
        connections[id] = serverVersion;
    }

    // The pick-th open connection receives bytes of the version its answer is of.
    void deliver(int pick, qint64 bytes)
    {
        if (connections.empty())
            return;
        auto it = std::next(connections.begin(), pick % int(connections.size()));
        const int id = it->first;
        const int version = it->second;
        const SegmentMap::Range claim = map.claimOf(id);
        const qint64 taken = map.advance(id, bytes);
        for (qint64 i = 0; i < taken; ++i)
            file[size_t(claim.begin + i)] = version;
        if (map.holdsClaim(id))
            return;
        // Its range is done: the same connection asks for the next one, as a new answer.
        connections.erase(id);
        SegmentMap::Range next;
        if (map.claimNext(id, minPiece, &next) && answerIsSameFile())
            connections[id] = serverVersion;
    }

    void drop(int pick)
    {
        if (connections.empty())
            return;
        auto it = std::next(connections.begin(), pick % int(connections.size()));
        map.release(it->first);
        connections.erase(it);
    }

    // The server takes one connection only: all others end.
    void capToOne()
    {
        while (connections.size() > 1) {
            map.release(connections.rbegin()->first);
            connections.erase(std::prev(connections.end()));
        }
    }

    void save()
    {
        PartialSidecar sidecar;
        sidecar.etag = "\"v" + QByteArray::number(transferVersion) + '"';
        sidecar.size = size;
        sidecar.recordsRanges = true;
        for (const SegmentMap::Range &range : map.doneRanges())
            sidecar.doneRanges.append(qMakePair(range.begin, range.end));
        RC_ASSERT(sidecar.save(sidecarPath) == PartialSidecar::Status::Loaded);
    }

    // Every connection ends; what was written but not saved stays in the file unrecorded.
    void pause()
    {
        map.releaseAll();
        connections.clear();
        save();
    }

    // The process dies: only the file and the saved sidecar are left.
    void kill()
    {
        connections.clear();
        PartialSidecar kept;
        RC_ASSERT(PartialSidecar::load(sidecarPath, &kept) == PartialSidecar::Status::Loaded);
        map.reset(kept.size);
        for (const auto &range : kept.doneRanges)
            map.markDone({range.first, range.second});
        transferVersion = kept.etag.mid(2, kept.etag.size() - 3).toInt();
    }

    bool isComplete() const { return map.isComplete(); }

    // The contract after every step.
    std::string violation() const
    {
        std::ostringstream out;
        for (const SegmentMap::Range &range : map.doneRanges()) {
            for (qint64 i = range.begin; i < range.end; ++i) {
                if (file[size_t(i)] != transferVersion) {
                    out << "byte " << i << " counts as done but is of version " << file[size_t(i)]
                        << ", the transfer is on version " << transferVersion;
                    return out.str();
                }
            }
        }
        // No two connections write the same byte, and none writes a byte that is done.
        std::vector<SegmentMap::Range> taken = map.doneRanges();
        for (const auto &connection : connections) {
            if (map.holdsClaim(connection.first))
                taken.push_back(map.claimOf(connection.first));
        }
        std::sort(taken.begin(), taken.end(),
                  [](const SegmentMap::Range &a, const SegmentMap::Range &b) { return a.begin < b.begin; });
        for (size_t i = 1; i < taken.size(); ++i) {
            if (taken[i].begin < taken[i - 1].end) {
                out << "ranges overlap: " << taken[i - 1].begin << '-' << taken[i - 1].end << " and "
                    << taken[i].begin << '-' << taken[i].end;
                return out.str();
            }
        }
        if (!taken.empty() && taken.back().end > size)
            return "a range lies past the end of the file";
        return std::string();
    }

private:
    // An answer carries the server's validator: another file than the transfer's starts it over.
    bool answerIsSameFile()
    {
        if (serverVersion == transferVersion)
            return true;
        startOver();
        return false;
    }

    void startOver()
    {
        transferVersion = serverVersion;
        map.reset(size);
        connections.clear();
        std::fill(file.begin(), file.end(), -1);
        save();
    }

    qint64 size;
    qint64 minPiece;
    QString sidecarPath;
    std::vector<int> file;
    SegmentMap map;
    std::map<int, int> connections;  // id and the version its answer is of
    int nextId = 0;
    int serverVersion = 0;
    int transferVersion = 0;
};

using Model = int;  // the steps need no prediction: the contract is checked on the transfer itself

struct Step : rc::state::Command<Model, Transfer>
{
    enum Kind { Open, Deliver, Drop, Cap, Save, Pause, Kill, Replace };
    Kind kind = *rc::gen::weightedElement<Kind>(
        {{4, Open}, {12, Deliver}, {2, Drop}, {1, Cap}, {2, Save}, {1, Pause}, {1, Kill}, {1, Replace}});
    int pick = *rc::gen::inRange(0, 6);
    qint64 bytes = *rc::gen::inRange<qint64>(1, 40000);

    void apply(Model &) const override {}

    void run(const Model &, Transfer &transfer) const override
    {
        switch (kind) {
        case Open: transfer.open(); break;
        case Deliver: transfer.deliver(pick, bytes); break;
        case Drop: transfer.drop(pick); break;
        case Cap: transfer.capToOne(); break;
        case Save: transfer.save(); break;
        case Pause: transfer.pause(); break;
        case Kill: transfer.kill(); break;
        case Replace: transfer.replaceFile(); break;
        }
        RC_ASSERT(transfer.violation() == std::string());
    }

    void show(std::ostream &os) const override
    {
        static const char *const names[] = {"open", "deliver", "drop", "cap", "save", "pause", "kill", "replace"};
        os << names[kind] << '(' << pick << ", " << bytes << ')';
    }
};

} // namespace

class TstSegmentMap : public QObject
{
    Q_OBJECT

private slots:
    void claimsSplitTheLargestRangeAndCountOnlyWrittenBytes_data();
    void claimsSplitTheLargestRangeAndCountOnlyWrittenBytes();
    void randomOrdersNeverCountAByteOfAnotherVersion();
};

void TstSegmentMap::claimsSplitTheLargestRangeAndCountOnlyWrittenBytes_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("minPiece");
    QTest::addColumn<int>("owners");  // claimed one after another, nothing written
    QTest::addColumn<qint64>("lastBegin");  // where the last owner's claim begins, -1 for no claim
    QTest::addColumn<qint64>("lastEnd");

    QTest::newRow("one owner takes the whole file") << qint64(1000) << qint64(100) << 1 << qint64(0) << qint64(1000);
    QTest::newRow("a second owner takes the second half") << qint64(1000) << qint64(100) << 2 << qint64(500) << qint64(1000);
    QTest::newRow("a third halves the largest claim") << qint64(1000) << qint64(100) << 3 << qint64(250) << qint64(500);
    QTest::newRow("a claim under twice the piece is not split") << qint64(150) << qint64(100) << 2 << qint64(-1) << qint64(-1);
}

void TstSegmentMap::claimsSplitTheLargestRangeAndCountOnlyWrittenBytes()
{
    QFETCH(qint64, total);
    QFETCH(qint64, minPiece);
    QFETCH(int, owners);
    QFETCH(qint64, lastBegin);
    QFETCH(qint64, lastEnd);

    SegmentMap map;
    map.reset(total);
    bool claimed = false;
    SegmentMap::Range range;
    for (int owner = 0; owner < owners; ++owner)
        claimed = map.claimNext(owner, minPiece, &range);
    QCOMPARE(claimed, lastBegin >= 0);
    if (claimed) {
        QCOMPARE(range.begin, lastBegin);
        QCOMPARE(range.end, lastEnd);
    }
    QCOMPARE(map.doneBytes(), qint64(0));
    // Writing past a claim's end counts only what lies inside it; the rest is another's.
    if (owners >= 2 && claimed) {
        const qint64 inside = map.claimOf(0).size();
        QCOMPARE(map.advance(0, inside + 10), inside);
        QCOMPARE(map.doneBytes(), inside);
        QVERIFY(!map.holdsClaim(0));
    }
}

void TstSegmentMap::randomOrdersNeverCountAByteOfAnotherVersion()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sidecarPath = dir.filePath(QStringLiteral("f.part.meta"));
    int completed = 0;
    const bool held = rc::check("every order keeps one version's bytes", [&] {
        const qint64 size = *rc::gen::inRange<qint64>(1, 300000);
        const qint64 minPiece = *rc::gen::inRange<qint64>(1, 20000);
        Transfer transfer(size, minPiece, sidecarPath);
        const auto steps = *rc::gen::resize(200, rc::state::gen::commands(Model(), rc::state::gen::execOneOfWithArgs<Step>()));
        Model model = 0;
        rc::state::runAll(steps, model, transfer);
        completed += transfer.isComplete() ? 1 : 0;
        // Driven to the end by one connection after whatever came before, the file is whole.
        for (int i = 0; i < 10000 && !transfer.isComplete(); ++i) {
            transfer.open();
            transfer.deliver(0, 40000);
            RC_ASSERT(transfer.violation() == std::string());
        }
        RC_ASSERT(transfer.isComplete());
    });
    qInfo("%d runs were complete within their random steps", completed);
    QVERIFY2(held, "an order broke the contract: its seed and shrunk steps are printed above");
}

QTEST_GUILESS_MAIN(TstSegmentMap)
#include "tst_segmentmap.moc"
