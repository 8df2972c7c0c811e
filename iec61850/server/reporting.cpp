// Report control blocks: their state, their triggers, and the reports they make.
#include "iec61850/server/reporting.h"

#include <algorithm>
#include <array>

#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/information_report.h"
#include "iec61850/mms/report_layout.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

using ber::Bytes;
using mms::MmsValuePtr;

// Sizes of the OptFlds and reason-for-inclusion bit strings as every report encodes them.
constexpr int kOptFldsSize = 10;
constexpr int kReasonSize = 6;
// Bit 0 and the segmentation bit are stripped from what a block asks for. send sets segmentation
// itself only in reports it actually cuts.
constexpr std::uint32_t kOptFldsReserved = 1u << 0;
// Buffer overflow and entry ID are cleared from the options of unbuffered blocks.
constexpr std::uint32_t kOptFldsOfBufferedOnly = (1u << mms::kOptBufferOverflow) | (1u << mms::kOptEntryId);
constexpr std::uint32_t kOptFldsSegmentation = 1u << mms::kOptSegmentation;

mms::WriteResult failure(MmsDataAccessError error) { return {false, error}; }

// Bit i of the MMS bit string becomes 1 << i of the result, and bits past 32 are dropped. A string
// with bits 1 and 3 set gives 0b1010 = 10.
std::uint32_t bitsOf(const MmsValue& value) {
    std::uint32_t bits = 0;
    const int size = std::min(MmsValue_getBitStringSize(&value), 32);
    for (int i = 0; i < size; ++i)
        if (MmsValue_getBitStringBit(&value, i)) bits |= 1u << i;
    return bits;
}

// The inverse of bitsOf for size bits; mask bits at or past size are not written.
MmsValue* bitString(int size, std::uint32_t bits) {
    MmsValue* value = MmsValue_newBitString(size);
    for (int i = 0; i < size && i < 32; ++i)
        if (bits & (1u << i)) MmsValue_setBitStringBit(value, i, true);
    return value;
}

// A Trigger's numeric value is its bit position both in trgOps and in each per-member reason byte.
std::uint8_t bitOf(Trigger trigger) { return static_cast<std::uint8_t>(1u << static_cast<int>(trigger)); }

// Wall-clock milliseconds since the Unix epoch, for entry times and entry IDs.
std::uint64_t systemMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// An access result encoded alone.
Bytes encodedResult(const MmsValue* value) {
    // Gives send the pieces it splices into reports as they are: a data reference, a reason code.
    ber::Writer writer;
    mms::encodeAccessResult(writer, value);
    return writer.take();
}

// A null pointer and an access-error value both count as a missing attribute.
bool isError(const MmsValuePtr& value) { return !value || MmsValue_getType(value.get()) == MMS_DATA_ACCESS_ERROR; }

}  // namespace

// One report's content: made once by addEntry, and sent by send possibly more than once for a
// buffered block.
struct ReportEngine::Entry {
    // Serials rise by one per entry of a block, so a buffer is sorted by serial; sendBuffered's
    // binary search relies on this.
    std::uint64_t serial = 0;  // order within its block
    std::array<std::uint8_t, 8> id{};
    std::uint64_t timeMs = 0;
    // Each byte is a mask of Trigger bits.
    std::vector<std::uint8_t> reasons;  // per member; 0: not included
    // The included members' values as the report carries them, in member order: encoded once,
    // however many segments or resumptions send them, and far smaller than the values.
    Bytes values;

    // What the entry holds on the heap, the measure of a buffer's bound.
    std::size_t heapBytes() const { return sizeof(Entry) + reasons.capacity() + values.capacity(); }
};

// One report control block: a mirror of its model attributes plus its reporting state.
// writeAttribute and setModel keep the model's attributes equal to these fields.
struct ReportEngine::ControlBlock {
    std::string domain;
    // The block's attributes live in the model as item + '$' + name, the form blockOf matches.
    std::string item;  // e.g. "LLN0$RP$urcbEvents01"
    bool buffered = false;

    // Configuration, as the model's attributes hold it.
    std::string rptId;
    std::string dataSet;
    // Incremented by setDataSet whenever the data set actually changes.
    std::uint32_t confRev = 0;
    std::uint32_t optFlds = 0;  // bit i of the bit string as 1 << i
    std::uint32_t trgOps = 0;
    // Milliseconds that changes wait to gather into one report; 0 makes each change its own report
    // at once.
    std::uint32_t bufTm = 0;
    // Milliseconds; 0 means no integrity reports even when TrgOps asks for them.
    std::uint32_t intgPd = 0;
    std::vector<mms::ObjectName> members;  // of DatSet; empty when it names none

    // State.
    bool enabled = false;
    // 0 stands for no owner. While a nonzero owner holds the block, writeAttribute refuses every
    // other client's writes.
    ClientId owner = 0;
    bool reserved = false;  // stays owned while disabled
    // Advanced by each send; it wraps at 256 for unbuffered blocks and at 65536 for buffered ones.
    std::uint32_t sqNum = 0;
    std::vector<std::uint8_t> pending;  // reasons waiting out BufTm, per member
    // Values read at each change, so the report carries a value as of its change rather than as of
    // sending.
    std::vector<MmsValuePtr> pendingValues;
    // Set by the first change while none waits; later changes join without moving it. addPending
    // clears it.
    std::optional<Clock::time_point> pendingDue;
    // Time of the next integrity report; poll advances it by intgPd.
    std::optional<Clock::time_point> integrityDue;

    // Buffered blocks only.
    bool buffering = false;
    std::deque<Entry> buffer;
    // Sum of heapBytes over buffer, held under kMaxBufferedBytes by addEntry.
    std::size_t bufferBytes = 0;
    // Serial the next entry gets; poll compares it before and after a block's turn to see whether
    // it made a report.
    std::uint64_t nextSerial = 0;
    // Entries below it stay buffered but are sent again only after an EntryID write moves it back.
    std::uint64_t resumeAt = 0;  // serial of the first entry not yet sent
    // Set only when an unsent entry is pushed out. The next report carries it as BufOvfl, and send
    // then clears it.
    bool overflow = false;       // entries not yet sent were dropped

    // Reports queued for the owner and not yet taken: integrity periods pass while two wait.
    std::size_t waiting = 0;

    bool triggers(Trigger trigger) const { return (trgOps & bitOf(trigger)) != 0; }
    // E.g. "dom/LLN0$RP$urcbEvents01"; a report uses it as RptID when RptID is empty.
    std::string reference() const { return domain + '/' + item; }
};

// One association: the PDU size that bounds its report segments, and the encoded PDUs waiting for
// takeReports.
struct ReportEngine::Client {
    struct Queued {
        Bytes pdu;
        // Only the last PDU of each report carries the pointer, so a block's waiting counts
        // reports, not segments.
        ControlBlock* lastOf = nullptr;  // the block whose report this PDU ends
    };
    std::int32_t maxPduSize = 0;
    std::deque<Queued> outbox;

    // Hands the PDUs out; the blocks whose reports they end wait no more for them.
    std::vector<Bytes> take() {
        std::vector<Bytes> out;
        out.reserve(outbox.size());
        for (Queued& queued : outbox) {
            // Falling counts here are what let poll resume a block's integrity reports.
            if (queued.lastOf) --queued.lastOf->waiting;
            out.push_back(std::move(queued.pdu));
        }
        outbox.clear();
        return out;
    }
};

ReportEngine::ReportEngine(IedModel& model) : model_(model) {}

ReportEngine::~ReportEngine() = default;

// Configuration comes from the model. Missing or error-valued attributes keep the defaults. DatSet
// is split at its first '/' into domain and item. A reference without '/' or to an unknown set
// leaves members empty, and enabling is then refused.
void ReportEngine::addControlBlock(const std::string& domain, const std::string& item, bool buffered) {
    auto block = std::make_unique<ControlBlock>();
    block->domain = domain;
    block->item = item;
    block->buffered = buffered;
    const auto read = [&](const char* attribute) { return model_.read(domain, item + '$' + attribute); };
    if (auto v = read("RptID"); !isError(v)) block->rptId = MmsValue_toString(v.get());
    if (auto v = read("ConfRev"); !isError(v)) block->confRev = MmsValue_toUint32(v.get());
    if (auto v = read("OptFlds"); !isError(v)) block->optFlds = bitsOf(*v);
    if (auto v = read("TrgOps"); !isError(v)) block->trgOps = bitsOf(*v);
    if (auto v = read("BufTm"); !isError(v)) block->bufTm = MmsValue_toUint32(v.get());
    if (auto v = read("IntgPd"); !isError(v)) block->intgPd = MmsValue_toUint32(v.get());
    if (auto v = read("DatSet"); !isError(v)) {
        block->dataSet = MmsValue_toString(v.get());
        const auto slash = block->dataSet.find('/');
        if (slash != std::string::npos)
            if (auto set = model_.dataSets().find(block->dataSet.substr(0, slash), block->dataSet.substr(slash + 1)))
                block->members = set->members;
    }
    // Only the append takes the engine's lock; the model reads above happen before it.
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
}

ReportEngine::ClientId ReportEngine::attach(std::int32_t maxPduSize) {
    std::lock_guard lock(mutex_);
    // Ids come from nextClient_ in rising order; send compares block.owner against them.
    const ClientId id = nextClient_++;
    clients_[id].maxPduSize = maxPduSize;
    return id;
}

// Every block the client owns is disabled, filing a buffered block's pending changes into its
// buffer, and released whether reserved or not. Its queued PDUs are taken and discarded so the
// blocks' waiting counts drop back.
void ReportEngine::detach(ClientId client) {
    {
        std::lock_guard lock(mutex_);
        for (auto& block : blocks_) {
            if (block->owner != client) continue;
            if (block->enabled) disable(*block);
            release(*block);
        }
        if (const auto it = clients_.find(client); it != clients_.end()) {
            it->second.take();
            clients_.erase(it);
        }
    }
    // Called after mutex_ is released, because notify locks mutex_ itself before calling
    // observers.
    notify();
}

std::vector<Bytes> ReportEngine::takeReports(ClientId client) {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(client);
    // An unknown or detached client gets no reports.
    if (it == clients_.end()) return {};
    return it->second.take();
}

// Matches item as a block's item + '$' + one attribute name. For block "LLN0$RP$urcb01",
// "LLN0$RP$urcb01$RptEna" gives "RptEna", and a deeper path such as "...$RptEna$x" gives null. The
// '$' check keeps "urcb010$..." from matching "urcb01".
ReportEngine::ControlBlock* ReportEngine::blockOf(const std::string& domain, const std::string& item,
                                                  std::string& attribute) {
    for (auto& block : blocks_) {
        if (block->domain != domain || item.size() <= block->item.size() + 1 ||
            item.compare(0, block->item.size(), block->item) != 0 || item[block->item.size()] != '$')
            continue;
        attribute = item.substr(block->item.size() + 1);
        if (attribute.find('$') != std::string::npos) return nullptr;
        return block.get();
    }
    return nullptr;
}

// nullopt leaves the write to the caller: the item is no single attribute of a known block, or the
// model does not hold it. Type and size are checked against the stored attribute before
// writeAttribute sees the value.
std::optional<mms::WriteResult> ReportEngine::write(ClientId client, const std::string& domain, const std::string& item,
                                                    const MmsValue& value) {
    std::optional<mms::WriteResult> result;
    {
        std::lock_guard lock(mutex_);
        std::string attribute;
        ControlBlock* block = blockOf(domain, item, attribute);
        if (!block) return std::nullopt;
        const MmsValuePtr stored = model_.read(domain, item);
        if (isError(stored)) return std::nullopt;
        if (!sameValueType(*stored, value)) return failure(DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
        // Sizes too: an EntryID of other than its 8 octets, a string past its bound.
        if (const auto type = model_.typeOf(domain, item); type && !mms::valueFits(value, *type))
            return failure(DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
        // The time is taken under the lock, so deadlines set by enable count from this write.
        result = writeAttribute(*block, client, attribute, value, Clock::now());
    }
    // Observers run only after the lock is released.
    notify();
    return result;
}

mms::WriteResult ReportEngine::writeAttribute(ControlBlock& block, ClientId client, const std::string& attribute,
                                              const MmsValue& value, Clock::time_point now) {
    // A free block (owner 0) accepts any client; a block owned by another client refuses with
    // temporarily-unavailable.
    if (block.owner != 0 && block.owner != client) return failure(DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE);
    static const std::vector<std::string> configuration{"RptID",  "DatSet", "OptFlds",  "BufTm",
                                                        "TrgOps", "IntgPd", "PurgeBuf", "EntryID"};
    const bool configures = std::find(configuration.begin(), configuration.end(), attribute) != configuration.end();
    // Configuration, PurgeBuf and EntryID included, may change only while the block is disabled.
    if (configures && block.enabled) return failure(DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE);

    // Enabling an enabled block or disabling a disabled one succeeds and changes nothing.
    if (attribute == "RptEna") {
        const bool on = MmsValue_getBoolean(&value);
        if (on && !block.enabled) {
            // A block with no data set members cannot be enabled.
            if (block.members.empty()) return failure(DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID);
            enable(block, client, now);
        } else if (!on && block.enabled) {
            disable(block);
        }
        return {};
    }
    // Only for unbuffered blocks; on a buffered block Resv falls through to the final else and is
    // denied.
    if (attribute == "Resv" && !block.buffered) {
        if (MmsValue_getBoolean(&value)) {
            block.owner = client;
            block.reserved = true;
            setModel(block, "Resv", MmsValue_newBoolean(true));
        } else {
            // A block cannot be released while it is enabled.
            if (block.enabled) return failure(DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE);
            release(block);
        }
        return {};
    }
    // Only for buffered blocks. Any nonzero value reserves the block, and 0 releases it unless it
    // is enabled; the value is stored either way.
    if (attribute == "ResvTms" && block.buffered) {
        const std::int32_t seconds = MmsValue_toInt32(&value);
        if (seconds != 0) {
            block.owner = client;
            block.reserved = true;
        } else if (!block.enabled) {
            release(block);
        }
        setModel(block, "ResvTms", MmsValue_clone(&value));
        return {};
    }
    if (attribute == "GI") {
        // Not kept: GI reads back FALSE once the interrogation is under way.
        if (MmsValue_getBoolean(&value) && block.enabled && block.triggers(Trigger::GeneralInterrogation)) {
            addPending(block);
            addAll(block, Trigger::GeneralInterrogation);
        }
        return {};
    }
    if (attribute == "PurgeBuf" && block.buffered) {
        if (MmsValue_getBoolean(&value)) {
            // Dropping the entries drops the overflow too. resumeAt moves past them, so only
            // entries made afterwards are sent.
            clearBuffer(block);
            block.overflow = false;
            block.resumeAt = block.nextSerial;
        }
        return {};
    }
    if (attribute == "EntryID" && block.buffered) {
        const int size = MmsValue_getOctetStringSize(&value);
        const std::uint8_t* octets = MmsValue_getOctetStringBuffer(&value);
        // Zero octets throughout resume from the oldest buffered entry. Any other ID resumes right
        // after the entry bearing it: with serials 5 to 9 buffered, the ID of 7 sets resumeAt to
        // 8. An ID no longer buffered is refused.
        if (std::all_of(octets, octets + size, [](std::uint8_t o) { return o == 0; })) {
            block.resumeAt = block.buffer.empty() ? block.nextSerial : block.buffer.front().serial;
        } else {
            const auto found = std::find_if(block.buffer.begin(), block.buffer.end(), [&](const Entry& entry) {
                return static_cast<std::size_t>(size) == entry.id.size() &&
                       std::equal(entry.id.begin(), entry.id.end(), octets);
            });
            if (found == block.buffer.end()) return failure(DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID);
            block.resumeAt = found->serial + 1;
        }
        setModel(block, "EntryID", MmsValue_clone(&value));
        return {};
    }
    // Returns directly, since setDataSet writes DatSet and ConfRev itself.
    if (attribute == "DatSet") return setDataSet(block, MmsValue_toString(&value));
    if (attribute == "RptID") {
        block.rptId = MmsValue_toString(&value);
    } else if (attribute == "OptFlds") {
        block.optFlds = bitsOf(value);
    } else if (attribute == "TrgOps") {
        block.trgOps = bitsOf(value);
    } else if (attribute == "BufTm") {
        block.bufTm = MmsValue_toUint32(&value);
    } else if (attribute == "IntgPd") {
        block.intgPd = MmsValue_toUint32(&value);
    } else {
        // Attributes of the other block kind end here too, such as EntryID or PurgeBuf on an
        // unbuffered block.
        return failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);  // SqNum, ConfRev, TimeofEntry, ...
    }
    // The model keeps the written value, so reads return what was written.
    setModel(block, attribute.c_str(), MmsValue_clone(&value));
    return {};
}

// An empty reference clears the data set, and enabling is then refused. An unknown one is refused
// with nothing changed. Only a real change bumps ConfRev (1 becomes 2) and purges the buffer;
// rewriting the same reference only stores DatSet again.
mms::WriteResult ReportEngine::setDataSet(ControlBlock& block, const std::string& reference) {
    std::vector<mms::ObjectName> members;
    if (!reference.empty()) {
        const auto slash = reference.find('/');
        const auto set = slash == std::string::npos
                             ? std::nullopt
                             : model_.dataSets().find(reference.substr(0, slash), reference.substr(slash + 1));
        if (!set) return failure(DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID);
        members = set->members;
    }
    if (reference != block.dataSet) {
        block.dataSet = reference;
        block.members = std::move(members);
        block.confRev++;
        setModel(block, "ConfRev", MmsValue_newUnsignedFromUint32(block.confRev));
        clearBuffer(block);  // entries of another data set mean nothing now
        // Sending resumes with the first entry made for the new set.
        block.resumeAt = block.nextSerial;
    }
    setModel(block, "DatSet", MmsValue_newVisibleString(reference.c_str()));
    return {};
}

// Starts with no pending reasons and no deadlines. An unbuffered block is reserved by enabling.
void ReportEngine::enable(ControlBlock& block, ClientId client, Clock::time_point now) {
    block.enabled = true;
    block.owner = client;
    if (!block.buffered) {
        block.reserved = true;
        setModel(block, "Resv", MmsValue_newBoolean(true));
    }
    block.pending.assign(block.members.size(), 0);
    block.pendingValues.clear();
    block.pendingValues.resize(block.members.size());
    block.pendingDue.reset();
    block.integrityDue.reset();
    // The first integrity report falls one period after enabling; notifyPending_ tells observers
    // that a new deadline exists.
    if (block.triggers(Trigger::Integrity) && block.intgPd > 0) {
        block.integrityDue = now + std::chrono::milliseconds(block.intgPd);
        notifyPending_ = true;
    }
    setModel(block, "RptEna", MmsValue_newBoolean(true));
    block.sqNum = 0;  // every block counts its reports afresh with every enabling
    setModel(block, "SqNum", MmsValue_newUnsignedFromUint32(0));
    if (block.buffered) {
        block.buffering = true;
        // Sends everything from resumeAt, so a client resuming after an EntryID write gets what it
        // missed.
        sendBuffered(block);
    }
}

void ReportEngine::disable(ControlBlock& block) {
    // Changes waiting out BufTm become an entry for a buffered block but are dropped for an
    // unbuffered one.
    if (block.buffered) addPending(block);  // into the buffer, for the next enabling
    block.enabled = false;
    block.pending.assign(block.members.size(), 0);
    block.pendingValues.clear();
    block.pendingValues.resize(block.members.size());
    block.pendingDue.reset();
    block.integrityDue.reset();
    // A reserved block keeps its owner through disabling.
    if (!block.reserved) block.owner = 0;
    setModel(block, "RptEna", MmsValue_newBoolean(false));
}

void ReportEngine::release(ControlBlock& block) {
    block.owner = 0;
    block.reserved = false;
    // Only unbuffered blocks have a Resv attribute; buffered ones keep ResvTms as written.
    if (!block.buffered) setModel(block, "Resv", MmsValue_newBoolean(false));
}

void ReportEngine::clearBuffer(ControlBlock& block) {
    // The byte count bounding the buffer is reset too; resumeAt is left to the caller.
    std::deque<Entry>().swap(block.buffer);  // clear() may keep what it held
    block.bufferBytes = 0;
}

// Takes ownership of value.
void ReportEngine::setModel(const ControlBlock& block, const char* attribute, MmsValue* value) {
    model_.setValue(block.domain, block.item + '$' + attribute, MmsValuePtr(value));
}

// For every block that is enabled or buffering and whose TrgOps has this trigger, it marks each
// member that is the changed item or contains it. Member "LLN0$ST$Mod" is matched by
// "LLN0$ST$Mod$stVal" but not by "LLN0$ST$Mode".
void ReportEngine::dataChanged(const std::string& domain, const std::string& item, Trigger trigger) {
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto& owned : blocks_) {
            ControlBlock& block = *owned;
            if (!(block.enabled || block.buffering) || !block.triggers(trigger)) continue;
            // Resizes the pending state when the members changed since it was last sized, as after
            // a DatSet write.
            if (block.pending.size() != block.members.size()) {
                block.pending.assign(block.members.size(), 0);
                block.pendingValues.clear();
                block.pendingValues.resize(block.members.size());
            }
            for (std::size_t i = 0; i < block.members.size(); ++i) {
                const auto& member = block.members[i];
                const bool within = item.size() > member.itemId.size() && item[member.itemId.size()] == '$' &&
                                    item.compare(0, member.itemId.size(), member.itemId) == 0;
                if (member.domainId != domain || (item != member.itemId && !within)) continue;
                // A second change with the same trigger flushes the first as its own report, so an
                // earlier change is not hidden by a later one.
                if (block.pending[i] & bitOf(trigger)) addPending(block);  // the waiting report goes first
                block.pending[i] |= bitOf(trigger);
                // The value is read now, at the change.
                block.pendingValues[i] = model_.read(member.domainId, member.itemId);
                if (block.bufTm == 0) {
                    // With BufTm 0, each matched member makes its own entry.
                    addPending(block);
                } else if (!block.pendingDue) {
                    block.pendingDue = now + std::chrono::milliseconds(block.bufTm);
                    notifyPending_ = true;
                }
            }
        }
    }
    notify();
}

void ReportEngine::poll(Clock::time_point now, std::size_t maxReports) {
    {
        std::lock_guard lock(mutex_);
        std::size_t made = 0;
        // At most maxReports blocks make entries per call, in turns starting at nextPolled_, so
        // the first blocks cannot starve the rest.
        for (std::size_t k = 0; k < blocks_.size() && made < maxReports; ++k) {
            const std::size_t index = (nextPolled_ + k) % blocks_.size();
            ControlBlock& block = *blocks_[index];
            const std::uint64_t entries = block.nextSerial;
            if (block.pendingDue && *block.pendingDue <= now) addPending(block);
            if (block.integrityDue && *block.integrityDue <= now) {
                // An owner that has not taken the last two reports yet gets no more periods
                // meanwhile: a period shorter than the time to send its report would otherwise
                // pile up work for nobody. The next report it takes is as current as any.
                if (block.waiting < 2) {
                    addPending(block);
                    addAll(block, Trigger::Integrity);
                }
                const auto period = std::chrono::milliseconds(block.intgPd);
                // The next due time moves one period past the last, keeping the schedule. A whole
                // missed period restarts it from now, so a late poll gives one report, not a
                // burst. With intgPd 1000 and due 5000: polled at 5200 gives 6000, polled at 7500
                // gives 8500.
                block.integrityDue = *block.integrityDue + period > now ? *block.integrityDue + period : now + period;
                notifyPending_ = true;
            }
            if (block.nextSerial != entries) {
                ++made;
                nextPolled_ = index + 1;  // the next turn starts with the blocks after it
            }
        }
    }
    notify();
}

// Earliest of all blocks' BufTm and integrity deadlines; nullopt when none is set, so the caller
// can wait for a notification instead.
std::optional<ReportEngine::Clock::time_point> ReportEngine::nextDeadline() const {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next;
    for (const auto& block : blocks_)
        for (const auto& due : {block->pendingDue, block->integrityDue})
            if (due && (!next || *due < *next)) next = due;
    return next;
}

void ReportEngine::addPending(ControlBlock& block) {
    // The deadline is cleared even when nothing is pending.
    block.pendingDue.reset();
    if (std::none_of(block.pending.begin(), block.pending.end(), [](std::uint8_t r) { return r != 0; })) return;
    std::vector<std::uint8_t> reasons(block.members.size(), 0);
    // Swapping hands the entry the gathered reasons and values and leaves fresh, zeroed state for
    // new changes.
    std::swap(reasons, block.pending);
    std::vector<MmsValuePtr> values(block.members.size());
    std::swap(values, block.pendingValues);
    addEntry(block, reasons, &values);
}

void ReportEngine::addAll(ControlBlock& block, Trigger trigger) {
    // Passing no values makes addEntry read each member's current value.
    addEntry(block, std::vector<std::uint8_t>(block.members.size(), bitOf(trigger)), nullptr);
}

// Values are encoded at creation. An unbuffered entry goes out at once if the block is enabled and
// owned, and is otherwise discarded. A buffered entry is kept only while the block is buffering.
void ReportEngine::addEntry(ControlBlock& block, const std::vector<std::uint8_t>& reasons,
                            std::vector<MmsValuePtr>* values) {
    Entry entry;
    entry.serial = block.nextSerial++;
    entry.timeMs = systemMs();
    // The entry's time in ms in the first six octets, made unique by its serial in the last two.
    for (int i = 0; i < 6; ++i)
        entry.id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(entry.timeMs >> (40 - 8 * i));
    entry.id[6] = static_cast<std::uint8_t>(entry.serial >> 8);
    entry.id[7] = static_cast<std::uint8_t>(entry.serial);
    entry.reasons = reasons;
    ber::Writer encoded;
    for (std::size_t i = 0; i < block.members.size(); ++i) {
        if (entry.reasons[i] == 0) continue;
        // A value stored at the change is moved out and used once; otherwise the model's current
        // value is read.
        const MmsValuePtr value = values && (*values)[i]
                                      ? std::move((*values)[i])
                                      : model_.read(block.members[i].domainId, block.members[i].itemId);
        mms::encodeAccessResult(encoded, value.get());
        ++stats_.valuesEncoded;
    }
    entry.values = encoded.take();

    if (!block.buffered) {
        if (block.enabled && block.owner != 0) send(block, entry);
        return;
    }
    if (!block.buffering) return;
    // The block's TimeofEntry and EntryID attributes show the newest entry.
    MmsValue* timeOfEntry = MmsValue_newBinaryTime(false);
    MmsValue_setBinaryTime(timeOfEntry, entry.timeMs);
    MmsValue* entryId = MmsValue_newOctetString(0, 8);
    MmsValue_setOctetString(entryId, entry.id.data(), static_cast<int>(entry.id.size()));
    // Shrinking makes heapBytes measure what is actually kept.
    entry.values.shrink_to_fit();
    block.bufferBytes += entry.heapBytes();
    block.buffer.push_back(std::move(entry));
    // Bounds both the entry count and the bytes. The newest entry stays even when it alone exceeds
    // the byte bound.
    while (block.buffer.size() > kMaxBufferedEntries ||
           (block.bufferBytes > kMaxBufferedBytes && block.buffer.size() > 1)) {
        const Entry& oldest = block.buffer.front();
        // Only dropping an entry the client has not yet received sets overflow.
        if (oldest.serial >= block.resumeAt) block.overflow = true;
        block.bufferBytes -= oldest.heapBytes();
        block.buffer.pop_front();
        ++stats_.entriesDropped;
    }
    // resumeAt never falls below the oldest kept entry, so after drops sending starts there.
    block.resumeAt = std::max(block.resumeAt, block.buffer.front().serial);
    setModel(block, "EntryID", entryId);
    setModel(block, "TimeofEntry", timeOfEntry);
    if (block.enabled && block.owner != 0) sendBuffered(block);
}

void ReportEngine::sendBuffered(ControlBlock& block) {
    // The binary search relies on the buffer's ascending serials.
    auto next = std::lower_bound(block.buffer.begin(), block.buffer.end(), block.resumeAt,
                                 [](const Entry& entry, std::uint64_t serial) { return entry.serial < serial; });
    for (; next != block.buffer.end(); ++next) {
        send(block, *next);
        block.resumeAt = next->serial + 1;
    }
}

// Builds one report from the entry for the block's owner and queues it in the owner's outbox,
// whole or in segments fitting its maxPduSize. Without an owning client nothing happens, and sqNum
// stays as it is.
void ReportEngine::send(ControlBlock& block, const Entry& entry) {
    const auto client = clients_.find(block.owner);
    if (client == clients_.end()) return;

    std::uint32_t options = block.optFlds & ~(kOptFldsReserved | kOptFldsSegmentation);
    if (!block.buffered) options &= ~kOptFldsOfBufferedOnly;
    const auto has = [&](mms::ReportOption option) { return (options & (1u << option)) != 0; };
    const mms::ScopedName rpt{mms::ScopedName::Scope::Vmd, "", "RPT"};

    // Every included member's results encoded once: its reference, value and reason. Segments
    // are packed by adding up their sizes, so that a report costs the same however it is cut.
    struct Member {
        std::size_t index = 0;
        ber::ByteView value, reason;
        std::size_t referenceEnd = 0;  // in references
        std::size_t size = 0;
    };
    std::vector<Member> included;
    Bytes references;
    // One slot per 6-bit reason value, each encoded the first time a member needs it.
    std::vector<Bytes> reasonCodes(1u << kReasonSize);
    ber::Reader values(entry.values);
    // Walks entry.values in step with the nonzero reasons, since values hold only the included
    // members, in member order.
    for (std::size_t i = 0; i < entry.reasons.size(); ++i) {
        if (entry.reasons[i] == 0) continue;
        Member member;
        member.index = i;
        ber::Tlv value;
        if (!values.next(value)) {
            ++stats_.reportsDropped;  // cannot happen: the entry encoded them itself
            return;
        }
        member.value = value.whole;
        member.size = value.whole.size();
        if (has(mms::kOptDataReference)) {
            const std::string reference = block.members[i].domainId + '/' + block.members[i].itemId;
            const MmsValuePtr text(MmsValue_newVisibleString(reference.c_str()));
            const Bytes encoded = encodedResult(text.get());
            references.insert(references.end(), encoded.begin(), encoded.end());
            member.size += encoded.size();
        }
        // Cumulative, so a segment's references are the slice from the previous member's end to
        // its own last member's end.
        member.referenceEnd = references.size();
        if (has(mms::kOptReasonForInclusion)) {
            Bytes& code = reasonCodes[entry.reasons[i] & ((1u << kReasonSize) - 1)];
            if (code.empty()) {
                const MmsValuePtr bits(bitString(kReasonSize, entry.reasons[i]));
                code = encodedResult(bits.get());
            }
            member.reason = code;
            member.size += code.size();
        }
        included.push_back(member);
    }

    // The fields before the members' results, for included[from, to); a segment when segment
    // is set: (SubSqNum, more follow). Its size does not depend on which members it names.
    const auto header = [&](std::size_t from, std::size_t to, std::optional<std::pair<std::uint32_t, bool>> segment) {
        mms::ReportLayout report;
        // An empty RptID is replaced by the block's reference.
        const std::string rptId = block.rptId.empty() ? block.reference() : block.rptId;
        report.rptId.reset(MmsValue_newVisibleString(rptId.c_str()));
        report.optFlds.reset(bitString(kOptFldsSize, segment ? options | kOptFldsSegmentation : options));
        if (has(mms::kOptSequenceNumber)) report.seqNum.reset(MmsValue_newUnsignedFromUint32(block.sqNum));
        if (has(mms::kOptReportTimeStamp)) {
            report.timeOfEntry.reset(MmsValue_newBinaryTime(false));
            MmsValue_setBinaryTime(report.timeOfEntry.get(), entry.timeMs);
        }
        if (has(mms::kOptDataSetName)) report.dataSet.reset(MmsValue_newVisibleString(block.dataSet.c_str()));
        if (has(mms::kOptBufferOverflow)) report.bufferOverflow.reset(MmsValue_newBoolean(block.overflow));
        if (has(mms::kOptEntryId)) {
            report.entryId.reset(MmsValue_newOctetString(0, 8));
            MmsValue_setOctetString(report.entryId.get(), entry.id.data(), static_cast<int>(entry.id.size()));
        }
        if (has(mms::kOptConfigurationRevision)) report.confRev.reset(MmsValue_newUnsignedFromUint32(block.confRev));
        if (segment) {
            report.subSeqNum.reset(MmsValue_newUnsignedFromUint32(segment->first));
            report.moreSegmentsFollow.reset(MmsValue_newBoolean(segment->second));
        }
        // Spans all members, with bits set only for this report's or segment's members.
        report.inclusion.reset(MmsValue_newBitString(static_cast<int>(entry.reasons.size())));
        for (std::size_t k = from; k < to; ++k)
            MmsValue_setBitStringBit(report.inclusion.get(), static_cast<int>(included[k].index), true);
        ber::Writer w;
        for (const MmsValue* field : mms::joinReport(report)) mms::encodeAccessResult(w, field);
        return w.take();
    };
    // The report of included[from, to): references, values, reasons, each list in member order.
    const auto encode = [&](std::size_t from, std::size_t to, std::optional<std::pair<std::uint32_t, bool>> segment) {
        const Bytes fields = header(from, to, segment);
        std::vector<ber::ByteView> pieces{fields};
        // With no members, the report holds the header fields alone.
        if (from == to) return mms::encodeInformationReport(rpt, pieces);
        if (has(mms::kOptDataReference)) {
            const std::size_t begin = from == 0 ? 0 : included[from - 1].referenceEnd;
            pieces.push_back(ber::ByteView(references).subspan(begin, included[to - 1].referenceEnd - begin));
        }
        // Included members' values lie back to back in entry.values, so one span covers
        // included[from, to).
        const std::uint8_t* valuesBegin = included[from].value.data();
        pieces.push_back(ber::ByteView(valuesBegin, included[to - 1].value.data() + included[to - 1].value.size()));
        if (has(mms::kOptReasonForInclusion))
            for (std::size_t k = from; k < to; ++k) pieces.push_back(included[k].reason);
        return mms::encodeInformationReport(rpt, pieces);
    };

    // A negative maxPduSize counts as 0, which no report fits; every report is then dropped.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int32_t>(client->second.maxPduSize, 0));
    const auto sizeWith = [&](std::size_t results) { return mms::informationReportSize(rpt, results); };
    std::size_t membersSize = 0;
    for (const Member& member : included) membersSize += member.size;
    std::vector<Bytes> pdus;
    // The whole report goes unsegmented when its header plus all members fit.
    if (sizeWith(header(0, 0, std::nullopt).size() + membersSize) <= limit) {
        pdus.push_back(encode(0, included.size(), std::nullopt));
    } else {
        // Segments as large as the PDU size lets them be; one member too large for it alone
        // cannot be reported at all.
        std::size_t from = 0;
        for (std::uint32_t subSqNum = 0; from < included.size(); ++subSqNum) {
            // The header's size does not depend on which members it names, so this size serves for
            // the last segment too.
            std::size_t size = header(0, 0, std::make_pair(subSqNum, true)).size();
            std::size_t to = from;
            while (to < included.size() && sizeWith(size + included[to].size) <= limit) size += included[to++].size;
            if (to == from) {
                ++stats_.reportsDropped;
                return;
            }
            pdus.push_back(encode(from, to, std::make_pair(subSqNum, to < included.size())));
            from = to;
        }
    }
    // A report goes whole or not at all: its segments mean nothing without the others.
    Client& owner = client->second;
    // kMaxQueuedReports bounds the PDUs in the outbox; a report that would exceed it is dropped in
    // full.
    if (owner.outbox.size() + pdus.size() > kMaxQueuedReports) {
        stats_.reportsDropped += pdus.size();  // the association does not take what it gets
    } else if (!pdus.empty()) {
        for (auto& pdu : pdus) owner.outbox.push_back({std::move(pdu), nullptr});
        owner.outbox.back().lastOf = &block;
        ++block.waiting;
        stats_.reportsSent += pdus.size();
        notifyPending_ = true;
    }
    // sqNum advances and overflow clears even for a report dropped at a full outbox, so the client
    // sees a gap in sequence numbers. An unsegmentable report returns earlier, leaving both as
    // they were.
    block.overflow = false;
    // An unbuffered block goes from 255 to 0.
    block.sqNum = (block.sqNum + 1) % (block.buffered ? 65536u : 256u);
    setModel(block, "SqNum", MmsValue_newUnsignedFromUint32(block.sqNum));
}

void ReportEngine::notify() {
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared under mutex_, but observers run under observersMutex_ only, so they
        // may call takeReports or nextDeadline.
        if (!notifyPending_) return;
        notifyPending_ = false;
    }
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) observer();
}

int ReportEngine::addObserver(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    // Tokens come from nextObserver_ in rising order and are what removeObserver takes.
    const int token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void ReportEngine::removeObserver(int token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

ReportStats ReportEngine::stats() const {
    std::lock_guard lock(mutex_);
    ReportStats stats = stats_;
    // Buffered bytes are summed from the blocks at the time of the call, on top of the running
    // counters.
    for (const auto& block : blocks_) stats.bufferedBytes += block->bufferBytes;
    return stats;
}

}  // namespace relvaro::server
