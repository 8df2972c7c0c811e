// The report log: rows of received report members, kept in a ring of at most kMaxRows (the
// oldest dropped and counted). Reports come in on the client's receive thread into an inbox;
// the window takes them over in batches on a timer, never one repaint per report.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

namespace workbench {

struct LogRow {
    qint64 ms = 0;  // the report's time of entry, or its arrival
    QString rcb;    // the block's reference
    QString rptId;
    QString sequence;  // "SqNum" or "SqNum.SubSqNum"
    QByteArray entryId;
    QString member;
    QString reason;
    QString value;
    std::optional<double> number;
};

// Filled on the receive thread, emptied on the window's; bounded like the log.
class ReportInbox {
public:
    void add(std::vector<LogRow> rows);
    // The rows since the last call; dropped: rows this inbox let go meanwhile.
    std::vector<LogRow> take(std::uint64_t& dropped);
    std::uint64_t reports() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogRow> rows_;
    std::uint64_t dropped_ = 0;  // not yet handed on
    std::uint64_t reports_ = 0;
};

class ReportLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxRows = 100000;
    enum Column { Time, RptId, Sequence, EntryId, Member, Reason, Value, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a batch; the oldest rows beyond kMaxRows go. dropped: rows lost before the batch.
    void append(std::vector<LogRow> rows, std::uint64_t dropped = 0);
    void clear();
    void retranslate();

    const LogRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    std::uint64_t dropped() const { return dropped_; }
    bool exportCsv(const QString& path) const;

private:
    std::deque<LogRow> rows_;
    std::uint64_t dropped_ = 0;
};

}  // namespace workbench
