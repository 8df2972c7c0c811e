/*
 * Browses the server's files in a tree, where the root is listed on open() and each folder is
 * listed the first time it is expanded. Files can also be downloaded, deleted, or fetched as a
 * .cfg and .dat pair for plotting. Each server call runs in a job posted to window_.worker(), and
 * its result comes back through deliver() with a QPointer to the tab. Downloads go through Fetch,
 * which writes into a ".part" file and renames it once complete. Progress and cancelling use the
 * window's beginProgress, setProgress and endProgress. A fetched record is announced through
 * recordFetched with the local .cfg path.
 */
#include "ui/workbench/FilesTab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;

namespace {

// kNameRole holds each row's full server name. kListedRole marks a folder row whose children have
// been loaded.
constexpr int kNameRole = Qt::UserRole;
constexpr int kListedRole = Qt::UserRole + 1;

// A name ending in '/' is a folder, as in "logs/".
bool IsFolder(const QString& name) { return name.endsWith(QLatin1Char('/')); }

// The last part of a server's name, safe as a local file name: no folder of its own.
QString LocalName(const QString& name) {
    // For example, "dir/sub/" becomes "sub", "a\\b.cfg" becomes "b.cfg", and "", "." or ".."
    // become "file". The result cannot name a folder above the chosen one.
    QString base = name;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    base = base.mid(base.lastIndexOf(QLatin1Char('\\')) + 1);
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral("..")) base = QStringLiteral("file");
    return base;
}

// Carried from the worker job to the UI. An empty folder means the root.
struct Listing {
    IedClientError error = IED_ERROR_OK;
    QString folder;
    std::vector<std::tuple<QString, quint32, qint64>> entries;  // name, size, modified (ms; -1: none)
};

// Fetches one file into path, written whole or not at all (into "path.part" first, renamed
// once complete); cancelled stops it.
IedClientError Fetch(ClientConnection& connection, const QString& name, const QString& path,
                     const std::atomic<bool>& cancelled, const std::function<void(quint64)>& progress) {
    // Data goes into path + ".part" first, so an incomplete fetch never appears under the final
    // name.
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    // Any local file problem here is reported with the invalid-argument code, the same code used
    // for the write and rename failures below.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
    bool writeFailed = false;
    // Called once per received piece; returning false stops the transfer. progress gets the number
    // of bytes written so far.
    auto fetched = connection.getFile(name.toStdString(), [&](std::span<std::uint8_t> piece) {
        if (file.write(reinterpret_cast<const char*>(piece.data()), static_cast<qint64>(piece.size())) !=
            static_cast<qint64>(piece.size())) {
            writeFailed = true;
            return false;
        }
        progress(static_cast<quint64>(file.pos()));
        // Cancelling is checked after each piece, so the transfer stops after the piece in hand.
        return !cancelled.load();
    });
    file.close();
    IedClientError error = fetched.error;
    // A local write failure replaces only an OK result from the server.
    if (error == IED_ERROR_OK && (writeFailed || file.error() != QFileDevice::NoError))
        error = IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
    // When cancelled, the part file is removed and the server's result is returned, which may be
    // OK; callers read the cancelled flag themselves.
    if (error != IED_ERROR_OK || cancelled) {
        QFile::remove(part);
        return error;
    }
    // The old file is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(path);
    return QFile::rename(part, path) ? IED_ERROR_OK : IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
}

}  // namespace

FilesTab::FilesTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    setObjectName(QStringLiteral("FilesTab"));
    refresh_ = new QPushButton(this);
    download_ = new QPushButton(this);
    delete_ = new QPushButton(this);
    plot_ = new QPushButton(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("Files"));
    tree_->setColumnCount(ColumnCount);
    tree_->setColumnWidth(Name, 420);
    tree_->setColumnWidth(Size, 120);
    // Extended selection lets Download take several files at once; Delete and Plot use only the
    // current row.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    for (QPushButton* button : {refresh_, download_, delete_, plot_}) top->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tree_, 1);

    // Refresh clears the tree and lists the root again.
    connect(refresh_, &QPushButton::clicked, this, &FilesTab::open);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* folder) {
        // A folder is listed only on its first expand; a refresh resets this by rebuilding the
        // tree.
        if (!folder->data(0, kListedRole).toBool()) list(folder->data(0, kNameRole).toString());
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        QStringList names;
        for (QTreeWidgetItem* selected : tree_->selectedItems()) {
            const QString name = selected->data(0, kNameRole).toString();
            // Folders in the selection are skipped.
            if (!IsFolder(name)) names << name;
        }
        if (names.isEmpty()) return;
        const QString folder = QFileDialog::getExistingDirectory(this, Txt(TX_DOWNLOAD));
        if (folder.isEmpty()) return;
        // Each file is a separate worker job with its own progress.
        for (const QString& name : names) download(name, folder);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        const QString name = selectedName();
        if (name.isEmpty() || IsFolder(name)) return;
        if (QMessageBox::question(this, Txt(TX_DELETE), Txt(TX_DELETE_FILE).arg(name)) == QMessageBox::Yes)
            remove(name);
    });
    connect(plot_, &QPushButton::clicked, this, [this] {
        const QString name = selectedName();
        // Only a name ending in ".cfg", in any case, can be plotted.
        if (name.endsWith(QStringLiteral(".cfg"), Qt::CaseInsensitive)) openRecord(name);
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* file) {
        const QString name = file->data(0, kNameRole).toString();
        if (name.endsWith(QStringLiteral(".cfg"), Qt::CaseInsensitive)) openRecord(name);
    });
    retranslate();
}

void FilesTab::retranslate() {
    refresh_->setText(Txt(TX_REFRESH));
    download_->setText(Txt(TX_DOWNLOAD));
    delete_->setText(Txt(TX_DELETE));
    plot_->setText(Txt(TX_PLOT_RECORD));
    tree_->setHeaderLabels({Txt(TX_COL_FILE), Txt(TX_COL_SIZE), Txt(TX_COL_MODIFIED)});
}

void FilesTab::connectionLost() {
    for (QPushButton* button : {refresh_, download_, delete_, plot_}) button->setEnabled(false);
}

QString FilesTab::selectedName() const {
    const QTreeWidgetItem* current = tree_->currentItem();
    return current ? current->data(0, kNameRole).toString() : QString();
}

// Searches every row for the full name and returns the first match, or nullptr when no row has
// that name.
QTreeWidgetItem* FilesTab::item(const QString& name) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        if ((*it)->data(0, kNameRole).toString() == name) return *it;
    }
    return nullptr;
}

void FilesTab::open() {
    tree_->clear();
    list(QString());
}

void FilesTab::list(const QString& folder) {
    if (window_.lost()) return;
    QPointer<FilesTab> self(this);
    window_.worker().post([self, folder](ClientConnection& connection) {
        // An empty folder asks for the root by passing no name.
        auto entries = connection.fileDirectory(folder.isEmpty() ? std::optional<std::string>()
                                                                 : std::optional<std::string>(folder.toStdString()));
        auto listing = std::make_shared<Listing>();
        listing->error = entries.error;
        listing->folder = folder;
        for (const auto& entry : entries.value) {
            const QString name = QString::fromStdString(entry.fileName);
            listing->entries.emplace_back(
                name, entry.attributes.size,
                entry.attributes.lastModified ? static_cast<qint64>(*entry.attributes.lastModified) : -1);
        }
        deliver(self, [self, listing] {
            if (listing->error != IED_ERROR_OK) {
                self->window_.showFailure(Txt(TX_TAB_FILES) + QLatin1Char(' ') + listing->folder, listing->error);
                emit self->finished();
                return;
            }
            // If the folder's row is gone, for example because a refresh ran meanwhile, parent is
            // null and the whole tree is replaced by this folder's entries at the top level.
            QTreeWidgetItem* parent = listing->folder.isEmpty() ? nullptr : self->item(listing->folder);
            if (parent) {
                // Old children are dropped before refilling. The listed mark stops the next expand
                // from listing again.
                qDeleteAll(parent->takeChildren());
                parent->setData(0, kListedRole, true);
            } else {
                self->tree_->clear();
            }
            for (const auto& [name, size, modified] : listing->entries) {
                // A folder's listing may give names with or without the folder in front.
                const QString full =
                    !listing->folder.isEmpty() && !name.startsWith(listing->folder) ? listing->folder + name : name;
                auto* entry = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(self->tree_);
                // A child row shows the name without its folder; a top-level row shows the full
                // name.
                entry->setText(Name, parent ? full.mid(listing->folder.size()) : full);
                entry->setData(0, kNameRole, full);
                if (IsFolder(full)) {
                    // Folders get an expand arrow before their children are known, so expanding
                    // them can trigger the listing.
                    entry->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                } else {
                    // The size is written with the locale's formatting, and download() reads it
                    // back with the same locale.
                    entry->setText(Size, QLocale().toString(size));
                    entry->setTextAlignment(Size, Qt::AlignRight | Qt::AlignVCenter);
                }
                if (modified >= 0) entry->setText(Modified, LocalTimeText(modified));
            }
            self->window_.showStatus(Txt(TX_DONE).arg(Txt(TX_TAB_FILES)));
            emit self->finished();
        });
    });
}

void FilesTab::download(const QString& name, const QString& localFolder) {
    if (window_.lost()) return;
    const QString path = QDir(localFolder).filePath(LocalName(name));
    const QTreeWidgetItem* entry = item(name);
    // The expected size comes from the Size column. A missing row, an empty size or a text that
    // does not parse gives 0, and then the progress bar has no end.
    const int total = entry ? QLocale().toUInt(entry->text(Size)) : 0;
    auto cancelled = window_.beginProgress(total > 0 ? 100 : 0);
    const QString what = Txt(TX_DOWNLOAD) + QLatin1Char(' ') + name;
    window_.showStatus(Txt(TX_WORKING).arg(what));
    QPointer<FilesTab> self(this);
    window_.worker().post([self, name, path, total, cancelled, what](ClientConnection& connection) {
        int shown = -1;
        const IedClientError error = Fetch(connection, name, path, *cancelled, [&](quint64 bytes) {
            // For example, a total of 2000 with 500 bytes written gives 25. A UI update is posted
            // only when the percent changes.
            const int percent = total > 0 ? static_cast<int>(bytes * 100 / static_cast<quint64>(total)) : 0;
            if (percent == shown) return;
            shown = percent;
            deliver(self, [self, cancelled, percent] { self->window_.setProgress(cancelled, percent, 100); });
        });
        // The cancelled flag is read once the fetch has ended, and that value is carried to the
        // UI.
        const bool wasCancelled = *cancelled;
        deliver(self, [self, cancelled, error, what, path, wasCancelled] {
            // The progress is ended before the outcome is shown.
            self->window_.endProgress(cancelled);
            // A failure is shown before a cancellation.
            if (error != IED_ERROR_OK)
                self->window_.showFailure(what, error);
            else if (wasCancelled)
                self->window_.showStatus(Txt(TX_CANCELLED).arg(what));
            else
                self->window_.showStatus(Txt(TX_DOWNLOADED).arg(what, QDir::toNativeSeparators(path)));
            emit self->finished();
        });
    });
}

void FilesTab::remove(const QString& name) {
    if (window_.lost()) return;
    const QString what = Txt(TX_DELETE) + QLatin1Char(' ') + name;
    QPointer<FilesTab> self(this);
    window_.worker().post([self, name, what](ClientConnection& connection) {
        const IedClientError error = connection.deleteFile(name.toStdString());
        deliver(self, [self, name, what, error] {
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
                emit self->finished();
                return;
            }
            // Deleting the row removes it from the tree; when no row matches, the null pointer is
            // deleted, which does nothing.
            delete self->item(name);
            self->window_.showStatus(Txt(TX_DONE).arg(what));
            emit self->finished();
        });
    });
}

void FilesTab::openRecord(const QString& cfgName) {
    if (window_.lost()) return;
    // One temporary folder per process, named with the process id, is created on first use and
    // reused for every record.
    if (recordFolder_.isEmpty()) {
        recordFolder_ = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                            .filePath(QStringLiteral("relvaro-records-%1").arg(QCoreApplication::applicationPid()));
        QDir().mkpath(recordFolder_);
    }
    // Drops the four characters of ".cfg" in whatever case they were written, so "rec/A1.cfg"
    // gives "rec/A1".
    const QString base = cfgName.left(cfgName.size() - 4);
    const QString what = Txt(TX_PLOT_RECORD) + QLatin1Char(' ') + cfgName;
    auto cancelled = window_.beginProgress(0);
    QPointer<FilesTab> self(this);
    window_.worker().post([self, base, cfgName, what, cancelled, folder = recordFolder_](ClientConnection& connection) {
        IedClientError error = IED_ERROR_OK;
        QString cfgPath;
        // The .dat file is fetched before the .cfg file. cfgPath is set only after both have
        // arrived, so recordFetched is emitted only for a complete pair.
        for (const QString& suffix : {QStringLiteral(".dat"), QStringLiteral(".cfg")}) {
            // The data file's name may be written in either case.
            QString name = base + suffix;
            const QString path = QDir(folder).filePath(LocalName(base) + suffix);
            error = Fetch(connection, name, path, *cancelled, [](quint64) {});
            // When the lower-case name does not exist, the upper-case suffix is tried. Either way
            // the local file keeps the lower-case suffix.
            if (error == IED_ERROR_OBJECT_DOES_NOT_EXIST) {
                name = base + suffix.toUpper();
                error = Fetch(connection, name, path, *cancelled, [](quint64) {});
            }
            // Stops at the first failure or cancellation, leaving cfgPath empty.
            if (error != IED_ERROR_OK || *cancelled) break;
            if (suffix == QStringLiteral(".cfg")) cfgPath = path;
        }
        deliver(self, [self, cancelled, error, what, cfgPath] {
            self->window_.endProgress(cancelled);
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(what, error);
            } else if (!cfgPath.isEmpty()) {
                self->window_.showStatus(Txt(TX_DONE).arg(what));
                emit self->recordFetched(cfgPath);
            }
            emit self->finished();
        });
    });
}

}  // namespace workbench
