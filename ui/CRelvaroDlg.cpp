/*
 * The main window of an IEC 61850 client. It connects through an IEC61850Mgr, lists logical
 * devices and nodes in the model tree, and lists a node's data objects and attributes in the data
 * tree. Children are loaded lazily from the manager as items expand, and a selected attribute's
 * value is read into the status line. Each tree item holds a raw pointer to a TreeItemData record
 * owned by m_modelItems or m_dataItems, so items must always be cleared before their records. The
 * record kinds are 0 for the root, 1 for a device, 2 for a node, 3 for a data object under the
 * data tree's top item and 4 for anything deeper. A record's reference is the prefix to which the
 * item's own name, cut before its "[FC]" tag, is appended. The Connect button's text doubles as
 * the connection state. Leaf items of the data tree offer copy and write, and an optional
 * workbench is opened from the model tree.
 */
#include "ui/CRelvaroDlg.h"

#include <cctype>
#include <climits>
#include <span>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWindow>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/CAboutDlg.h"
#include "iec61850/client/connection_handle.h"
#include "iec61850/common/functional_constraints.h"
#include "res/resource.h"
#include "ui/BusyCursor.h"
#include "ui/CWriteValueDlg.h"
#include "ui/DialogUnits.h"
#include "ui/TextTable.h"
#if RELVARO_WORKBENCH
#include "ui/workbench/WorkbenchTexts.h"
#include "ui/workbench/WorkbenchWindow.h"
#endif

#ifndef DEFAULT_SERVER_HOST
#error "DEFAULT_SERVER_HOST is set at build time"
#endif

// Kept at file scope, outside any namespace, where Q_INIT_RESOURCE has to be expanded. It
// registers the compiled resources so that the :/relvaro/ icon path resolves.
static void InitRelvaroResources() { Q_INIT_RESOURCE(relvaro); }

namespace {

// The record pointer is stored in column 0 under this role.
constexpr int kRecordRole = Qt::UserRole;

// Texts from the manager (names, values) are in the locale's 8-bit encoding.
QString FromLocal8Bit(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToLocal8Bit(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The pointer is stored as an integer, and the item does not own the record. The record has to
// outlive the item.
void AttachRecord(QTreeWidgetItem* item, TreeItemData* record) {
    item->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
}

QTreeWidget* NewTree(QWidget* parent, const char* name) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSortingEnabled(false);
    tree->setUniformRowHeights(true);
    tree->setAnimated(false);
    // A horizontal scroll bar when item texts are wider than the tree.
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setFrameShape(QFrame::StyledPanel);
    return tree;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Construction, template, initialisation

CRelvaroDlg::CRelvaroDlg(QWidget* parent) : QDialog(parent) {
    InitRelvaroResources();
    m_hIcon = QIcon(QStringLiteral(":/relvaro/relvaro.png"));
    // The order matters. The controls get their object names here, DoDataExchange then finds them
    // by those names, and OnInitDialog wires up the pointers that have been found.
    CreateTemplateControls();
    DoDataExchange();
    OnInitDialog();
}

CRelvaroDlg::~CRelvaroDlg() {
    // The write dialog goes first, then the tree items (disconnected, so that no handler runs
    // while the window is half destroyed), then their records, then the connection.
    m_pWriteDlg.reset();
    // The workbench is built on the manager's connection, so it goes before m_pMgr is reset.
    CloseWorkbench();
    m_modelTree->disconnect(this);
    m_dataTree->disconnect(this);
    m_modelTree->clear();
    m_dataTree->clear();
    m_modelItems.clear();
    m_dataItems.clear();
    m_pMgr.reset();
}

void CRelvaroDlg::CreateTemplateControls() {
    // IDD_MAIN_DIALOG: 722 x 331 dialog units, 9-point dialog font, resizable, minimise and
    // maximise boxes, a taskbar button of its own.
    setObjectName(QStringLiteral("IDD_MAIN_DIALOG"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Relvaro"));
    // The font is set before DialogUnits is built below, so the dialog units scale with the
    // 9-point font.
    setFont(DialogFont(font(), 9));
    setSizeGripEnabled(false);

    const DialogUnits du(font());

    // Template order is the tab order.
    QTreeWidget* dataTree = NewTree(this, "IDC_DATA_TREE");
    dataTree->setGeometry(du.rect(242, 22, 479, 292));
    dataTree->setContextMenuPolicy(Qt::CustomContextMenu);

    QTreeWidget* modelTree = NewTree(this, "IDC_MODEL_TREE");
    modelTree->setGeometry(du.rect(2, 22, 238, 292));

    m_remoteServerLabel = new QLabel(QString::fromUtf8("远程服务器:"), this);
    m_remoteServerLabel->setObjectName(QStringLiteral("IDC_STATIC"));
    m_remoteServerLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_remoteServerLabel->setGeometry(du.rect(183, 8, 54, 8));

    m_serverAddr = new QLineEdit(this);
    m_serverAddr->setObjectName(QStringLiteral("IDC_SERVER_ADDR"));
    m_serverAddr->setGeometry(du.rect(237, 6, 228, 12));

    m_connect = new QPushButton(QString::fromUtf8("连接"), this);
    m_connect->setObjectName(QStringLiteral("IDC_CONNECT"));
    m_connect->setGeometry(du.rect(472, 5, 32, 13));
    // As the default button, Enter in the address field clicks Connect.
    m_connect->setDefault(true);

    auto* status = new QLabel(this);
    status->setObjectName(QStringLiteral("IDC_STATUS"));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setLineWidth(1);
    status->setGeometry(du.rect(2, 317, 711, 13));

    m_language = new QPushButton(QString::fromUtf8("中文"), this);
    m_language->setObjectName(QStringLiteral("IDC_LANGUAGE"));
    m_language->setGeometry(du.rect(689, 5, 32, 13));
    // Without this, the language button could take the default role when it has focus and catch
    // Enter.
    m_language->setAutoDefault(false);

    setTabOrder(dataTree, modelTree);
    setTabOrder(modelTree, m_serverAddr);
    setTabOrder(m_serverAddr, m_connect);
    setTabOrder(m_connect, m_language);

    // Kept so that resizeEvent can recognise the first showing at this size.
    m_templateSize = du.size(722, 331);
    resize(m_templateSize);
}

void CRelvaroDlg::DoDataExchange() {
    // The lookups use the names given in CreateTemplateControls and give null if a name differs,
    // which OnSize guards against.
    m_modelTree = findChild<QTreeWidget*>(QStringLiteral("IDC_MODEL_TREE"), Qt::FindDirectChildrenOnly);
    m_dataTree = findChild<QTreeWidget*>(QStringLiteral("IDC_DATA_TREE"), Qt::FindDirectChildrenOnly);
    m_status = findChild<QLabel*>(QStringLiteral("IDC_STATUS"), Qt::FindDirectChildrenOnly);
}

bool CRelvaroDlg::OnInitDialog() {
    connect(m_connect, &QPushButton::clicked, this, &CRelvaroDlg::OnBnClickedConnect);
    connect(m_language, &QPushButton::clicked, this, &CRelvaroDlg::OnBnClickedLanguage);
    connect(m_modelTree, &QTreeWidget::itemExpanded, this, &CRelvaroDlg::OnTvnItemexpandingModelTree);
    connect(m_modelTree, &QTreeWidget::itemDoubleClicked, this, &CRelvaroDlg::OnNMDblclkModelTree);
    // A right click on the trees' empty space changes no selection (the views' own handling
    // would clear it).
    m_dataTree->viewport()->installEventFilter(this);
    m_modelTree->viewport()->installEventFilter(this);
    // The model tree has no menu of its own; the workbench's tools are offered there.
    m_modelTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_modelTree, &QTreeWidget::customContextMenuRequested, this, &CRelvaroDlg::OnModelTreeContextMenu);
    connect(m_dataTree, &QTreeWidget::itemExpanded, this, &CRelvaroDlg::OnTvnItemexpandingDataTree);
    connect(m_dataTree, &QTreeWidget::currentItemChanged, this, &CRelvaroDlg::OnTvnSelchangedDataTree);
    connect(m_dataTree, &QTreeWidget::customContextMenuRequested, this, &CRelvaroDlg::OnNMRClickDataTree);

#ifdef Q_OS_WIN
    // The about item in the system menu.
    if (HMENU sysMenu = ::GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const QString about = QString::fromUtf8("关于 Relvaro(&A)...");
        ::AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, reinterpret_cast<LPCWSTR>(about.utf16()));
    }
#endif

    setWindowIcon(m_hIcon);
    setWindowTitle(BuildWindowTitle());
    // 102 is the standard MMS (ISO transport) port, and SplitServerAddress also falls back to it.
    m_serverAddr->setText(QString::fromUtf8(DEFAULT_SERVER_HOST ":102"));

    // The trees fill the client area; the status line and the language button keep their
    // template places until the first resize.
    const int width = m_templateSize.width();
    const int height = m_templateSize.height();
    const QRect model = m_modelTree->geometry();
    // Each tree keeps its top edge and ends 40 pixels above the window's bottom, leaving room for
    // the status line. OnSize repeats the same rule on every resize.
    m_modelTree->setGeometry(model.x(), model.y(), model.width(), height - model.y() - 40);
    const QRect data = m_dataTree->geometry();
    // The data tree starts 2 pixels right of the model tree's width and takes the rest of the
    // width.
    m_dataTree->setGeometry(model.width() + 2, data.y(), width - model.width() - 2, height - data.y() - 40);
    return true;
}

// ------------------------------------------------------------------------------------------
// Layout

void CRelvaroDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The window's first appearance at its template size is no resize of the user's.
    if (!m_resized && event->size() == m_templateSize) return;
    m_resized = true;
    OnSize(0, event->size().width(), event->size().height());
}

void CRelvaroDlg::OnSize(unsigned int /*nType*/, int cx, int cy) {
    // The trees are null only if DoDataExchange failed to find them, so layout is skipped.
    if (!m_modelTree || !m_dataTree) return;

    const int width = cx;
    const int height = cy;

    const QRect model = m_modelTree->geometry();
    m_modelTree->setGeometry(model.x(), model.y(), model.width(), height - model.y() - 40);

    const QRect data = m_dataTree->geometry();
    m_dataTree->setGeometry(model.width() + 2, data.y(), width - model.width() - 2, height - data.y() - 40);

    if (m_status) {
        const QRect status = m_status->geometry();
        // The status line sits 30 pixels above the bottom and spans the width less 10, keeping its
        // own height.
        m_status->setGeometry(status.x(), height - 30, width - 10, status.height());
    }

    if (m_language) {
        const QRect language = m_language->geometry();
        // The language button stays flush with the right edge at its own size and height.
        m_language->setGeometry(width - language.width(), language.y(), language.width(), language.height());
    }
}

// ------------------------------------------------------------------------------------------
// About box

std::unique_ptr<QMenu> CRelvaroDlg::LoadAboutMenu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* about = menu->addAction(QString::fromUtf8("关于 Relvaro(&A)..."));
    about->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
    // The id in the action data names the command. The caller here only checks whether any action
    // was chosen.
    about->setData(IDM_ABOUTBOX);
    return menu;
}

void CRelvaroDlg::contextMenuEvent(QContextMenuEvent* event) {
#ifdef Q_OS_WIN
    // Windows has the about item in the system menu.
    QDialog::contextMenuEvent(event);
#else
    // Without a system menu the about item lives in the context menu of the free area.
    if (childAt(event->pos()) != nullptr) {
        event->ignore();
        return;
    }
    std::unique_ptr<QMenu> menu = LoadAboutMenu();
    QAction* chosen = menu->exec(event->globalPos());
    // The menu is destroyed before the modal about box opens.
    menu.reset();
    if (chosen) OnSysCommand(IDM_ABOUTBOX, 0);
    event->accept();
#endif
}

bool CRelvaroDlg::eventFilter(QObject* watched, QEvent* event) {
    // Double clicks count as presses too, so a right double click on empty space cannot clear the
    // selection either.
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (press && (watched == m_dataTree->viewport() || watched == m_modelTree->viewport())) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* tree = watched == m_dataTree->viewport() ? m_dataTree : m_modelTree;
        // Right presses on an item still reach the view. The context menu request comes as a
        // separate event, so both trees' menu handlers still run and return when no item is under
        // the point.
        if (mouse->button() == Qt::RightButton && !tree->itemAt(mouse->position().toPoint())) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CRelvaroDlg::OnSysCommand(unsigned int nID, long /*lParam*/) {
    // The low four bits of a system command id are masked off, since Windows uses them inside
    // WM_SYSCOMMAND. The context menu path passes IDM_ABOUTBOX directly.
    if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        // Qt's own placement of a modal dialog leaves its title bar out: a frame's height too high.
        CentreOverWindow(dlgAbout);
        RecentreOnceFramed(dlgAbout);
        dlgAbout.exec();
    }
}

#ifdef Q_OS_WIN
bool CRelvaroDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        // Only the about command is taken here. Every other system command goes on to QDialog.
        if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == IDM_ABOUTBOX) {
            OnSysCommand(static_cast<unsigned int>(msg->wParam), static_cast<long>(msg->lParam));
            *result = 0;
            // Returning true with a result of 0 marks the message as handled, so default
            // processing does not run.
            return true;
        }
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif

// ------------------------------------------------------------------------------------------
// Connect / Stop, language

void CRelvaroDlg::SplitServerAddress(const std::string& address, std::string& host, int& port) {
    // The address is split at the first colon. Without a colon the whole text is the host and the
    // port is 102.
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos) {
        host = address;
        port = 102;
        return;
    }
    host = address.substr(0, colon);

    // Decimal number: leading white space, an optional sign, digits; 0 without digits.
    std::size_t i = colon + 1;
    while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i]))) ++i;
    bool negative = false;
    if (i < address.size() && (address[i] == '+' || address[i] == '-')) {
        negative = address[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < address.size() && address[i] >= '0' && address[i] <= '9') {
        value = value * 10 + (address[i] - '0');
        // Capping at INT_MAX + 1 while digits accumulate keeps long digit runs from overflowing
        // long long. It still lets "-2147483648" come out as INT_MIN exactly.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
        ++i;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    port = static_cast<int>(value);
}

void CRelvaroDlg::OnBnClickedConnect() {
    m_status->setText(QString());
    // On screen now: the connection attempt below blocks the event loop for up to its time-out.
    m_status->repaint();

    // The text is compared with the stop label in the current language, which is why the language
    // button is disabled while connected.
    if (m_connect->text() == Txt(TXT_STOP)) {
        // Stopping closes the workbench first, since it uses the manager's connection, then the
        // manager, then the trees.
        CloseWorkbench();
        m_pMgr.reset();
        ClearTrees();
        m_connect->setText(Txt(TXT_CONNECT));
        m_serverAddr->setEnabled(true);
        m_language->setEnabled(true);
        return;
    }

    const std::string address = ToLocal8Bit(m_serverAddr->text());
    // An empty address does nothing beyond clearing the status line.
    if (address.empty()) return;

    std::string host;
    int port = 102;
    SplitServerAddress(address, host, port);

    CloseWorkbench();
    // The old manager and its connection are released before the new one is made.
    m_pMgr.reset();
    m_pMgr = std::make_unique<IEC61850Mgr>(host.c_str(), port);

    {
        BusyCursor busy;
        m_pMgr->m_connection = IedConnection_create();
        // The connect call blocks, and its result is reported through m_pMgr->m_error.
        IedConnection_connect(m_pMgr->m_connection, &m_pMgr->m_error, m_pMgr->m_host.c_str(), m_pMgr->m_port);
    }
    if (m_pMgr->m_error != IED_ERROR_OK) {
        // The manager stays in place with its error. The button still reads Connect, so the next
        // click starts again.
        m_status->setText(Txt(TXT_CONNECT_FAILED));
        return;
    }

    ClearTrees();

    std::vector<std::string> names;
    bool listed = false;
    {
        BusyCursor busy;
        listed = m_pMgr->GetLogicalDeviceList(names);
    }
    // If the device list cannot be read, the trees stay empty and the window remains in its
    // unconnected state.
    if (!listed) return;

    FillModelTree(std::move(names));

    // Only after a full listing does the window switch to its connected state, locking the address
    // and the language.
    m_connect->setText(Txt(TXT_STOP));
    m_serverAddr->setEnabled(false);
    m_language->setEnabled(false);
}

void CRelvaroDlg::OnBnClickedLanguage() {
    const int oldIndex = g_langIndex;
    // This flips between 0 and 1: from 1 the result is 0, and from 0 it is -(-1), which is 1.
    g_langIndex = oldIndex - 1 < 0 ? -(oldIndex - 1) : oldIndex - 1;
    const int newIndex = g_langIndex;

    m_remoteServerLabel->setText(Txt(TXT_REMOTE_SERVER, newIndex));
    // The old index is needed here, because the button still shows its text in the previous
    // language.
    if (m_connect->text() == Txt(TXT_STOP, oldIndex))
        m_connect->setText(Txt(TXT_STOP, newIndex));
    else
        m_connect->setText(Txt(TXT_CONNECT, newIndex));
    m_language->setText(Txt(TXT_LANGUAGE, newIndex));
    setWindowTitle(BuildWindowTitle());
}

// ------------------------------------------------------------------------------------------
// Records

TreeItemData* CRelvaroDlg::ItemData(const QTreeWidgetItem* item) {
    if (!item) return nullptr;
    // An item without record data yields 0 and therefore null.
    return reinterpret_cast<TreeItemData*>(item->data(0, kRecordRole).value<quintptr>());
}

TreeItemData* CRelvaroDlg::NewModelRecord(int kind) {
    // Records are held through unique_ptr, so their addresses stay stable as the vector grows and
    // reallocates.
    auto record = std::make_unique<TreeItemData>();
    record->kind = kind;
    m_modelItems.push_back(std::move(record));
    return m_modelItems.back().get();
}

TreeItemData* CRelvaroDlg::NewDataRecord(int kind, std::string reference) {
    auto record = std::make_unique<TreeItemData>();
    record->kind = kind;
    record->reference = std::move(reference);
    m_dataItems.push_back(std::move(record));
    return m_dataItems.back().get();
}

void CRelvaroDlg::ClearTrees() {
    // The items go before their records, so no item ever points at a freed record.
    m_modelTree->clear();
    m_dataTree->clear();
    m_modelItems.clear();
    m_dataItems.clear();
}

// ------------------------------------------------------------------------------------------
// Model tree

void CRelvaroDlg::FillModelTree(std::vector<std::string> names) {
    // The root has kind 0 and the devices kind 1. Devices start without children, and their nodes
    // are loaded when the root expands.
    auto* root = new QTreeWidgetItem(m_modelTree, QStringList(QStringLiteral("LogicalDevices")));
    AttachRecord(root, NewModelRecord(0));

    for (const std::string& name : names) {
        TreeItemData* record = NewModelRecord(1);
        auto* device = new QTreeWidgetItem(root, QStringList(FromLocal8Bit(name)));
        AttachRecord(device, record);
    }
}

// Loading runs one level ahead. Expanding an item loads its children's children, so the children
// show expand arrows before the user opens them.
void CRelvaroDlg::OnTvnItemexpandingModelTree(QTreeWidgetItem* item) {
    if (!item) return;
    for (int i = 0; i < item->childCount(); ++i) LoadDeviceNodes(item->child(i));
}

void CRelvaroDlg::LoadDeviceNodes(QTreeWidgetItem* item) {
    TreeItemData* record = ItemData(item);
    // The loaded flag keeps a second expansion from adding the same children again.
    if (!record || !m_pMgr || record->loaded) return;

    const std::string deviceName = ToLocal8Bit(item->text(0));
    // Only devices (kind 1) load nodes.
    if (record->kind != 1) return;

    NameMap map;
    bool found = false;
    {
        BusyCursor busy;
        found = m_pMgr->GetLogicalDeviceDirectory(deviceName, map);
    }
    if (!found) return;

    // Every name of every entry in the map becomes a node (kind 2) under the device, in map order.
    for (const auto& entry : map) {
        for (const std::string& name : entry.second) {
            TreeItemData* node = NewModelRecord(2);
            auto* child = new QTreeWidgetItem(item, QStringList(FromLocal8Bit(name)));
            AttachRecord(child, node);
        }
    }
    record->loaded = true;
}

// ------------------------------------------------------------------------------------------
// Data tree

void CRelvaroDlg::SplitItemText(const QString& text, std::string& namePart, std::string& tagPart) {
    // The last "[" splits the text, and the tag keeps its brackets. "stVal[ST]" gives "stVal" and
    // "[ST]". Text without a bracket gives the whole name and an empty tag.
    const qsizetype bracket = text.lastIndexOf(QLatin1Char('['));
    if (bracket < 0) {
        namePart = ToLocal8Bit(text);
        tagPart.clear();
        return;
    }
    namePart = ToLocal8Bit(text.left(bracket));
    tagPart = ToLocal8Bit(text.mid(bracket));
}

// A record reference of "LD0/MMXU1" with the name "TotW" gives "LD0/MMXU1.TotW".
std::string CRelvaroDlg::FullReference(const TreeItemData& record, const std::string& namePart) {
    // Composed at whatever length it takes; the manager and the library refuse references
    // beyond their own limits.
    std::string reference;
    reference.reserve(record.reference.size() + 1 + namePart.size());
    reference += record.reference;
    reference += '.';
    reference += namePart;
    return reference;
}

FunctionalConstraint CRelvaroDlg::FcFromTag(const std::string& tag) {
    // The window's table has no row for RP: "[RP]" is no constraint here.
    const auto fc = relvaro::common::fcFromTag(tag);
    // "[MX]" maps through fcFromTag to MX. An unknown tag or "[RP]" gives IEC61850_FC_NONE.
    return fc && *fc != IEC61850_FC_RP ? *fc : IEC61850_FC_NONE;
}

void CRelvaroDlg::OnNMDblclkModelTree(QTreeWidgetItem* item, int /*column*/) {
    TreeItemData* clicked = ItemData(item);
    // Only logical nodes (kind 2) fill the data tree.
    if (!clicked || clicked->kind != 2) return;

    // The data tree and its records are replaced, items first.
    m_dataTree->clear();
    m_dataItems.clear();

    const QString nodeText = item->text(0);
    const QString deviceText = item->parent() ? item->parent()->text(0) : QString();
    const std::string nodeName = ToLocal8Bit(nodeText);
    const std::string deviceName = ToLocal8Bit(deviceText);

    auto* top = new QTreeWidgetItem(m_dataTree, QStringList(nodeText));
    // The top item's reference is device/node, for example "LD0/MMXU1". Its children use it as
    // their prefix.
    TreeItemData* topRecord = NewDataRecord(1, deviceName + "/" + nodeName);
    AttachRecord(top, topRecord);

    // Without a manager, only the top item is shown.
    if (!m_pMgr) return;

    NameMap map;
    bool found = false;
    {
        BusyCursor busy;
        found = m_pMgr->GetLogicalNodeDirectory(deviceName, nodeName, map);
    }
    if (!found) return;

    for (const auto& entry : map) {
        for (const std::string& name : entry.second) {
            // Data objects directly under the node get kind 3 and the node's reference.
            TreeItemData* record = NewDataRecord(3, topRecord->reference);
            auto* child = new QTreeWidgetItem(top, QStringList(FromLocal8Bit(name)));
            AttachRecord(child, record);
        }
    }
    topRecord->loaded = true;
}

void CRelvaroDlg::OnTvnItemexpandingDataTree(QTreeWidgetItem* item) {
    if (!item) return;
    for (int i = 0; i < item->childCount(); ++i) LoadDataChildren(item->child(i));
}

void CRelvaroDlg::LoadDataChildren(QTreeWidgetItem* item) {
    TreeItemData* record = ItemData(item);
    if (!record || !m_pMgr || record->loaded) return;

    std::string namePart;
    std::string tagPart;
    SplitItemText(item->text(0), namePart, tagPart);
    // Only kinds 3 and 4 load children. The top item (kind 1) was filled when the node was
    // double-clicked.
    if (record->kind != 3 && record->kind != 4) return;

    NameMap map;
    bool found = false;
    {
        BusyCursor busy;
        // The manager is asked with the prefix reference and the bare name, without its tag.
        found = m_pMgr->GetDataDirectory(record->reference, namePart, map);
    }
    if (found) {
        // Children take this item's full reference as their prefix. Under "LD0/MMXU1.TotW" they
        // compose to "LD0/MMXU1.TotW.<name>".
        const std::string childReference = FullReference(*record, namePart);
        for (const auto& entry : map) {
            for (const std::string& name : entry.second) {
                TreeItemData* childRecord = NewDataRecord(4, childReference);
                auto* child = new QTreeWidgetItem(item, QStringList(FromLocal8Bit(name)));
                AttachRecord(child, childRecord);
            }
        }
    }
    // The flag is set even when the lookup fails, so a failing item is not asked again on every
    // expansion.
    record->loaded = true;
}

void CRelvaroDlg::OnTvnSelchangedDataTree(QTreeWidgetItem* current, QTreeWidgetItem* /*previous*/) {
    const TreeItemData* record = ItemData(current);
    if (!record) return;

    std::string namePart;
    std::string tagPart;
    SplitItemText(current->text(0), namePart, tagPart);
    const std::string reference = FullReference(*record, namePart);
    // Only items that carry an "[FC]" tag are read.
    if (tagPart.empty()) return;

    ShowAttributeValue(reference, FcFromTag(tagPart));
}

void CRelvaroDlg::ShowAttributeValue(std::string reference, FunctionalConstraint fc) {
    // Without a connection, the status line is just cleared.
    if (!m_pMgr) {
        m_status->setText(QString());
        return;
    }
    std::string value;
    {
        BusyCursor busy;
        // The result is not checked. The status line shows the reference and whatever ReadValue
        // left in value, which is empty if it wrote nothing.
        m_pMgr->ReadValue(reference, fc, &value);
    }
    // The read blocks, so the status update waits until it returns.
    m_status->setText(FromLocal8Bit(reference + ": " + value));
}

// ------------------------------------------------------------------------------------------
// Context menu of the data tree, copy and write

std::unique_ptr<QMenu> CRelvaroDlg::LoadPopupMenu(int resourceId) {
    struct Command {
        const char* name;
        int id;
        const char* text;
    };
    static const Command zh[] = {{"ID_WRITE_VALUE_ZH", ID_WRITE_VALUE_ZH, "写值"},
                                 {"ID_COPY_NAME_ZH", ID_COPY_NAME_ZH, "复制点名"}};
    static const Command en[] = {{"ID_WRITE_VALUE_EN", ID_WRITE_VALUE_EN, "write value"},
                                 {"ID_COPY_NAME_EN", ID_COPY_NAME_EN, "copy name"}};

    auto menu = std::make_unique<QMenu>(QStringLiteral("pop"), this);
    // The object name follows the resource id so that each language's menu can be told apart.
    menu->setObjectName(resourceId == IDR_POPUP_ZH ? QStringLiteral("IDR_POPUP_ZH") : QStringLiteral("IDR_POPUP_EN"));
    for (const Command& command : resourceId == IDR_POPUP_ZH ? zh : en) {
        QAction* action = menu->addAction(QString::fromUtf8(command.text));
        action->setObjectName(QString::fromLatin1(command.name));
        // The command id is carried in the action data and read back after exec.
        action->setData(command.id);
    }
    return menu;
}

void CRelvaroDlg::OnNMRClickDataTree(const QPoint& pos) {
    QTreeWidgetItem* item = m_dataTree->itemAt(pos);
    if (!item) return;

    // Making the item current also fires the selection handler, which reads its value into the
    // status line.
    m_dataTree->setCurrentItem(item);
    // Only items that have no children at this moment get the menu.
    if (item->childCount() > 0) return;

    // Index 0 selects the Chinese menu, and any other index the English one.
    std::unique_ptr<QMenu> menu = LoadPopupMenu(g_langIndex == 0 ? IDR_POPUP_ZH : IDR_POPUP_EN);
    // The click point is kept in global coordinates so that the copy and write handlers can find
    // the item again.
    m_menuPoint = m_dataTree->viewport()->mapToGlobal(pos);

    // The menu is centred horizontally on the click point.
    const QPoint at(m_menuPoint.x() - menu->sizeHint().width() / 2, m_menuPoint.y());
    QAction* chosen = menu->exec(at);
    const int command = chosen ? chosen->data().toInt() : 0;
    // The menu is destroyed before the chosen command runs, so the write dialog does not open
    // above a live menu.
    menu.reset();

    switch (command) {
        case ID_WRITE_VALUE_ZH:
        case ID_WRITE_VALUE_EN: OnWriteValue(); break;
        case ID_COPY_NAME_ZH:
        case ID_COPY_NAME_EN: OnCopyName(); break;
        default: break;
    }
}

QTreeWidgetItem* CRelvaroDlg::DataItemAtMenuPoint() const {
    QTreeWidgetItem* item = m_dataTree->itemAt(m_dataTree->viewport()->mapFromGlobal(m_menuPoint));
    // The item found at the stored point counts only if it carries a record.
    return ItemData(item) ? item : nullptr;
}

void CRelvaroDlg::OnCopyName() {
    QTreeWidgetItem* item = DataItemAtMenuPoint();
    if (!item) return;

    std::string namePart;
    std::string tagPart;
    SplitItemText(item->text(0), namePart, tagPart);
    // The copied text keeps the tag, for example "LD0/MMXU1.TotW.mag.f[MX]".
    const std::string text = FullReference(*ItemData(item), namePart) + tagPart;

    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(FromLocal8Bit(text));
}

void CRelvaroDlg::OnWriteValue() {
    QTreeWidgetItem* item = DataItemAtMenuPoint();
    if (!item) return;

    std::string namePart;
    std::string tagPart;
    SplitItemText(item->text(0), namePart, tagPart);
    std::string reference = FullReference(*ItemData(item), namePart);
    // Items without a tag are not offered for writing.
    if (tagPart.empty()) return;

    // Only one write dialog exists at a time. It is owned here and destroyed first in the
    // destructor, so its callback, which captures this, never outlives the window.
    m_pWriteDlg.reset();
    m_pWriteDlg = std::make_unique<CWriteValueDlg>(
        this, std::move(reference), std::move(tagPart), [this](std::string ref, std::string tag, std::string value) {
            WriteValueCallback(std::move(ref), std::move(tag), std::move(value));
        });
    m_pWriteDlg->Create();
    // The dialog is centred using the main window's frame as a guess, then placed again once it is
    // framed.
    CentreOverWindow(*m_pWriteDlg);
    m_pWriteDlg->show();
    RecentreOnceFramed(*m_pWriteDlg);
}

void CRelvaroDlg::CentreOverWindow(QWidget& dialog) const {
    // Both as outer rectangles on the screen. The main window's frame is asked of the window
    // system: the widget's own copy can date from before the window manager framed it. The
    // dialog's frame is its own once the window manager has framed it; before it shows, it is
    // taken to be the main window's (RecentreOnceFramed corrects that).
    const QWindow* window = windowHandle();
    // Before a native window exists, the widget's own geometries are used instead.
    const QRect main = window ? window->frameGeometry() : frameGeometry();
    const QRect inner = window ? window->geometry() : geometry();
    QSize frame(main.width() - inner.width(), main.height() - inner.height());
    // Frame margins are null until the window manager has framed the dialog, so only then does its
    // own frame replace the guess.
    if (const QWindow* own = dialog.windowHandle(); own && dialog.isVisible() && !own->frameMargins().isNull()) {
        const QMargins margins = own->frameMargins();
        frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    const QSize outer = dialog.size() + frame;
    // move() places the outer frame. A 1000x600 main window at (100, 50) and a 400x300 dialog give
    // (400, 200).
    dialog.move(main.left() + (main.width() - outer.width()) / 2, main.top() + (main.height() - outer.height()) / 2);
}

void CRelvaroDlg::RecentreOnceFramed(QWidget& dialog) {
    // A window manager frames a new window a moment after it shows, with a frame that may differ
    // from the main window's; once it has, the dialog is placed again with its own frame.
    auto* timer = new QTimer(&dialog);
    // The timer is a child of the dialog, so it goes with the dialog. It checks every 10 ms.
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, &dialog, [this, &dialog, timer, attempts = 0]() mutable {
        const QWindow* own = dialog.windowHandle();
        if (own && !own->frameMargins().isNull()) {
            CentreOverWindow(dialog);
        } else if (++attempts < 50) {
            return;
        }
        // The timer is stopped and deleted after the first framed placement or the last attempt,
        // whichever comes first.
        timer->deleteLater();
        timer->stop();
    });
    timer->start();
}

void CRelvaroDlg::WriteValueCallback(std::string reference, std::string tag, std::string value) {
    // The tag is turned into a constraint the same way as for reading, so "[RP]" writes with no
    // constraint.
    const FunctionalConstraint fc = FcFromTag(tag);
    if (!m_pMgr) return;
    BusyCursor busy;
    // The write blocks under the busy cursor, and its result is not checked here.
    m_pMgr->WriteValue(reference, fc, value);
}

// ------------------------------------------------------------------------------------------
// The workbench: a right click on the model tree

#if RELVARO_WORKBENCH

std::unique_ptr<QMenu> CRelvaroDlg::LoadModelMenu(int kind) {
    struct Command {
        const char* name;
        const TextPair* text;
    };
    // Devices offer data sets, reports, files and the server. Nodes offer values, reports and
    // controls.
    static const Command device[] = {{"ID_WORKBENCH_DATA_SETS", &workbench::TX_MENU_DATA_SETS},
                                     {"ID_WORKBENCH_REPORTS", &workbench::TX_MENU_REPORTS},
                                     {"ID_WORKBENCH_FILES", &workbench::TX_MENU_FILES},
                                     {"ID_WORKBENCH_SERVER", &workbench::TX_MENU_SERVER}};
    static const Command node[] = {{"ID_WORKBENCH_VALUES", &workbench::TX_MENU_VALUES},
                                   {"ID_WORKBENCH_REPORTS", &workbench::TX_MENU_REPORTS},
                                   {"ID_WORKBENCH_CONTROLS", &workbench::TX_MENU_CONTROLS}};
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("IDR_MODEL_POPUP"));
    for (const Command& command : kind == 1 ? std::span<const Command>(device) : std::span<const Command>(node)) {
        QAction* action = menu->addAction(Txt(*command.text));
        // Commands are identified by object name rather than by data, which is what
        // OnModelTreeContextMenu compares.
        action->setObjectName(QString::fromLatin1(command.name));
    }
    return menu;
}

void CRelvaroDlg::OnModelTreeContextMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_modelTree->itemAt(pos);
    const TreeItemData* record = ItemData(item);
    // The menu appears only for devices and nodes, and only while the connection has no error.
    if (!record || (record->kind != 1 && record->kind != 2) || !m_pMgr || m_pMgr->m_error != IED_ERROR_OK) return;
    // The button's text must show the connected state as well.
    if (m_connect->text() != Txt(TXT_STOP)) return;

    const QString device = record->kind == 1 ? item->text(0) : item->parent()->text(0);
    // The reference passed on is "LD0" for a device and "LD0/MMXU1" for a node.
    const QString reference = record->kind == 1 ? device : device + QLatin1Char('/') + item->text(0);
    std::unique_ptr<QMenu> menu = LoadModelMenu(record->kind);
    QAction* chosen = menu->exec(m_modelTree->viewport()->mapToGlobal(pos));
    const QString command = chosen ? chosen->objectName() : QString();
    menu.reset();
    // exec runs its own event loop, so the connection is checked again after the menu closes.
    if (command.isEmpty() || !m_pMgr) return;

    workbench::WorkbenchWindow& tools = Workbench();
    if (command == QLatin1String("ID_WORKBENCH_VALUES")) tools.openValues(reference);
    if (command == QLatin1String("ID_WORKBENCH_DATA_SETS")) tools.openDataSets(reference);
    if (command == QLatin1String("ID_WORKBENCH_REPORTS")) tools.openReports(reference);
    if (command == QLatin1String("ID_WORKBENCH_CONTROLS")) tools.openControls(reference);
    if (command == QLatin1String("ID_WORKBENCH_FILES")) tools.openFiles();
    if (command == QLatin1String("ID_WORKBENCH_SERVER")) tools.openServer(reference);
    // The workbench is shown, raised and activated, so it comes to the front even when it was
    // already open.
    tools.show();
    tools.raise();
    tools.activateWindow();
}

workbench::WorkbenchWindow& CRelvaroDlg::Workbench() {
    if (!m_workbench) {
        // The workbench is built on first use from the current connection and the address text.
        // CloseWorkbench drops it whenever the connection goes, so the next use builds it against
        // the new connection.
        m_workbench = std::make_unique<workbench::WorkbenchWindow>(
            *relvaro::client::clientConnection(m_pMgr->m_connection), m_serverAddr->text(), this);
    }
    return *workbenchWindow();
}

workbench::WorkbenchWindow* CRelvaroDlg::workbenchWindow() const {
    return static_cast<workbench::WorkbenchWindow*>(m_workbench.get());
}

#else  // a build without the workbench (its plots need Qt Charts): the model tree has no menu

// Without the workbench, the menu is empty and a right click on the model tree does nothing.
std::unique_ptr<QMenu> CRelvaroDlg::LoadModelMenu(int) { return std::make_unique<QMenu>(this); }
void CRelvaroDlg::OnModelTreeContextMenu(const QPoint&) {}
workbench::WorkbenchWindow* CRelvaroDlg::workbenchWindow() const { return nullptr; }

#endif

// Called before every manager reset, because the workbench holds the manager's connection.
void CRelvaroDlg::CloseWorkbench() { m_workbench.reset(); }
