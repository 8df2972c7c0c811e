// One association on the server side, without sockets: bytes from the peer in, TPKT frames
// to send out. The MmsServer runs one per TCP connection; tests drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iec61850/ber/ber.h"
#include "iec61850/iso/iso_stack.h"
#include "iec61850/server/data_sets.h"
#include "iec61850/server/file_service.h"
#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

class ServerAssociation {
public:
    ServerAssociation(ServedModel& model, const ServerOptions& options);
    ~ServerAssociation();
    ServerAssociation(const ServerAssociation&) = delete;
    ServerAssociation& operator=(const ServerAssociation&) = delete;

    // Feeds bytes received from the peer; returns the bytes to send (TPKT frames, possibly
    // none). After closed() turns true, send what was returned, then close the connection.
    ber::Bytes receive(ber::ByteView bytes);
    // The same, the bytes to send appended to out (whose storage a caller may keep reusing).
    void receive(ber::ByteView bytes, ber::Bytes& out);
    bool closed() const { return state_ == State::Closed; }
    bool associated() const { return state_ == State::Associated; }
    // Closed because the association's authentication did not satisfy the server.
    bool authenticationRefused() const { return authenticationRefused_; }
    // The reports waiting for this association, as TPKT frames (receive() appends them too).
    ber::Bytes takeReports();

    // Negotiated during the association.
    std::size_t tpduSize() const { return tpduSize_; }
    std::int32_t maxPduSize() const { return maxPduSize_; }

private:
    enum class State { AwaitConnect, AwaitAssociate, Associated, Closed };

    void onTpdu(const ber::Bytes& tpdu, ber::Bytes& out);
    void onAssociate(const ber::Bytes& tsdu, ber::Bytes& out);
    void onData(const ber::Bytes& tsdu, ber::Bytes& out);
    void onMmsPdu(const ber::Bytes& pdu, ber::Bytes& out);
    // The ACSE diagnostic refusing this authentication; nothing when it satisfies the server.
    std::optional<int> authenticationRefusal(const iso::AcseAuthentication& offered) const;
    void sendMms(const ber::Bytes& pdu, ber::Bytes& out);
    void sendMms(ber::FrontWriter& pdu, ber::Bytes& out);  // headers put in front of it
    void sendTsdu(const ber::Bytes& tsdu, ber::Bytes& out);

    ber::Bytes getNameList(std::uint32_t invokeId, const mms::GetNameListRequest& request);
    ber::Bytes read(std::uint32_t invokeId, const mms::ReadRequest& request);
    ber::Bytes write(std::uint32_t invokeId, const mms::WriteRequest& request);
    // One variable of a write: report control blocks and controls first, then the model.
    mms::WriteResult writeOne(const mms::ObjectName& variable, const MmsValue& value);
    // Reads and writes of part of a variable (alternate access).
    mms::MmsValuePtr readPart(const mms::ObjectName& variable);
    mms::WriteResult writePart(const mms::ObjectName& variable, const MmsValue& value);
    ber::Bytes variableAccessAttributes(std::uint32_t invokeId, const mms::VariableAccessAttributesRequest& request);
    ber::Bytes identify(std::uint32_t invokeId) const;

    ServedModel& model_;
    ServerOptions options_;
    State state_ = State::AwaitConnect;
    iso::TpktFramer framer_;
    iso::CotpReassembler reassembler_;
    std::size_t tpduSize_ = 8192;
    std::int32_t maxPduSize_ = 0;
    std::uint32_t mmsContextId_ = 3;
    bool authenticationRefused_ = false;

    // Where the last piece of each name list ended, so that a continuation over a list with
    // duplicate names carries on from the right place, also when a client fetches several
    // lists at once. One per scope, the oldest dropped beyond kMaxCursors.
    struct Cursor {
        int objectClass = -1;
        std::optional<std::string> domain;
        std::string lastName;
        std::size_t next = 0;
    };
    static constexpr std::size_t kMaxCursors = 64;
    std::vector<Cursor> cursors_;

    DataSetService dataSets_;
    // Sent before the answer being made (a refused control's LastApplError), and after it (its
    // CommandTermination).
    std::vector<ber::Bytes> beforeAnswer_;
    std::vector<ber::Bytes> afterAnswer_;
    ReportEngine* reports_ = nullptr;  // set once associated, when the model reports
    ReportEngine::ClientId reportClient_ = 0;
    std::optional<FileService> files_;  // with a served folder only
    ber::FrontWriter fileAnswer_;       // kept from one piece of a file to the next
};

}  // namespace relvaro::server
