/*
 * Keeps received report rows in two stages. ReportInbox gathers rows under a mutex from any thread
 * and counts each add call as one report. Its take method hands over everything gathered, together
 * with the number of rows it discarded since the last take. ReportLogModel::append puts such a
 * batch into a Qt table, trimming the oldest rows so that no more than kMaxRows stay and adding
 * each trimmed row to dropped_. The model feeds views through data and headerData, and exportCsv
 * writes every held row to a file.
 */
#include "ui/workbench/ReportLog.h"

#include <QFile>
#include <QTextStream>

#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

void ReportInbox::add(std::vector<LogRow> rows) {
    std::lock_guard lock(mutex_);
    // Each call counts as one report, however many rows it brings, including none.
    ++reports_;
    for (LogRow& row : rows) rows_.push_back(std::move(row));
    // The window takes them over several times a second; if it cannot, the oldest go here
    // already, so that the inbox stays within what the log would keep.
    if (rows_.size() > ReportLogModel::kMaxRows) {
        // With 100003 rows held, excess is 3 and the three oldest are erased.
        const std::size_t excess = rows_.size() - ReportLogModel::kMaxRows;
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped_ += excess;
    }
}

std::vector<LogRow> ReportInbox::take(std::uint64_t& dropped) {
    std::lock_guard lock(mutex_);
    std::vector<LogRow> rows;
    // The swap empties the inbox and moves its rows out without copying them one by one.
    rows.swap(rows_);
    dropped = dropped_;
    // Reset after handing the count on, so each discarded row reaches the model exactly once.
    dropped_ = 0;
    return rows;
}

std::uint64_t ReportInbox::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

int ReportLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ReportLogModel::data(const QModelIndex& index, int role) const {
    // Only display text is given; any other role, or a row past the end, yields an empty variant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const LogRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case Time: return LocalTimeText(row.ms);
        case RptId: return row.rptId;
        case Sequence: return row.sequence;
        // The entry ID is raw octets, shown as lowercase hex.
        case EntryId: return QString::fromLatin1(row.entryId.toHex());
        case Member: return row.member;
        case Reason: return row.reason;
        case Value: return row.value;
        default: return {};
    }
}

QVariant ReportLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const TextPair* const kHeaders[] = {&TX_COL_TIME,   &TX_COL_RPTID,  &TX_COL_SQNUM, &TX_COL_ENTRYID,
                                               &TX_COL_MEMBER, &TX_COL_REASON, &TX_COL_VALUE};
    // A section outside the columns gets an empty variant rather than indexing past the table.
    return section >= 0 && section < ColumnCount ? Txt(*kHeaders[section]) : QVariant();
}

void ReportLogModel::append(std::vector<LogRow> rows, std::uint64_t dropped) {
    // The inbox's losses are counted even when the batch itself is empty, before the early return.
    dropped_ += dropped;
    if (rows.empty()) return;
    // A batch larger than the whole log keeps only its newest kMaxRows rows.
    if (rows.size() > kMaxRows) {
        const std::size_t excess = rows.size() - kMaxRows;
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped_ += excess;
    }
    // With 99990 rows held and 20 arriving, overflow is 10, so rows 0 to 9 go before the insert.
    const std::size_t overflow = rows_.size() + rows.size() > kMaxRows ? rows_.size() + rows.size() - kMaxRows : 0;
    if (overflow > 0) {
        // Removal is announced and done before insertion, so the inserted range starts at the
        // reduced size.
        beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        dropped_ += overflow;
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (LogRow& row : rows) rows_.push_back(std::move(row));
    endInsertRows();
}

void ReportLogModel::clear() {
    beginResetModel();
    rows_.clear();
    dropped_ = 0;
    endResetModel();
}

// Header texts come from Txt and change with the language, so views are told to fetch them again.
void ReportLogModel::retranslate() { emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1); }

bool ReportLogModel::exportCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);
    // Inner quotes are doubled, so a"b is written as "a""b".
    const auto quoted = [](QString text) {
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    // The file has an rcb column that the table does not show. Time, sequence and entry ID are
    // written unquoted.
    out << "time,rcb,rptId,sequence,entryId,member,reason,value\n";
    for (const LogRow& row : rows_) {
        out << LocalTimeText(row.ms) << ',' << quoted(row.rcb) << ',' << quoted(row.rptId) << ',' << row.sequence << ','
            << row.entryId.toHex() << ',' << quoted(row.member) << ',' << quoted(row.reason) << ',' << quoted(row.value)
            << '\n';
    }
    out.flush();
    // The result is true only if the file opened and no write error occurred.
    return file.error() == QFileDevice::NoError;
}

}  // namespace workbench
