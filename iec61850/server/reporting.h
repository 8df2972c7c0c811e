// Reporting on the server side: the report control blocks of a model (unbuffered and buffered),
// the data changes that trigger them, and the reports they send to the associations that own
// them.
//
// A report control block is a data object under FC RP (unbuffered) or BR (buffered) whose
// attributes the model serves as usual; every write to them comes here first, so that their
// values always tell the block's state. Per block:
//   - Resv (RP) / ResvTms (BR) reserve it for the writer; RptEna = TRUE enables it (and
//     reserves an unbuffered one); other associations' writes are then refused
//     (temporarily-unavailable), as are writes of its configuration while it is enabled.
//   - DatSet must name a data set of the model ("LD/LN$name"); a change counts ConfRev up and
//     purges the buffer.
//   - TrgOps dchg / qchg / dupd: a change of a member is reported after BufTm, together with
//     every other member that changed meanwhile; a member changing twice sends the waiting
//     report first. integrity: every member each IntgPd ms. GI = TRUE: every member at once.
//   - A buffered block keeps its entries (EntryID, TimeofEntry) from its first enabling on,
//     also while disabled or while nobody is connected, at most kMaxBufferedEntries of them
//     holding at most kMaxBufferedBytes of heap; what is dropped for room shows as BufOvfl in
//     the next report.
//     Writing EntryID of a buffered entry (or zeros) chooses where the next enabling resumes;
//     PurgeBuf empties the buffer.
//   - A report too large for its association's PDU size is sent in segments (SubSqNum,
//     MoreSegmentsFollow). Each value is encoded once, when its entry is made.
//   - While an owner has not taken a block's last two reports, its integrity periods pass
//     without a report: the owner is behind, and a period shorter than sending takes would
//     pile up work.
//   - An association that ends releases what it owned; unbuffered reports stop with it.
//
// Thread-safe. Model values are read and written through the model's own interface; the
// model calls dataChanged without holding its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/mms/mms_pdu.h"

namespace relvaro::server {

class IedModel;

// Why a member is reported; the numbers are the bits of TrgOps and of the reason code.
enum class Trigger : int { DataChange = 1, QualityChange = 2, DataUpdate = 3, Integrity = 4, GeneralInterrogation = 5 };

struct ReportStats {
    std::uint64_t reportsSent = 0;     // report PDUs handed to associations (segments count one each)
    std::uint64_t entriesDropped = 0;  // buffered entries dropped for room
    std::uint64_t reportsDropped = 0;  // for an association that did not take its reports, or too large to send
    std::uint64_t valuesEncoded = 0;   // member values encoded for entries: each once, however it is sent
    std::size_t bufferedBytes = 0;     // heap the buffered blocks' entries hold now
};

class ReportEngine {
public:
    using Clock = std::chrono::steady_clock;
    using ClientId = std::uint64_t;

    static constexpr std::size_t kMaxBufferedEntries = 1000;  // per buffered block
    // Per buffered block: the heap its entries hold (each its encoded values, one reason octet per
    // member of the data set, and its bookkeeping); a single larger entry is kept alone.
    static constexpr std::size_t kMaxBufferedBytes = 4u << 20;
    static constexpr std::size_t kMaxQueuedReports = 1000;  // per association not yet taken

    explicit ReportEngine(IedModel& model);
    ~ReportEngine();
    ReportEngine(const ReportEngine&) = delete;
    ReportEngine& operator=(const ReportEngine&) = delete;

    // A block the model serves: domain and its MMS name, e.g. "LLN0$RP$urcbEvents01". Its
    // configuration is read from the model's values. Call before serving.
    void addControlBlock(const std::string& domain, const std::string& item, bool buffered);

    // An association that may own blocks; its reports fit maxPduSize.
    ClientId attach(std::int32_t maxPduSize);
    void detach(ClientId client);
    // The report PDUs (InformationReports) waiting for the association, in order.
    std::vector<ber::Bytes> takeReports(ClientId client);

    // A write of a block's attribute; nullopt when the name is none (the model answers it).
    std::optional<mms::WriteResult> write(ClientId client, const std::string& domain, const std::string& item,
                                          const MmsValue& value);
    // A data attribute of the model was set (item: its MMS name).
    void dataChanged(const std::string& domain, const std::string& item, Trigger trigger);
    // Sends what is due by now (BufTm and integrity periods), at most maxReports of it; the
    // blocks left wait for the next call, which starts with them, so that a caller serving
    // other work in between gives every block its turn.
    void poll(Clock::time_point now, std::size_t maxReports = SIZE_MAX);
    std::optional<Clock::time_point> nextDeadline() const;

    // Called, from any thread and without the engine's lock, when an association has reports to
    // take or the next deadline came nearer. Returns a token for removeObserver, after which the
    // observer is not running and never runs again.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);

    ReportStats stats() const;

private:
    struct Entry;
    struct ControlBlock;
    struct Client;

    ControlBlock* blockOf(const std::string& domain, const std::string& item, std::string& attribute);
    mms::WriteResult writeAttribute(ControlBlock& block, ClientId client, const std::string& attribute,
                                    const MmsValue& value, Clock::time_point now);
    mms::WriteResult setDataSet(ControlBlock& block, const std::string& reference);
    void enable(ControlBlock& block, ClientId client, Clock::time_point now);
    void disable(ControlBlock& block);
    void release(ControlBlock& block);
    void setModel(const ControlBlock& block, const char* attribute, MmsValue* value);

    // Makes an entry of the members whose reason is set, then sends or buffers it.
    // Values given (by member) are used, the others read.
    void addEntry(ControlBlock& block, const std::vector<std::uint8_t>& reasons, std::vector<mms::MmsValuePtr>* values);
    void addPending(ControlBlock& block);
    void addAll(ControlBlock& block, Trigger trigger);
    void sendBuffered(ControlBlock& block);
    void send(ControlBlock& block, const Entry& entry);
    void clearBuffer(ControlBlock& block);
    void notify();

    IedModel& model_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ControlBlock>> blocks_;
    std::map<ClientId, Client> clients_;
    ClientId nextClient_ = 1;
    std::uint64_t lastEntryMs_ = 0;
    std::size_t nextPolled_ = 0;  // the block poll looks at first
    ReportStats stats_;
    bool notifyPending_ = false;  // something for observers since the last notify

    std::mutex observersMutex_;  // held while observers run, so removal waits for them
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 1;
};

}  // namespace relvaro::server
