/*
 * Defines the workbench's two-language texts, each a pair with the Chinese wording first and the
 * English second, and three helpers that turn client error codes, MMS data access errors and
 * quality bits into words. Txt() picks one side of a pair, so the helpers' results follow the
 * current language, except the fallback for an unnamed data access error, which is English only.
 * The %n placeholders are filled by number with QString::arg, so a translation may order them
 * differently from its partner.
 */
#include "ui/workbench/WorkbenchTexts.h"

#include <QStringList>

#include "iec61850/common/control_vocabulary.h"

namespace workbench {

const TextPair TX_MENU_VALUES = {"数值…", "Values…"};
const TextPair TX_MENU_DATA_SETS = {"数据集…", "Data sets…"};
const TextPair TX_MENU_REPORTS = {"报告…", "Reports…"};
const TextPair TX_MENU_CONTROLS = {"控制…", "Controls…"};
const TextPair TX_MENU_FILES = {"文件…", "Files…"};

// WorkbenchWindow keeps the address of each tab title and renders it again on retranslate, so
// these objects must live as long as the program, which namespace-scope constants do.
const TextPair TX_WORKBENCH = {"工作台", "Workbench"};
const TextPair TX_TAB_VALUES = {"数值", "Values"};
const TextPair TX_TAB_TREND = {"趋势", "Trend"};
const TextPair TX_TAB_DATA_SETS = {"数据集", "Data sets"};
const TextPair TX_TAB_REPORTS = {"报告", "Reports"};
const TextPair TX_TAB_CONTROLS = {"控制", "Controls"};
const TextPair TX_TAB_FILES = {"文件", "Files"};

const TextPair TX_REFRESH = {"刷新", "Refresh"};
const TextPair TX_AUTO_REFRESH = {"自动刷新", "Auto refresh"};
// Begins with a space so that, put after a number, it reads as a separate unit.
const TextPair TX_SECONDS = {" 秒", " s"};
const TextPair TX_CANCEL = {"取消", "Cancel"};
const TextPair TX_FILTER = {"过滤:", "Filter:"};
const TextPair TX_ALL = {"全部", "All"};
const TextPair TX_ADD_TO_TREND = {"加入趋势", "Add to trend"};
const TextPair TX_EXPORT_CSV = {"导出 CSV…", "Export CSV…"};
const TextPair TX_CLEAR = {"清除", "Clear"};
const TextPair TX_PAUSE = {"暂停", "Pause"};
// A file dialog filter in the "description (*.pattern)" form; the pattern part is the same in both
// languages, so which files match does not depend on the language.
const TextPair TX_CSV_FILES = {"CSV 文件 (*.csv)", "CSV files (*.csv)"};

const TextPair TX_COL_REFERENCE = {"引用", "Reference"};
const TextPair TX_COL_FC = {"功能约束", "FC"};
const TextPair TX_COL_TYPE = {"类型", "Type"};
const TextPair TX_COL_VALUE = {"值", "Value"};
const TextPair TX_COL_QUALITY = {"品质", "Quality"};
const TextPair TX_COL_TIME = {"时标", "Time stamp"};
const TextPair TX_COL_REASON = {"原因", "Reason"};
const TextPair TX_COL_RPTID = {"报告标识", "RptID"};
const TextPair TX_COL_SQNUM = {"顺序号", "SqNum"};
const TextPair TX_COL_ENTRYID = {"条目标识", "EntryID"};
const TextPair TX_COL_MEMBER = {"成员", "Member"};

// WorkbenchWindow::markLost shows this in red and retranslate shows it again; once the connection
// is lost, showStatus no longer replaces it.
const TextPair TX_CONNECTION_LOST = {"与服务器的连接已断开，请在主窗口重新连接",
                                     "The connection to the server is lost: connect again in the main window"};
// TX_WORKING to TX_CANCELLED take the name of an action in %1; the Chinese forms join it without a
// space, the English ones with a space or a colon. WorkbenchWindow::showFailure fills TX_FAILED's
// %2 with ErrorText's result.
const TextPair TX_WORKING = {"正在%1…", "%1…"};
const TextPair TX_FAILED = {"%1失败：%2", "%1 failed: %2"};
const TextPair TX_DONE = {"%1完成", "%1: done"};
const TextPair TX_CANCELLED = {"%1已取消", "%1: cancelled"};
const TextPair TX_NOT_WRITABLE = {"%1：此类型不能从文本写入", "%1: this type cannot be written from text"};
const TextPair TX_WRITTEN = {"已写入 %1 = %2", "Written %1 = %2"};

const TextPair TX_READING_NODE = {"读取 %1", "Reading %1"};
// %2 is a count of rows; the wording does not change for a single attribute.
const TextPair TX_NODE_READ = {"%1：%2 个属性", "%1: %2 attributes"};
const TextPair TX_WRITE_TITLE = {"写值", "Write value"};
const TextPair TX_NEW_VALUE_OF = {"%1 的新值:", "New value of %1:"};

const TextPair TX_SAMPLE_EVERY = {"采样周期:", "Sample every:"};
const TextPair TX_RESET_ZOOM = {"复位缩放", "Reset zoom"};
const TextPair TX_REMOVE_SERIES = {"移除曲线", "Remove series"};
const TextPair TX_TREND_HINT = {"滚轮缩放，拖动平移", "Wheel zooms, dragging pans"};

const TextPair TX_READ_VALUES = {"读取数值", "Read values"};
const TextPair TX_NEW_DATA_SET = {"新建数据集…", "New data set…"};
const TextPair TX_DELETE = {"删除", "Delete"};
const TextPair TX_DELETE_DATA_SET = {"删除数据集 %1？", "Delete data set %1?"};
const TextPair TX_DATA_SET_NAME = {"名称:", "Name:"};
const TextPair TX_PERSISTENT = {"永久（在逻辑节点中）", "Persistent (in a logical node)"};
const TextPair TX_ASSOCIATION = {"仅本连接", "This association only"};
const TextPair TX_MEMBERS = {"成员:", "Members:"};
const TextPair TX_PICK_MEMBERS = {"从模型中选择成员（数据对象或属性）:",
                                  "Pick members from the model (objects or attributes):"};
const TextPair TX_DELETABLE = {"可删除", "deletable"};
const TextPair TX_FIXED = {"固定", "fixed"};

const TextPair TX_READ_BLOCK = {"读取", "Read"};
const TextPair TX_ENABLE = {"使能", "Enable"};
const TextPair TX_DISABLE = {"停止", "Disable"};
const TextPair TX_GI = {"总召", "GI"};
const TextPair TX_RESUME = {"从上次条目续传", "Resume from last entry"};
const TextPair TX_TRIGGERS = {"触发条件:", "Triggers:"};
const TextPair TX_OPTIONS = {"选项:", "Options:"};
const TextPair TX_INTEGRITY_MS = {"完整性周期 (ms):", "Integrity period (ms):"};
const TextPair TX_BUFFER_MS = {"缓存时间 (ms):", "Buffer time (ms):"};
const TextPair TX_GI_ON_ENABLE = {"使能后总召", "GI after enabling"};
const TextPair TX_REPORT_LOG = {"报告记录", "Report log"};
const TextPair TX_ROWS_DROPPED = {"（已丢弃最早的 %1 行）", "(%1 oldest rows dropped)"};
const TextPair TX_REPORTS_SEEN = {"%1 个报告，%2 行", "%1 reports, %2 rows"};

const TextPair TX_COL_OBJECT = {"对象", "Object"};
const TextPair TX_COL_CONTROL_MODEL = {"控制模式", "Control model"};
const TextPair TX_COL_STATE = {"状态", "State"};
const TextPair TX_CONTROL_VALUE = {"控制值:", "Control value:"};
// TX_ON to TX_CLOSE: the Chinese side carries the English word in brackets after its own, the
// English side is only the word.
const TextPair TX_ON = {"合 (on)", "on"};
const TextPair TX_OFF = {"分 (off)", "off"};
const TextPair TX_OPEN = {"分闸 (open)", "open"};
const TextPair TX_CLOSE = {"合闸 (close)", "close"};
const TextPair TX_STOP_STEP = {"停止", "stop"};
const TextPair TX_LOWER = {"降", "lower"};
const TextPair TX_HIGHER = {"升", "higher"};
const TextPair TX_TEST = {"试验", "Test"};
const TextPair TX_INTERLOCK_CHECK = {"联锁检查", "Interlock check"};
const TextPair TX_SYNCHRO_CHECK = {"同期检查", "Synchro check"};
const TextPair TX_ORIGINATOR = {"发起者（类别，标识）:", "Originator (category, identity):"};
const TextPair TX_SELECT = {"选择", "Select"};
const TextPair TX_OPERATE = {"执行", "Operate"};
const TextPair TX_SELECTED_FOR = {"已选择，剩余 %1 秒", "Selected, %1 s left"};
const TextPair TX_SELECTION_EXPIRED = {"选择已超时", "The selection has timed out"};
const TextPair TX_CONTROLS_FOUND = {"%1：%2 个可控对象", "%1: %2 controllable objects"};
// %1 is followed by a blank line, so the object stands apart from the question.
const TextPair TX_CONFIRM_OPERATE = {"%1\n\n此操作将动作真实设备。确定执行吗？",
                                     "%1\n\nThis operates real equipment. Operate?"};
const TextPair TX_DONT_ASK_AGAIN = {"本次连接不再询问", "Do not ask again for this connection"};
const TextPair TX_BAD_CONTROL_VALUE = {"控制值“%1”无效", "The control value \"%1\" is not valid"};
const TextPair TX_CONTROL_REFUSED = {"%1 被拒绝：%2；原因 %3，错误 %4", "%1 refused: %2; AddCause %3, error %4"};
const TextPair TX_AWAITING_TERMINATION = {"%1 已接受，等待命令终止…", "%1 accepted, awaiting the command termination…"};
const TextPair TX_TERMINATION_POSITIVE = {"命令终止：成功", "Command terminated: success"};
const TextPair TX_TERMINATION_NEGATIVE = {"命令终止：失败；原因 %1，错误 %2",
                                          "Command terminated: failed; AddCause %1, error %2"};

const TextPair TX_DOWNLOAD = {"下载…", "Download…"};
const TextPair TX_DOWNLOADED = {"%1 已保存到 %2", "%1 saved as %2"};
const TextPair TX_DELETE_FILE = {"删除服务器上的文件 %1？", "Delete the file %1 on the server?"};
const TextPair TX_PLOT_RECORD = {"打开录波", "Open record"};
const TextPair TX_COL_FILE = {"文件", "File"};
const TextPair TX_COL_SIZE = {"大小 (字节)", "Size (bytes)"};
const TextPair TX_COL_MODIFIED = {"修改时间", "Modified"};
const TextPair TX_MENU_SERVER = {"服务器…", "Server…"};
const TextPair TX_TAB_SERVER = {"服务器", "Server"};
const TextPair TX_IDENTITY = {"装置标识", "Identity"};
const TextPair TX_VENDOR = {"厂商:", "Vendor:"};
const TextPair TX_MODEL = {"型号:", "Model:"};
const TextPair TX_REVISION = {"版本:", "Revision:"};
const TextPair TX_NEGOTIATED = {"关联协商", "Association"};
const TextPair TX_MAX_PDU = {"最大 PDU 长度:", "Max PDU size:"};
const TextPair TX_OUTSTANDING = {"未完成请求数:", "Outstanding requests:"};
const TextPair TX_NESTING = {"数据嵌套层数:", "Nesting level:"};
const TextPair TX_MMS_VERSION = {"MMS 版本:", "MMS version:"};
const TextPair TX_SERVICES = {"服务器声明支持的服务", "Services the server claims"};
const TextPair TX_PARAMETERS = {"参数 (CBB):", "Parameters (CBB):"};
const TextPair TX_SCL = {"与 SCL 文件比对", "Check against an SCL file"};
const TextPair TX_EXPORT_SCL = {"导出 SCL…", "Export SCL…"};
const TextPair TX_SCL_FILE = {"SCL 文件:", "SCL file:"};
const TextPair TX_BROWSE = {"浏览…", "Browse…"};
const TextPair TX_IED = {"IED:", "IED:"};
const TextPair TX_CHECK_SCL = {"比对", "Check"};
const TextPair TX_EXPORT_TEXT = {"导出文本…", "Export text…"};
const TextPair TX_EXPORT_JSON = {"导出 JSON…", "Export JSON…"};
// Two filters separated by ";;", as Qt file dialogs take them: the SCL extensions first, then all
// files.
const TextPair TX_SCL_FILES = {"SCL 文件 (*.icd *.cid *.iid *.scd *.sed *.xml);;所有文件 (*)",
                               "SCL files (*.icd *.cid *.iid *.scd *.sed *.xml);;All files (*)"};
const TextPair TX_TEXT_FILES = {"文本文件 (*.txt)", "Text files (*.txt)"};
const TextPair TX_JSON_FILES = {"JSON 文件 (*.json)", "JSON files (*.json)"};
const TextPair TX_COL_KIND = {"差异类别", "Kind"};
const TextPair TX_COL_EXPECTED = {"SCL 中", "Expected (SCL)"};
const TextPair TX_COL_FOUND = {"装置中", "Found (IED)"};
const TextPair TX_READING_IDENTITY = {"读取装置标识", "Reading the identity"};
const TextPair TX_READING_MODEL = {"读取模型", "Reading the model"};
// The Chinese text puts %3 before %2; arg fills by number, so both languages get the same values
// in the same roles.
const TextPair TX_EXPORTED = {"已导出 %1：IED %3 的 %2 个逻辑设备", "Exported %1: %2 logical devices of IED %3"};
const TextPair TX_CHECKING = {"与 %1 比对", "Checking against %1"};
const TextPair TX_CHECK_SAME = {"%1 与 SCL 文件一致", "%1 serves what the SCL file says"};
const TextPair TX_CHECK_DIFFERS = {"%1 与 SCL 文件有 %2 处不同", "%1 differs from the SCL file: %2 differences"};
const TextPair TX_FILE_NOT_READ = {"SCL 文件无法读取：%1", "The SCL file cannot be read: %1"};
const TextPair TX_FILE_NOT_WRITTEN = {"无法写入 %1", "Cannot write %1"};
const TextPair TX_SAVED = {"已保存 %1", "Saved %1"};

namespace {

// Pairs one client error code with its words; kErrors is searched in order, so for a repeated code
// the first entry would win.
struct ErrorWords {
    IedClientError error;
    TextPair words;
};

// Codes missing from this table fall through to ErrorText's numbered fallback. Many English texts
// are the hyphenated service error names, which the Chinese side repeats in brackets.
const ErrorWords kErrors[] = {
    {IED_ERROR_NOT_CONNECTED, {"未连接", "not connected"}},
    {IED_ERROR_CONNECTION_LOST, {"连接已断开", "connection lost"}},
    {IED_ERROR_SERVICE_NOT_SUPPORTED, {"服务器不支持此服务", "service not supported by the server"}},
    {IED_ERROR_OUTSTANDING_CALL_LIMIT_REACHED, {"未完成的请求过多", "too many outstanding requests"}},
    {IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT, {"参数无效", "invalid argument"}},
    {IED_ERROR_ENABLE_REPORT_FAILED_DATASET_MISMATCH, {"数据集不一致", "data set mismatch"}},
    {IED_ERROR_OBJECT_REFERENCE_INVALID, {"引用无效", "object reference invalid"}},
    {IED_ERROR_UNEXPECTED_VALUE_RECEIVED, {"收到意外的值", "unexpected value received"}},
    {IED_ERROR_TIMEOUT, {"超时", "timeout"}},
    {IED_ERROR_ACCESS_DENIED, {"拒绝访问 (object-access-denied)", "object-access-denied"}},
    {IED_ERROR_OBJECT_DOES_NOT_EXIST, {"对象不存在 (object-non-existent)", "object-non-existent"}},
    {IED_ERROR_OBJECT_EXISTS, {"对象已存在", "object exists"}},
    {IED_ERROR_OBJECT_ACCESS_UNSUPPORTED, {"不支持此访问 (object-access-unsupported)", "object-access-unsupported"}},
    {IED_ERROR_TYPE_INCONSISTENT, {"类型不一致 (type-inconsistent)", "type-inconsistent"}},
    {IED_ERROR_TEMPORARILY_UNAVAILABLE, {"暂时不可用 (temporarily-unavailable)", "temporarily-unavailable"}},
    {IED_ERROR_OBJECT_UNDEFINED, {"对象未定义 (object-undefined)", "object-undefined"}},
    {IED_ERROR_INVALID_ADDRESS, {"地址无效 (invalid-address)", "invalid-address"}},
    {IED_ERROR_HARDWARE_FAULT, {"硬件故障 (hardware-fault)", "hardware-fault"}},
    {IED_ERROR_TYPE_UNSUPPORTED, {"类型不支持 (type-unsupported)", "type-unsupported"}},
    {IED_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT,
     {"对象属性不一致 (object-attribute-inconsistent)", "object-attribute-inconsistent"}},
    {IED_ERROR_OBJECT_VALUE_INVALID, {"值无效 (object-value-invalid)", "object-value-invalid"}},
    {IED_ERROR_OBJECT_INVALIDATED, {"对象已失效 (object-invalidated)", "object-invalidated"}},
    {IED_ERROR_MALFORMED_MESSAGE, {"报文格式错误", "malformed message"}},
    {IED_ERROR_SERVICE_NOT_IMPLEMENTED, {"服务未实现", "service not implemented"}},
};

}  // namespace

// Linear scan of kErrors; e.g. IED_ERROR_TIMEOUT yields "timeout", or its Chinese word, by the
// current language.
QString ErrorText(IedClientError error) {
    for (const ErrorWords& entry : kErrors) {
        if (entry.error == error) return Txt(entry.words);
    }
    // Unknown code: its integer value fills %1, e.g. a code of 98 gives "error 98".
    return Txt({"错误 %1", "error %1"}).arg(static_cast<int>(error));
}

// Names an MMS data access error through relvaro::common::dataAccessErrorName, casting the int to
// MmsDataAccessError without a range check; a found name is the same in both languages.
QString AccessErrorText(int dataAccessError) {
    const std::string_view name =
        relvaro::common::dataAccessErrorName(static_cast<MmsDataAccessError>(dataAccessError));
    // An empty name means none is known; then the number is shown after "data-access-error". The
    // name is converted as Latin-1 with its explicit length, since a string_view need not end in a
    // null character.
    return name.empty() ? QStringLiteral("data-access-error %1").arg(dataAccessError)
                        : QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Builds the text from the two validity bits, then each set detail bit in the order of kDetails,
// not in the order of the bits.
QString QualityText(unsigned bits) {
    // Indexed by the two low bits, 0 to 3, so every quality gets exactly one of these four words.
    static const TextPair kValidity[] = {
        {"好", "good"}, {"保留", "reserved"}, {"无效", "invalid"}, {"可疑", "questionable"}};
    struct Detail {
        unsigned mask;
        TextPair words;
    };
    // The masks are the client library's quality constants; a set bit outside them and the
    // validity bits adds nothing to the text.
    static const Detail kDetails[] = {
        {QUALITY_DETAIL_OVERFLOW, {"溢出", "overflow"}},
        {QUALITY_DETAIL_OUT_OF_RANGE, {"超量程", "outOfRange"}},
        {QUALITY_DETAIL_BAD_REFERENCE, {"坏基准", "badReference"}},
        {QUALITY_DETAIL_OSCILLATORY, {"振荡", "oscillatory"}},
        {QUALITY_DETAIL_FAILURE, {"故障", "failure"}},
        {QUALITY_DETAIL_OLD_DATA, {"旧数据", "oldData"}},
        {QUALITY_DETAIL_INCONSISTENT, {"不一致", "inconsistent"}},
        {QUALITY_DETAIL_INACCURATE, {"不精确", "inaccurate"}},
        {QUALITY_SOURCE_SUBSTITUTED, {"取代", "substituted"}},
        {QUALITY_TEST, {"测试", "test"}},
        {QUALITY_OPERATOR_BLOCKED, {"操作员闭锁", "operatorBlocked"}},
    };
    // bits & 3u is at most 3, within kValidity's four entries; e.g. bits 2 gives "invalid".
    QString text = Txt(kValidity[bits & 3u]);
    QStringList details;
    for (const Detail& detail : kDetails) {
        if (bits & detail.mask) details << Txt(detail.words);
    }
    // Details follow the validity after a colon; with none set, e.g. bits 0, the text is only
    // "good".
    if (!details.isEmpty()) text += QStringLiteral(": ") + details.join(QStringLiteral(", "));
    return text;
}

}  // namespace workbench
