/*
 * Lists the controllable objects of one logical node and lets the user select, operate or cancel
 * each of them. open() has the worker scan the node's variables and build one Entry per object,
 * holding its control model, ctlVal type, Dbpos flag and select timeout. The results come back
 * through deliver, which fills the tree and the entries_ map; readState then fills the state,
 * quality and time columns. run() turns the panel's fields into a ctlVal and control options,
 * posts the command to the worker and reports the reply. For enhanced-security models, a
 * termination handler compares LastApplError with the value saved just before operate to decide
 * whether the termination was positive or negative.
 */
#include "ui/workbench/ControlsTab.h"

#include <mutex>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "iec61850/client/client_connection.h"
#include "iec61850/common/control_vocabulary.h"
#include "mms_value.h"
#include "ui/workbench/ValueRows.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::client::ClientConnection;
using relvaro::client::ControlObject;
using relvaro::mms::MmsValuePtr;

namespace {

// Used for the countdown when the object's sboTimeout can't be read or isn't an unsigned value.
constexpr int kDefaultSboTimeoutMs = 30000;

QString Name(std::string_view name) { return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())); }

// The originator categories, by value.
const TextPair kOrCats[] = {
    {"未支持", "not-supported"},      {"间隔控制", "bay-control"},   {"站控", "station-control"},
    {"远方控制", "remote-control"},   {"间隔自动", "automatic-bay"}, {"站级自动", "automatic-station"},
    {"远方自动", "automatic-remote"}, {"检修", "maintenance"},       {"过程", "process"}};

const TextPair kApplErrors[] = {{"无错误", "no-error"},
                                {"未知", "unknown"},
                                {"超时测试失败", "timeout-test-not-ok"},
                                {"操作员测试失败", "operator-test-not-ok"}};

// Errors 0 to 3 get a name from kApplErrors; any other value, negative ones included, is shown as
// a plain number.
QString ApplErrorText(int error) { return error >= 0 && error < 4 ? Txt(kApplErrors[error]) : QString::number(error); }

// An add cause with no name in the vocabulary shows as its number, so an unknown code still
// appears in the outcome.
QString AddCauseText(ControlAddCause cause) {
    const std::string_view name = relvaro::common::addCauseName(cause);
    return name.empty() ? QString::number(static_cast<int>(cause)) : Name(name);
}

// A state in the object's own terms: a Dbpos by its position, a boolean as on/off.
QString StateText(const MmsValue* value) {
    if (!value) return {};
    // Only a two-bit string is taken as a Dbpos; the two bits as a number from 0 to 3 pick the
    // position text, and the mask keeps the index inside the table.
    if (MmsValue_getType(value) == MMS_BIT_STRING && MmsValue_getBitStringSize(value) == 2) {
        static const TextPair kPositions[] = {
            {"中间", "intermediate"}, {"合", "on (closed)"}, {"分", "off (open)"}, {"坏", "bad"}};
        return Txt(kPositions[MmsValue_getBitStringAsInteger(value) & 3u]);
    }
    if (MmsValue_getType(value) == MMS_BOOLEAN) return MmsValue_getBoolean(value) ? Txt(TX_ON) : Txt(TX_OFF);
    // Any other type falls back to the generic value text.
    return ValueText(value);
}

}  // namespace

// Shared between entries_ and the worker closures, so a command already posted can finish even if
// open() clears the map in the meantime.
struct ControlsTab::Entry {
    QString reference;  // "LD/LN.DO"
    std::unique_ptr<ControlObject> control;
    // Starts as status-only, and open() overwrites it with the model that the control object
    // reports.
    ControlModel model = CONTROL_MODEL_STATUS_ONLY;
    MmsType ctlValType = MMS_BOOLEAN;
    bool switchPosition = false;  // its stVal is a Dbpos
    int sboTimeoutMs = kDefaultSboTimeoutMs;
    // The LastApplError before the last operate: a termination that changed it is negative.
    std::mutex mutex;
    LastApplError beforeOperate{0, 0, ADD_CAUSE_UNKNOWN};
};

// Builds the object tree on the left and the command panel on the right, then fills the texts and
// enables the buttons for the current choice, which is none at this point.
ControlsTab::ControlsTab(WorkbenchWindow& window) : WorkbenchTab(nullptr), window_(window) {
    setObjectName(QStringLiteral("ControlsTab"));
    nodeLabel_ = new QLabel(this);
    QFont bold = nodeLabel_->font();
    bold.setBold(true);
    nodeLabel_->setFont(bold);
    objects_ = new QTreeWidget(this);
    objects_->setObjectName(QStringLiteral("ControlObjects"));
    objects_->setColumnCount(ColumnCount);
    objects_->setRootIsDecorated(false);
    objects_->setColumnWidth(Object, 220);
    objects_->setColumnWidth(Model, 200);
    objects_->setColumnWidth(State, 110);
    objects_->setColumnWidth(Quality, 90);

    objectLabel_ = new QLabel(this);
    objectLabel_->setFont(bold);
    valueLabel_ = new QLabel(this);
    valueChoice_ = new QComboBox(this);
    valueText_ = new QLineEdit(this);
    test_ = new QCheckBox(this);
    interlock_ = new QCheckBox(this);
    synchro_ = new QCheckBox(this);
    originLabel_ = new QLabel(this);
    orCat_ = new QComboBox(this);
    // Nine entries, one for each kOrCats value, so an item's index is the orCat that gets sent.
    for (int i = 0; i < 9; ++i) orCat_->addItem(QString());
    // Station-control is the default originator category.
    orCat_->setCurrentIndex(2);
    orIdent_ = new QLineEdit(QStringLiteral("Relvaro"), this);
    select_ = new QPushButton(this);
    operate_ = new QPushButton(this);
    operate_->setObjectName(QStringLiteral("ControlOperate"));
    cancel_ = new QPushButton(this);
    countdown_ = new QLabel(this);
    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("ControlOutcome"));
    outcome_->setWordWrap(true);
    outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    countdownTimer_ = new QTimer(this);
    // Refreshes the remaining select time five times a second; the label shows whole seconds.
    countdownTimer_->setInterval(200);

    auto* valueRow = new QHBoxLayout;
    valueRow->addWidget(valueChoice_, 1);
    valueRow->addWidget(valueText_, 1);
    auto* checks = new QHBoxLayout;
    checks->addWidget(test_);
    checks->addWidget(interlock_);
    checks->addWidget(synchro_);
    checks->addStretch(1);
    auto* origin = new QHBoxLayout;
    origin->addWidget(orCat_);
    origin->addWidget(orIdent_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(select_);
    buttons->addWidget(operate_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    auto* panel = new QWidget(this);
    auto* form = new QVBoxLayout(panel);
    form->addWidget(objectLabel_);
    form->addWidget(valueLabel_);
    form->addLayout(valueRow);
    form->addLayout(checks);
    form->addWidget(originLabel_);
    form->addLayout(origin);
    form->addLayout(buttons);
    form->addWidget(countdown_);
    form->addWidget(outcome_);
    form->addStretch(1);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(objects_);
    splitter->addWidget(panel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nodeLabel_);
    layout->addWidget(splitter, 1);

    connect(objects_, &QTreeWidget::currentItemChanged, this, &ControlsTab::showChosen);
    connect(select_, &QPushButton::clicked, this, [this] { run(Command::Select); });
    connect(operate_, &QPushButton::clicked, this, [this] { run(Command::Operate); });
    connect(cancel_, &QPushButton::clicked, this, [this] { run(Command::Cancel); });
    connect(countdownTimer_, &QTimer::timeout, this, [this] {
        // Dividing with (left + 999) / 1000 rounds up, so 1500 ms left shows as 2 s and 1 ms shows
        // as 1 s; zero or less ends the selection.
        const qint64 left = selectedUntil_ - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0) {
            countdownTimer_->stop();
            selectedUntil_ = 0;
            countdown_->setText(Txt(TX_SELECTION_EXPIRED));
            return;
        }
        countdown_->setText(Txt(TX_SELECTED_FOR).arg((left + 999) / 1000));
    });
    retranslate();
    showChosen();
}

ControlsTab::~ControlsTab() {
    // Before the connection goes: no termination handler runs once the objects are gone.
    entries_.clear();
}

// Calls showChosen at the end so that the value choices, which are built from translated texts,
// are rebuilt in the new language.
void ControlsTab::retranslate() {
    objects_->setHeaderLabels(
        {Txt(TX_COL_OBJECT), Txt(TX_COL_CONTROL_MODEL), Txt(TX_COL_STATE), Txt(TX_COL_QUALITY), Txt(TX_COL_TIME)});
    valueLabel_->setText(Txt(TX_CONTROL_VALUE));
    test_->setText(Txt(TX_TEST));
    interlock_->setText(Txt(TX_INTERLOCK_CHECK));
    synchro_->setText(Txt(TX_SYNCHRO_CHECK));
    originLabel_->setText(Txt(TX_ORIGINATOR));
    for (int i = 0; i < orCat_->count(); ++i)
        orCat_->setItemText(i, QStringLiteral("%1 %2").arg(i).arg(Txt(kOrCats[i])));
    select_->setText(Txt(TX_SELECT));
    operate_->setText(Txt(TX_OPERATE));
    cancel_->setText(Txt(TX_CANCEL));
    showChosen();
}

// Only disables the commands and freezes the countdown; the list and the last outcome stay
// visible.
void ControlsTab::connectionLost() {
    for (QPushButton* button : {select_, operate_, cancel_}) button->setEnabled(false);
    countdownTimer_->stop();
}

QPushButton* ControlsTab::button(Command command) const {
    return command == Command::Select ? select_ : command == Command::Operate ? operate_ : cancel_;
}

// Clears the old objects at once, so the tree is empty while the scan runs; with the connection
// lost nothing is requested.
void ControlsTab::open(const QString& nodeReference) {
    node_ = nodeReference;
    nodeLabel_->setText(nodeReference);
    objects_->clear();
    entries_.clear();
    showChosen();
    if (window_.lost()) return;
    window_.showStatus(Txt(TX_WORKING).arg(nodeReference));
    QPointer<ControlsTab> self(this);
    window_.worker().post([self, node = nodeReference.toStdString()](ClientConnection& connection) {
        auto names = connection.logicalNodeVariables(node);
        std::vector<std::shared_ptr<Entry>> found;
        for (const std::string& name : names.value) {
            // "CO$DO$Oper": a controllable object.
            if (name.rfind("CO$", 0) != 0 || name.size() < 9 || name.compare(name.size() - 5, 5, "$Oper") != 0)
                continue;
            // Drops the three-character prefix and the five-character suffix. For CO$Pos$Oper,
            // which is 11 characters long, this is substr(3, 3), giving Pos.
            const std::string object = name.substr(3, name.size() - 8);
            // A remaining $ means a nested data object, which is skipped.
            if (object.find('$') != std::string::npos) continue;
            const std::string reference = node + "." + object;
            auto control = connection.control(reference);
            // Objects that the connection can't open as a control are left out of the list without
            // any message.
            if (!control.ok()) continue;
            auto entry = std::make_shared<Entry>();
            entry->reference = QString::fromStdString(reference);
            entry->model = control.value->model();
            entry->ctlValType = control.value->ctlValType();
            auto stVal = connection.read(reference + ".stVal", IEC61850_FC_ST);
            // Whether the stVal is a two-bit string decides if the value combo offers open/close
            // instead of off/on.
            entry->switchPosition = stVal.ok() && MmsValue_getType(stVal.value.get()) == MMS_BIT_STRING &&
                                    MmsValue_getBitStringSize(stVal.value.get()) == 2;
            auto timeout = connection.read(reference + ".sboTimeout", IEC61850_FC_CF);
            // Any other type, or a failed read, keeps the default timeout.
            if (timeout.ok() && MmsValue_getType(timeout.value.get()) == MMS_UNSIGNED)
                entry->sboTimeoutMs = static_cast<int>(MmsValue_toUint32(timeout.value.get()));
            Entry* raw = entry.get();
            // Captures the raw Entry pointer for its mutex and reference, and the guarded tab
            // pointer for the delivered part.
            control.value->setTerminationHandler([self, raw](ControlObject& object) {
                const LastApplError now = object.lastApplError();
                bool negative;
                {
                    std::lock_guard lock(raw->mutex);
                    // Any change in ctlNum, error or addCause since the operate counts as
                    // negative; if all three are unchanged, the termination is positive.
                    negative = now.ctlNum != raw->beforeOperate.ctlNum || now.error != raw->beforeOperate.error ||
                               now.addCause != raw->beforeOperate.addCause;
                }
                // Clears the waiting flag and marks the termination as seen, so a late operate
                // reply doesn't overwrite this outcome. The object's state is then reread.
                deliver(self, [self, negative, now, reference = raw->reference] {
                    self->waitingTermination_ = false;
                    self->terminationSeen_ = true;
                    if (negative)
                        self->showOutcome(
                            Txt(TX_TERMINATION_NEGATIVE).arg(AddCauseText(now.addCause), ApplErrorText(now.error)),
                            false);
                    else
                        self->showOutcome(Txt(TX_TERMINATION_POSITIVE), true);
                    self->readState(reference);
                });
            });
            entry->control = std::move(control.value);
            found.push_back(std::move(entry));
        }
        deliver(self, [self, error = names.error, found] {
            // A failed variable scan reports the node's error and still emits finished, so whoever
            // waits on the scan isn't left hanging.
            if (error != IED_ERROR_OK) {
                self->window_.showFailure(self->node_, error);
                emit self->finished();
                return;
            }
            for (const auto& entry : found) {
                // Keyed by the reference text, which is also the Object column text that chosen()
                // looks up.
                self->entries_[entry->reference] = entry;
                auto* item = new QTreeWidgetItem(self->objects_, QStringList(entry->reference));
                item->setText(Model, Name(relvaro::common::controlModelName(entry->model)));
            }
            // Selecting the first row makes currentItemChanged fill the panel for it.
            if (self->objects_->topLevelItemCount() > 0)
                self->objects_->setCurrentItem(self->objects_->topLevelItem(0));
            // One state read per object, each posted to the worker in turn.
            for (const auto& entry : found) self->readState(entry->reference);
            self->window_.showStatus(Txt(TX_CONTROLS_FOUND).arg(self->node_).arg(found.size()));
            emit self->finished();
        });
    });
}

// Reads stVal, q and t one after another. A failed stVal read shows its error in the State column,
// while a failed q or t read leaves its column empty.
void ControlsTab::readState(const QString& objectReference) {
    QPointer<ControlsTab> self(this);
    window_.worker().post([self, objectReference](ClientConnection& connection) {
        const std::string reference = objectReference.toStdString();
        auto stVal = connection.read(reference + ".stVal", IEC61850_FC_ST);
        auto q = connection.read(reference + ".q", IEC61850_FC_ST);
        auto t = connection.read(reference + ".t", IEC61850_FC_ST);
        const QString state = stVal.ok() ? StateText(stVal.value.get()) : ErrorText(stVal.error);
        const QString quality = q.ok() ? ValueText(q.value.get(), "q") : QString();
        const QString time = t.ok() ? ValueText(t.value.get(), "t") : QString();
        deliver(self, [self, objectReference, state, quality, time] {
            for (int i = 0; i < self->objects_->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = self->objects_->topLevelItem(i);
                // Rows are matched by their reference text, and every matching row is updated.
                if (item->text(Object) != objectReference) continue;
                item->setText(State, state);
                item->setText(Quality, quality);
                item->setText(Time, time);
            }
        });
    });
}

// Returns false and leaves the current row unchanged when no row has this reference.
bool ControlsTab::choose(const QString& objectReference) {
    for (int i = 0; i < objects_->topLevelItemCount(); ++i) {
        if (objects_->topLevelItem(i)->text(Object) == objectReference) {
            objects_->setCurrentItem(objects_->topLevelItem(i));
            return true;
        }
    }
    return false;
}

// Returns null when no row is current or the row has no entry in the map.
ControlsTab::Entry* ControlsTab::chosen() const {
    const QTreeWidgetItem* item = objects_->currentItem();
    if (!item) return nullptr;
    const auto found = entries_.find(item->text(Object));
    return found == entries_.end() ? nullptr : found->second.get();
}

void ControlsTab::showChosen() {
    const Entry* entry = chosen();
    objectLabel_->setText(entry ? entry->reference : QString());
    // The index is saved before the combo is cleared, so the same position stays selected when the
    // new list is long enough.
    const int choice = valueChoice_->currentIndex();
    valueChoice_->clear();
    // A boolean ctlVal gets two choices and a two-bit string gets three step choices. Any other
    // type is entered as text.
    const bool boolean = entry && entry->ctlValType == MMS_BOOLEAN;
    const bool tcmd = entry && entry->ctlValType == MMS_BIT_STRING;
    if (boolean && entry->switchPosition) {
        valueChoice_->addItems({Txt(TX_OPEN), Txt(TX_CLOSE)});
    } else if (boolean) {
        valueChoice_->addItems({Txt(TX_OFF), Txt(TX_ON)});
    } else if (tcmd) {
        valueChoice_->addItems({Txt(TX_STOP_STEP), Txt(TX_LOWER), Txt(TX_HIGHER)});
    }
    if (choice >= 0 && choice < valueChoice_->count()) valueChoice_->setCurrentIndex(choice);
    valueChoice_->setVisible(boolean || tcmd);
    valueText_->setVisible(entry && !boolean && !tcmd);
    const bool online = entry && !window_.lost();
    // Select needs a select-before-operate model. Cancel is also offered for enhanced direct
    // control, which is the only other case that can be cancelled here.
    const bool sbo = entry && relvaro::common::selectsBeforeOperate(entry->model);
    select_->setEnabled(online && sbo);
    operate_->setEnabled(online);
    cancel_->setEnabled(online && (sbo || (entry && relvaro::common::enhancedSecurity(entry->model))));
}

void ControlsTab::showOutcome(const QString& text, bool good) {
    outcome_->setStyleSheet(good ? QStringLiteral("color: #1b5e20;") : QStringLiteral("color: #b00020;"));
    outcome_->setText(text);
    window_.showStatus(text);
    emit finished();
}

void ControlsTab::startCountdown(int ms) {
    selectedUntil_ = QDateTime::currentMSecsSinceEpoch() + ms;
    countdown_->setText(Txt(TX_SELECTED_FOR).arg((ms + 999) / 1000));
    countdownTimer_->start();
}

void ControlsTab::run(Command command) {
    Entry* entry = chosen();
    if (!entry || window_.lost()) return;
    // Once "don't ask again" is ticked, confirmOperate_ stays false for the life of the tab, and
    // later operates run without asking.
    if (command == Command::Operate && confirmOperate_) {
        QMessageBox ask(QMessageBox::Warning, Txt(TX_OPERATE), Txt(TX_CONFIRM_OPERATE).arg(entry->reference),
                        QMessageBox::Yes | QMessageBox::No, this);
        auto* dontAsk = new QCheckBox(Txt(TX_DONT_ASK_AGAIN), &ask);
        ask.setCheckBox(dontAsk);
        if (ask.exec() != QMessageBox::Yes) return;
        if (dontAsk->isChecked()) confirmOperate_ = false;
    }

    // The value from the panel, in the type of the object's ctlVal.
    MmsValuePtr value;
    switch (entry->ctlValType) {
        case MMS_BOOLEAN: value.reset(MmsValue_newBoolean(valueChoice_->currentIndex() == 1)); break;
        case MMS_BIT_STRING: {
            value.reset(MmsValue_newBitString(2));
            const int step = valueChoice_->currentIndex();  // stop 00, lower 01, higher 10
            // Bit 0 is set only for index 2 and bit 1 only for index 1, so index 0 leaves both
            // bits clear.
            MmsValue_setBitStringBit(value.get(), 0, step == 2);
            MmsValue_setBitStringBit(value.get(), 1, step == 1);
            break;
        }
        case MMS_INTEGER: {
            bool ok = false;
            const qlonglong number = valueText_->text().trimmed().toLongLong(&ok);
            if (ok) value.reset(MmsValue_newIntegerFromInt64(number));
            break;
        }
        case MMS_UNSIGNED: {
            bool ok = false;
            const uint number = valueText_->text().trimmed().toUInt(&ok);
            if (ok) value.reset(MmsValue_newUnsignedFromUint32(number));
            break;
        }
        case MMS_FLOAT:
        // A structure ctlVal is built as a structure with a single float element.
        case MMS_STRUCTURE: {  // an analogue value {f}
            bool ok = false;
            const double number = valueText_->text().trimmed().toDouble(&ok);
            if (!ok) break;
            if (entry->ctlValType == MMS_FLOAT) {
                value.reset(MmsValue_newFloat(static_cast<float>(number)));
            } else {
                value.reset(MmsValue_createEmptyStructure(1));
                MmsValue_setElement(value.get(), 0, MmsValue_newFloat(static_cast<float>(number)));
            }
            break;
        }
        default: break;
    }
    // A value that can't be parsed leaves value null. Select and operate then stop with the
    // bad-value message, while cancel goes on without a value.
    if (!value && command != Command::Cancel) {
        showOutcome(Txt(TX_BAD_CONTROL_VALUE).arg(valueText_->text()), false);
        return;
    }

    // The widgets are read here, before posting, so the worker closure gets plain copies and never
    // touches the panel.
    const bool test = test_->isChecked();
    const bool interlock = interlock_->isChecked();
    const bool synchro = synchro_->isChecked();
    const int orCat = orCat_->currentIndex();
    const std::string orIdent = orIdent_->text().toStdString();
    const bool enhanced = relvaro::common::enhancedSecurity(entry->model);
    // Only SBO with enhanced security sends the value with the select; plain SBO selects without
    // one.
    const bool withValue = entry->model == CONTROL_MODEL_SBO_ENHANCED;
    const QString what = (command == Command::Select    ? Txt(TX_SELECT)
                          : command == Command::Operate ? Txt(TX_OPERATE)
                                                        : Txt(TX_CANCEL)) +
                         QLatin1Char(' ') + entry->reference;
    // The flags are reset before posting, because the termination handler may set terminationSeen_
    // before the operate reply is delivered.
    if (command == Command::Operate) {
        waitingTermination_ = enhanced;
        terminationSeen_ = false;
    }
    // Moves the value into a shared handle so that the closure holding it can be copied while the
    // value keeps a single owner.
    auto shared = std::make_shared<MmsValuePtr>(std::move(value));
    // Takes a strong reference, so the Entry and its ControlObject stay alive until the worker
    // closure ends.
    std::shared_ptr<Entry> owner = entries_[entry->reference];
    QPointer<ControlsTab> self(this);
    window_.worker().post(
        [self, owner, command, shared, test, interlock, synchro, orCat, orIdent, withValue, what](ClientConnection&) {
            ControlObject& control = *owner->control;
            control.setTestMode(test);
            control.setInterlockCheck(interlock);
            control.setSynchroCheck(synchro);
            control.setOrigin(orIdent, orCat);
            IedClientError error = IED_ERROR_OK;
            if (command == Command::Select) {
                error = withValue ? control.selectWithValue(shared->get()) : control.select();
            } else if (command == Command::Operate) {
                {
                    // Stores the LastApplError from just before operate, under the mutex, as the
                    // baseline that the termination handler compares against.
                    std::lock_guard lock(owner->mutex);
                    owner->beforeOperate = control.lastApplError();
                }
                error = control.operate(shared->get());
            } else {
                error = control.cancel();
            }
            // Read after the command, so a refusal can show the cause and error that the server
            // reported.
            const LastApplError appl = control.lastApplError();
            deliver(self, [self, owner, command, error, appl, what] {
                if (error != IED_ERROR_OK) {
                    self->waitingTermination_ = false;
                    self->showOutcome(
                        Txt(TX_CONTROL_REFUSED)
                            .arg(what, ErrorText(error), AddCauseText(appl.addCause), ApplErrorText(appl.error)),
                        false);
                } else if (command == Command::Select) {
                    // A successful select starts the countdown from this object's own sboTimeout.
                    self->startCountdown(owner->sboTimeoutMs);
                    self->showOutcome(Txt(TX_DONE).arg(what), true);
                } else {
                    // A successful operate or cancel ends any selection, so the countdown stops
                    // and its label is cleared.
                    self->countdownTimer_->stop();
                    self->selectedUntil_ = 0;
                    self->countdown_->clear();
                    // For an enhanced operate, a termination that has already arrived keeps its
                    // outcome; otherwise the label says that a termination is awaited.
                    if (command != Command::Operate || !relvaro::common::enhancedSecurity(owner->model))
                        self->showOutcome(Txt(TX_DONE).arg(what), true);
                    else if (!self->terminationSeen_)
                        self->showOutcome(Txt(TX_AWAITING_TERMINATION).arg(what), true);
                }
                // Rereads the object's state after every reply, whether the command succeeded or
                // failed.
                self->readState(owner->reference);
            });
        });
}

}  // namespace workbench
