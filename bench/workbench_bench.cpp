// relvaro-bench-workbench: the workbench on the offscreen platform against the demo IED served
// in the same process. Prints rows of the table: the values tab of a node of 2 000 data objects
// against the floor (the same reads made by the bare client, the same rows in a bare table
// model), the report log fed 2 000 reports/s for 30 s (reports lost, longest stall of the event
// loop, memory), and a trend of 10 series × 3 600 points redrawn.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/connection_handle.h"
#include "iec61850/server/mms_server.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"
#include "ui/workbench/FilesTab.h"
#include "ui/workbench/ReportsTab.h"
#include "ui/workbench/TrendTab.h"
#include "ui/workbench/ValuesTab.h"
#include "ui/workbench/WorkbenchWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
using relvaro::mms::MmsValuePtr;
// Each of these data objects gets three ST attributes (stVal, q, t), so the node's values tab
// lists them all.
constexpr int kBigNodeObjects = 2000;
constexpr int kReportsPerSecond = 2000;
// Together with the rate above: 2 000 × 30 = 60 000 data changes.
constexpr int kReportSeconds = 30;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Returns a numeric field of /proc/self/status, such as VmRSS (in kB), or 0 if the field is
// absent. rfind(prefix, 0) == 0 tests for a prefix, and strtol skips the spaces after the colon.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

// Three passes, because events handled in one pass, such as layouts, can post more events.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The toolkit's floor for a table: rows × 6 columns of short texts in a bare model, shown.
class BareModel : public QAbstractTableModel {
public:
    // Every cell shows "Cell" plus its row number, the cheapest text the view can ask for.
    explicit BareModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& = {}) const override { return rows_; }
    int columnCount(const QModelIndex& = {}) const override { return 6; }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("Cell%1").arg(index.row())) : QVariant();
    }

private:
    int rows_;
};

// The timing includes building the model and the view, showing it at a fixed 1000 × 600 and
// letting it settle.
double tableFloor(int rows) {
    const auto start = Clock::now();
    BareModel model(rows);
    QTableView view;
    view.resize(1000, 600);
    view.setModel(&model);
    view.show();
    settle();
    return since(start);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    auto ied = relvaro::demo::makeDemoIed(1);
    auto& big = ied->logicalDevice("BIGLD").logicalNode("GGIO1");
    for (int i = 1; i <= kBigNodeObjects; ++i) {
        char name[16];
        // %04d gives fixed-width names, Ind0001 to Ind2000, which match the names used in the bare
        // fetch further down.
        std::snprintf(name, sizeof name, "Ind%04d", i);
        auto& object = big.dataObject(name);
        object.attribute("stVal", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBoolean(false)));
        object.attribute("q", IEC61850_FC_ST, MmsValuePtr(MmsValue_newBitString(13)));
        object.attribute("t", IEC61850_FC_ST, MmsValuePtr(MmsValue_newUtcTimeByMsTime(1'700'000'000'000)));
    }
    // 8 indications × (stVal, q) + 4 SPCSO stVal = 20 members, the data set later given to the
    // report control block.
    std::vector<relvaro::mms::ObjectName> members;
    for (int i = 1; i <= 8; ++i)
        for (const char* attribute : {"$stVal", "$q"})
            members.push_back({"E1Q1CTRL", "GGIO1$ST$Ind" + std::to_string(i) + attribute});
    for (int i = 1; i <= 4; ++i) members.push_back({"E1Q1CTRL", "GGIO1$ST$SPCSO" + std::to_string(i) + "$stVal"});
    ied->dataSets().add("E1Q1CTRL", "LLN0$Bench20", members);
    // A folder with an 8 MiB file for the file service.
    const auto served =
        std::filesystem::temp_directory_path() / ("relvaro-bench-workbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(served / "out");
    {
        std::ofstream big(served / "big.bin", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 8; ++i) {
            // A fixed pattern per MiB: octet j of MiB i is (i × 31 + j × 7) & 0xff, e.g. i = 1, j
            // = 2 gives 45.
            for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 31 + j * 7) & 0xff);
            big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    relvaro::server::ServerOptions options;
    options.fileFolder = served.string();
    relvaro::server::MmsServer server(ied, options);
    if (!server.start("127.0.0.1", 0)) return 1;

    CRelvaroDlg dlg;
    dlg.show();
    // The address is typed into the dialog and the connect handler is called; a null manager means
    // the connect failed.
    dlg.findChild<QLineEdit*>(QStringLiteral("IDC_SERVER_ADDR"))
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    dlg.OnBnClickedConnect();
    if (!dlg.manager()) return 1;
    // The window and the later bare-client figures share this one connection.
    auto& connection = *relvaro::client::clientConnection(dlg.manager()->m_connection);
    workbench::WorkbenchWindow window(connection, QStringLiteral("bench"), nullptr);
    window.show();
    settle();

    // --- values: a node of 2 000 data objects -------------------------------------------------
    auto* values = window.valuesTab();
    // The spy is created before openValues so the finished signal can't be missed; the wait is at
    // most 60 s.
    QSignalSpy read(values, &workbench::ValuesTab::finished);
    auto start = Clock::now();
    window.openValues(QStringLiteral("BIGLD/GGIO1"));
    if (!read.wait(60000)) return 2;
    settle();
    const double open = since(start);
    const int rows = values->model()->rowCount();
    start = Clock::now();
    // The node's type does not fit one answer: the bare client asks for it object by object too,
    // pipelined as the tab does.
    std::vector<relvaro::mms::ObjectName> objects;
    for (int i = 1; i <= kBigNodeObjects; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "GGIO1$ST$Ind%04d", i);
        objects.push_back({"BIGLD", name});
    }
    // One type request per object and then one read of the whole GGIO1$ST, timed together as the
    // bare client's part of the floor.
    auto type = connection.variableSpecifications(objects);
    auto bare = connection.readVariables({{"BIGLD", "GGIO1$ST"}});
    const double fetch = since(start);
    if (!type.ok() || !bare.ok()) {
        std::fprintf(stderr, "bare fetch: %d %d\n", type.error, bare.error);
        return 3;
    }
    // The bare table gets as many rows as the tab showed, so the two add up to the floor.
    const double table = tableFloor(rows);
    std::printf(
        "| Workbench: values tab of a node of 2 000 data objects (%d rows) | %.1f ms | floor %.1f ms (bare "
        "client: %d pipelined type requests and the read, %.1f ms + bare table %.1f ms) | %.2f× | measured | |\n",
        rows, open * 1e3, (fetch + table) * 1e3, kBigNodeObjects, fetch * 1e3, table * 1e3, open / (fetch + table));

    // --- an 8 MiB file: through the files tab, and as relvaro-cli get fetches it ------------
    {
        auto* files = window.filesTab();
        constexpr int kRuns = 5;
        std::vector<double> tab, bare;
        for (int run = 0; run < kRuns; ++run) {
            // A fresh spy on each run, so the wait counts only this run's finished signal.
            QSignalSpy fetched(files, &workbench::FilesTab::finished);
            start = Clock::now();
            files->download(QStringLiteral("big.bin"), QString::fromStdString((served / "out").string()));
            if (!fetched.wait(60000)) return 7;
            tab.push_back(since(start));

            start = Clock::now();
            std::ofstream out(served / "out" / "bare.bin", std::ios::binary);
            // Each piece is written to bare.bin in the same out folder, so the bare time includes
            // disk writes just as the tab's does.
            auto got = connection.getFile("big.bin", [&](std::span<std::uint8_t> piece) {
                out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
                return true;
            });
            out.close();
            bare.push_back(since(start));
            // The reported octet count must be exactly 8 MiB; a failure aborts the bench with exit
            // code 8.
            if (!got.ok() || got.value != 8u << 20) return 8;
        }
        std::sort(tab.begin(), tab.end());
        std::sort(bare.begin(), bare.end());
        // The middle of the five sorted times, i.e. the median.
        const double t = tab[kRuns / 2];
        const double b = bare[kRuns / 2];
        std::printf(
            "| Workbench: an 8 MiB file downloaded through the files tab (median of %d) | %.1f ms | the client "
            "writing it to a file as relvaro-cli get does %.1f ms | %.2f× | ≤ 1.1× | %s |\n",
            kRuns, t * 1e3, b * 1e3, t / b, t / b <= 1.1 ? "met" : "not met");
        // The download folder is removed right after this measurement; the file service is not
        // used again.
        std::filesystem::remove_all(served);
    }

    // --- the report log at 2 000 reports/s for 30 s -------------------------------------------
    auto* reports = window.reportsTab();
    QSignalSpy listed(reports, &workbench::ReportsTab::finished);
    window.openReports(QStringLiteral("E1Q1CTRL/LLN0"));
    // Waits for up to two finished signals, stopping early if one doesn't arrive within 10 s.
    while (listed.count() < 2 && listed.wait(10000)) {}
    {
        // The control block's data set is rewritten to Bench20, with only DatSet in the write
        // mask.
        relvaro::client::ReportControlBlock rcb("E1Q1CTRL/LLN0.RP.urcbEvents01");
        rcb.setDataSetReference("E1Q1CTRL/LLN0$Bench20");
        if (connection.writeRcb(rcb, relvaro::client::rcbMask({relvaro::client::RcbElement::DatSet})) != IED_ERROR_OK)
            return 4;
    }
    if (!reports->select(QStringLiteral("E1Q1CTRL/LLN0.RP.urcbEvents01"))) return 5;
    // The quality-change, data-update, integrity and GI triggers are cleared, the integrity period
    // is set to zero and GI on enable is turned off; the data-change trigger is left as the tab
    // set it.
    for (int flag : {TRG_OPT_QUALITY_CHANGED, TRG_OPT_DATA_UPDATE, TRG_OPT_INTEGRITY, TRG_OPT_GI})
        reports->trigger(flag)->setChecked(false);
    reports->integrityPeriod()->setValue(0);
    reports->giOnEnable()->setChecked(false);
    QSignalSpy enabled(reports, &workbench::ReportsTab::finished);
    reports->enableSelected();
    // Exactly one subscription must be active after enabling, or the bench exits with code 6.
    if (!enabled.wait(10000) || reports->subscriptions() != 1) return 6;

    const long rssBefore = statusKiB("VmRSS");
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        const auto begin = Clock::now();
        for (int i = 0; i < kReportsPerSecond * kReportSeconds; ++i) {
            // Each change is scheduled at begin + i × 500 µs, so a late step doesn't push back the
            // later ones. The LL suffix is needed because i × 1 000 000 overflows int for i above
            // 2 147.
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1'000'000LL / kReportsPerSecond));
            // i % 2 alternates false and true, so each step is a real change of stVal.
            ied->setValue("E1Q1CTRL", "GGIO1$ST$Ind1$stVal", MmsValuePtr(MmsValue_newBoolean(i % 2 != 0)));
            ++changes;
        }
        done = true;
    });
    // A 5 ms timer records the longest gap between its ticks; a blocked event loop shows up as a
    // gap well above 5 ms.
    double longestStall = 0;
    auto lastTick = Clock::now();
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, since(lastTick));
        lastTick = Clock::now();
    });
    probe.start();
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 50);
    changer.join();
    // Three more seconds for reports still in flight before counting.
    const auto drainUntil = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < drainUntil) QApplication::processEvents(QEventLoop::AllEvents, 50);
    probe.stop();
    reports->drainInbox();
    const long rssAfter = statusKiB("VmRSS");
    // Rows kept plus rows the log dropped; whatever remains of the changes counts as lost.
    const int logged = reports->log()->rowCount() + static_cast<int>(reports->log()->dropped());
    std::printf(
        "| Workbench: report log at %d reports/s for %d s (%d data changes) | %d rows logged, %d lost | "
        "longest event-loop stall %.1f ms | memory +%.1f MiB (%.0f B per row) | measured | |\n",
        kReportsPerSecond, kReportSeconds, changes.load(), logged, changes.load() - logged, longestStall * 1e3,
        (rssAfter - rssBefore) / 1024.0, (rssAfter - rssBefore) * 1024.0 / std::max(logged, 1));

    // --- a trend of 10 series × 3 600 points redrawn -----------------------------------------
    auto* trend = window.trendTab();
    // The trend tab is made current so the repaints draw a visible chart.
    window.tabs()->setCurrentWidget(trend);
    const qint64 t0 = 1'700'000'000'000;
    for (int s = 0; s < 10; ++s) {
        const QString name = QStringLiteral("series %1").arg(s);
        trend->addFedSeries(name);
        // Points one second apart; series s oscillates ±5 around s × 10, so the ten series don't
        // overlap.
        for (int p = 0; p < static_cast<int>(workbench::TrendTab::kMaxPoints); ++p)
            trend->feed(name, t0 + p * 1000LL, s * 10 + std::sin(p / 50.0) * 5);
    }
    constexpr int kRedraws = 20;
    start = Clock::now();
    for (int i = 0; i < kRedraws; ++i) {
        trend->resetZoom();  // every series' points replaced, the axes fitted
        // repaint() draws right away, so the loop time includes the drawing and not just its
        // scheduling.
        trend->chartView()->viewport()->repaint();
    }
    // The average over the 20 replace-and-repaint passes.
    const double redraw = since(start) / kRedraws;
    std::printf(
        "| Workbench: trend of 10 series × 3 600 points, replaced and repainted | %.1f ms per redraw | | | "
        "measured | |\n",
        redraw * 1e3);
    return 0;
}
