// Writes the seed corpora of the fuzz targets: the recorded conversations cut at each layer,
// and what our own encoders produce for every PDU and Data type.
//   fuzz_make_seeds <corpus directory>     (fuzz/corpus; one sub-directory per target)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/data_codec.h"
#include "iec61850/mms/file_services.h"
#include "iec61850/mms/identify.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "tests/support/test_support.h"

namespace {

using relvaro::ber::Bytes;
using relvaro::ber::ByteView;
namespace iso = relvaro::iso;
namespace mms = relvaro::mms;
namespace fs = std::filesystem;

// Filled by every add call and written out only at the end of main. Because std::map keeps keys
// sorted, targets and seed names come out in sorted order, and a later add with the same target
// and name replaces the earlier bytes.
std::map<std::string, std::map<std::string, Bytes>> seeds;  // target -> name -> bytes

// Copies the viewed bytes into the map, so the view may point into a temporary, such as the Bytes
// returned by an encode call, that ends right after this call.
void add(const std::string& target, const std::string& name, ByteView bytes) {
    seeds[target][name] = Bytes(bytes.begin(), bytes.end());
}

// Takes ownership of value: it is encoded on its own and then freed with MmsValue_delete before
// returning. The caller must not touch the pointer afterwards, which is why the values are used in
// PDUs first and passed here last.
Bytes dataElement(MmsValue* value) {
    relvaro::ber::Writer writer;
    mms::encodeData(writer, *value);
    MmsValue_delete(value);
    return writer.take();
}

// The service element and, for read responses, each Data element of one MMS PDU.
void addMmsPdu(const std::string& name, ByteView pdu) {
    // The whole PDU always seeds mms_pdu, even when it does not decode, so undecodable inputs
    // still reach the generic target.
    add("mms_pdu", name, pdu);
    const auto decoded = mms::decodePdu(pdu);
    if (!decoded) return;
    // whole is the service element's tag, length and content together; the read branch below walks
    // only its content.
    const ByteView service = decoded->serviceElement.whole;
    // An unconfirmed PDU seeds two targets: the report target gets just its service element, and
    // client_reports gets the whole PDU.
    if (decoded->type == mms::PduType::Unconfirmed) {
        add("mms_information_report", name, service);
        add("client_reports", name, pdu);
    }
    switch (decoded->service) {
        case mms::Service::GetNameList: add("mms_getnamelist", name, service); break;
        case mms::Service::Read: {
            add("mms_read", name, service);
            // Walks the read service's fields; only the field tagged 0xA1 in a confirmed response
            // is opened. Each child becomes its own mms_data seed, numbered from 0, e.g. "name-0",
            // "name-1".
            relvaro::ber::Reader fields(decoded->serviceElement.content);
            relvaro::ber::Tlv field;
            while (fields.next(field)) {
                // Requests carry no Data, so for them every field is skipped and only the mms_read
                // seed above remains.
                if (!field.is(0xA1) || decoded->type != mms::PduType::ConfirmedResponse) continue;
                relvaro::ber::Reader results(field.content);
                relvaro::ber::Tlv result;
                for (int i = 0; results.next(result); ++i)
                    add("mms_data", name + "-" + std::to_string(i), result.whole);
            }
            break;
        }
        case mms::Service::Write: add("mms_write", name, service); break;
        case mms::Service::DefineNamedVariableList:
        case mms::Service::GetNamedVariableListAttributes:
        case mms::Service::DeleteNamedVariableList: add("mms_variable_list", name, service); break;
        case mms::Service::GetVariableAccessAttributes: add("mms_types", name, service); break;
        case mms::Service::Identify: add("mms_identify", name, service); break;
        case mms::Service::FileDirectory:
        case mms::Service::FileOpen:
        case mms::Service::FileRead:
        case mms::Service::FileClose:
        case mms::Service::FileDelete: add("mms_files", name, service); break;
        // Any other service gets only the mms_pdu seed added at the top.
        default: break;
    }
}

// One recorded conversation, cut into TPKT streams, TSDUs and MMS PDUs.
void addRecording(const std::string& file) {
    // Each recorded frame is appended whole, in recorded order, to one of these two streams,
    // chosen by the direction found for it.
    Bytes clientStream;
    Bytes serverStream;
    // Lives across all frames of the recording, so a TSDU whose data TPDUs are spread over several
    // frames is still put back together.
    iso::CotpReassembler reassembler(1 << 20);
    // Frame numbers 1 to 99 are tried; recordedFrame throws for ones it cannot give, and those are
    // skipped, so gaps in the numbering are tolerated.
    for (int number = 1; number < 100; ++number) {
        Bytes frame;
        try {
            frame = relvaro::test::recordedFrame(file, number);
        } catch (const std::exception&) {
            continue;
        }
        const std::string name = file + "-frame-" + std::to_string(number);
        // A new framer for each frame, so only TPKTs complete within that one frame are yielded;
        // any partial remainder is dropped with the framer.
        iso::TpktFramer framer;
        framer.feed(frame);
        Bytes tpdu;
        // Starts as server. A connect request or an associate request sets it to client. A data
        // SPDU sets it from its MMS PDU type, so with several TPDUs in one frame the last such
        // SPDU decides.
        bool fromClient = false;
        while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
            const auto cotp = iso::decodeCotp(tpdu);
            if (!cotp) continue;
            if (cotp->type == iso::CotpType::ConnectRequest) fromClient = true;
            // Only data TPDUs go to the reassembler, and a TSDU is taken only once complete,
            // giving one session seed per whole TSDU rather than per TPDU.
            if (cotp->type != iso::CotpType::Data || !reassembler.add(*cotp) || !reassembler.complete()) continue;
            const Bytes tsdu = reassembler.take();
            add("session", name, tsdu);
            // Decodes are tried in order: associate request, then associate response with any
            // outcome other than Malformed, then user data. The MMS PDU inside an association is
            // seeded under the "-initiate" suffix.
            if (const auto request = iso::decodeAssociateRequest(tsdu)) {
                fromClient = true;
                add("association", name, tsdu);
                addMmsPdu(name + "-initiate", request->mmsPdu);
            } else if (const auto response = iso::decodeAssociateResponse(tsdu);
                       response.outcome != iso::AssociateOutcome::Malformed) {
                add("association", name, tsdu);
                addMmsPdu(name + "-initiate", response.mmsPdu);
            } else if (const auto data = iso::decodeUserData(tsdu); data && data->kind == iso::SpduKind::Data) {
                addMmsPdu(name, data->mmsPdu);
                const auto pdu = mms::decodePdu(data->mmsPdu);
                // A confirmed request marks the frame as client; a response, report or undecodable
                // PDU marks it as server.
                fromClient = pdu && pdu->type == mms::PduType::ConfirmedRequest;
            }
        }
        // Added after the loop, so frames that produced no complete TSDU still seed tpkt_cotp.
        add("tpkt_cotp", name, frame);
        Bytes& stream = fromClient ? clientStream : serverStream;
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The server frames, concatenated, seed tpkt_cotp as one long input; the client frames,
    // concatenated, seed the server_stream target.
    add("tpkt_cotp", file + "-server-stream", serverStream);
    add("server_stream", file + "-client-stream", clientStream);
}

// A client's whole stream from the requests of a recording of MMS PDUs alone: connect,
// associate, then each confirmed request, for the server over an IED model.
void addDeviceStream(const std::string& file) {
    // Built rather than recorded. It starts with a connect request, then an association carrying a
    // default initiate request, cut into TPKTs with the same 8192 argument used for each request
    // below.
    Bytes stream = iso::encodeConnectRequest({});
    for (const Bytes& tpkt : iso::encodeDataTpkts(iso::encodeAssociateRequest(mms::encodeInitiateRequest({})), 8192))
        stream.insert(stream.end(), tpkt.begin(), tpkt.end());
    // Frames 1 to 199; missing ones are skipped. Responses and unconfirmed PDUs are dropped, since
    // a client sends only confirmed requests.
    for (int number = 1; number < 200; ++number) {
        Bytes pdu;
        try {
            pdu = relvaro::test::recordedFrame(file, number);
        } catch (const std::exception&) {
            continue;
        }
        const auto decoded = mms::decodePdu(pdu);
        if (!decoded || decoded->type != mms::PduType::ConfirmedRequest) continue;
        for (const Bytes& tpkt : iso::encodeDataTpkts(iso::encodeUserData(pdu), 8192))
            stream.insert(stream.end(), tpkt.begin(), tpkt.end());
    }
    add("server_device_stream", file + "-client-stream", stream);
}

// MMS PDUs recorded alone (the "*-mms" files).
void addRecordedPdus(const std::string& file) {
    // Each frame goes through addMmsPdu under "file-frame-N". The empty catch skips missing frames
    // and also any exception thrown while adding one.
    for (int number = 1; number < 200; ++number) {
        try {
            addMmsPdu(file + "-frame-" + std::to_string(number), relvaro::test::recordedFrame(file, number));
        } catch (const std::exception&) {}
    }
}

void addEncoded() {
    // association and the session SPDUs around it
    const Bytes initiateRequest = mms::encodeInitiateRequest({});
    const Bytes initiateResponse = mms::encodeInitiateResponse({});
    const Bytes associateRequest = iso::encodeAssociateRequest(initiateRequest);
    add("association", "encoded-request", associateRequest);
    // The accept is built from the decoded request, so it is seeded only when the encoded request
    // decodes again.
    const auto request = iso::decodeAssociateRequest(associateRequest);
    if (request) add("association", "encoded-accept", iso::encodeAssociateAccept(initiateResponse, *request));
    add("association", "encoded-refuse", iso::encodeAssociateRefuse());
    add("association", "encoded-abort", iso::encodeAbort());

    // the association request with a right, a wrong and no password, as recorded
    for (const int frame : {8, 26, 37})
        add("acse_authentication", "password-auth-frame-" + std::to_string(frame),
            relvaro::test::recordedFrame("password-auth", frame));
    // The same abort SPDU seeds session as well, under the same name as in association but in its
    // own directory.
    add("session", "encoded-abort", iso::encodeAbort());
    add("mms_pdu", "encoded-initiate-request", initiateRequest);
    add("mms_pdu", "encoded-initiate-response", initiateResponse);

    // COTP
    add("tpkt_cotp", "encoded-cr", iso::encodeConnectRequest({}));
    add("tpkt_cotp", "encoded-dr", iso::encodeDisconnectRequest(1, 0));
    Bytes segmented;
    // 20 000 octets of 0x5A, cut with a 1024 argument, give a run of many data TPKTs, so the
    // reassembly of one TSDU over many TPDUs is exercised.
    Bytes big(20000, 0x5A);
    for (const Bytes& tpkt : iso::encodeDataTpkts(iso::encodeUserData(big), 1024))
        segmented.insert(segmented.end(), tpkt.begin(), tpkt.end());
    add("tpkt_cotp", "encoded-segmented", segmented);

    // every Data type, and nesting
    std::vector<std::pair<std::string, MmsValue*>> values{
        {"boolean", MmsValue_newBoolean(true)},
        {"bitstring", MmsValue_newBitString(13)},
        {"integer", MmsValue_newIntegerFromInt64(-1234567890123LL)},
        {"unsigned", MmsValue_newUnsignedFromUint32(4000000000U)},
        {"float", MmsValue_newFloat(1.5f)},
        {"double", MmsValue_newDouble(-2.25)},
        {"octets", MmsValue_newOctetString(6, 6)},
        {"visible", MmsValue_newVisibleString("Relvaro")},
        {"mmsstring", MmsValue_newMmsString("\xE5\x8F\x98\xE7\x94\xB5")},
        {"utctime", MmsValue_newUtcTimeByMsTime(1615817229500ULL)},
        {"binarytime", MmsValue_newBinaryTime(false)},
    };
    // The structure holds false and an array of 7 and -7, covering nesting two levels deep. As the
    // last entry of values, it is what all.back() passes to the write request.
    MmsValue* structure = MmsValue_createEmptyStructure(2);
    MmsValue_setElement(structure, 0, MmsValue_newBoolean(false));
    MmsValue* array = MmsValue_createEmptyArray(2);
    MmsValue_setElement(array, 0, MmsValue_newIntegerFromInt32(7));
    MmsValue_setElement(array, 1, MmsValue_newIntegerFromInt32(-7));
    MmsValue_setElement(structure, 1, array);
    values.emplace_back("structure", structure);
    // Non-owning copies of the same pointers; both PDUs must be encoded before the loop at 211
    // frees each value through dataElement.
    std::vector<const MmsValue*> all;
    for (const auto& [name, value] : values) all.push_back(value);
    // As a confirmed read response, this is split again by addMmsPdu into per-result mms_data
    // seeds named "encoded-read-response-0" and so on.
    addMmsPdu("encoded-read-response", mms::encodeReadResponse(3, all));
    addMmsPdu("encoded-write-request", mms::encodeWriteRequest(4, {{"LD", "LLN0$ST$Mod$stVal"}}, {all.back()}));
    for (auto& [name, value] : values) add("mms_data", "encoded-" + name, dataElement(value));

    // the other PDUs
    addMmsPdu("encoded-getnamelist-domains",
              mms::encodeGetNameListRequest(1, {mms::kDomain, std::nullopt, std::nullopt}));
    addMmsPdu("encoded-getnamelist-variables",
              mms::encodeGetNameListRequest(2, {mms::kNamedVariable, "LD", "LLN0$ST"}));
    addMmsPdu("encoded-getnamelist-response", mms::encodeGetNameListResponse(2, {{"LLN0", "LLN0$ST"}, false}));
    addMmsPdu("encoded-read-request", mms::encodeReadRequest(3, {{{"LD", "LLN0$ST$Mod$stVal"}}, false}));
    // One success and one object-access-denied result cover both branches of a write result.
    addMmsPdu("encoded-write-response", mms::encodeWriteResponse(4, {{true, DATA_ACCESS_ERROR_SUCCESS},
                                                                     {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED}}));
    addMmsPdu("encoded-confirmed-error", mms::encodeConfirmedError(5, {7, 3}));
    addMmsPdu("encoded-reject", mms::encodeReject(6, 1, 1));
    // std::nullopt in place of the number used at 223 covers a reject that carries no id.
    addMmsPdu("encoded-reject-without-id", mms::encodeReject(std::nullopt, 5, 1));
    addMmsPdu("encoded-conclude-request", mms::encodeConcludeRequest());

    // a type of every kind, arrays and unnamed components included
    auto simple = [](MmsType type, int size, const char* name) {
        mms::TypeSpecification t;
        t.type = type;
        t.size = size;
        t.name = name;
        return t;
    };
    mms::VariableAccessAttributes attributes;
    attributes.mmsDeletable = true;
    attributes.type.type = MMS_STRUCTURE;
    // An array whose single element type is an integer with an empty name, covering unnamed
    // components.
    mms::TypeSpecification arrayType = simple(MMS_ARRAY, 16, "array");
    arrayType.elements.push_back(simple(MMS_INTEGER, 8, ""));
    mms::TypeSpecification real = simple(MMS_FLOAT, 64, "real");
    // Only this float spec sets exponentWidth, here 11 with a size of 64.
    real.exponentWidth = 11;
    attributes.type.elements = {arrayType,
                                real,
                                simple(MMS_BOOLEAN, 0, "b"),
                                simple(MMS_BIT_STRING, -13, "q"),
                                simple(MMS_UNSIGNED, 32, "u"),
                                simple(MMS_OCTET_STRING, -64, "o"),
                                simple(MMS_VISIBLE_STRING, -255, "v"),
                                simple(MMS_STRING, -255, "s"),
                                simple(MMS_GENERALIZED_TIME, 0, "g"),
                                simple(MMS_BINARY_TIME, 6, "bt"),
                                simple(MMS_BCD, 8, "bcd"),
                                simple(MMS_OBJ_ID, 0, "oid"),
                                simple(MMS_UTC_TIME, 0, "t")};
    addMmsPdu("encoded-types-response", mms::encodeGetVariableAccessAttributesResponse(8, attributes));
    addMmsPdu("encoded-types-request", mms::encodeGetVariableAccessAttributesRequest(8, {"LD", "LLN0"}));

    // identify and the file services
    addMmsPdu("encoded-identify-request", mms::encodeIdentifyRequest(9));
    addMmsPdu("encoded-identify-response", mms::encodeIdentifyResponse(9, {"Relvaro", "relvaro-ied", "0.1.0"}));
    // Shared by the directory and the open responses, so both carry the same size and time.
    const mms::FileAttributes dated{4096, 1797418740123ULL};
    addMmsPdu("encoded-file-directory-request", mms::encodeFileDirectoryRequest(10, {"COMTRADE", "COMTRADE/a.cfg"}));
    addMmsPdu("encoded-file-directory-response",
              mms::encodeFileDirectoryResponse(
                  10, {{{"COMTRADE/a.cfg", dated}, {"COMTRADE/sub/", {0, std::nullopt}}}, true}));
    addMmsPdu("encoded-file-open-request", mms::encodeFileOpenRequest(11, {"COMTRADE/a.dat", 0}));
    addMmsPdu("encoded-file-open-response", mms::encodeFileOpenResponse(11, {1, dated}));
    addMmsPdu("encoded-file-read-request", mms::encodeFileReadRequest(12, 1));
    // Five octets of file content, "1,0" followed by CR LF.
    addMmsPdu("encoded-file-read-response", mms::encodeFileReadResponse(12, Bytes{'1', ',', '0', '\r', '\n'}, false));
    addMmsPdu("encoded-file-close-request", mms::encodeFileCloseRequest(13, 1));
    addMmsPdu("encoded-file-close-response", mms::encodeFileCloseResponse(13));
    addMmsPdu("encoded-file-delete-request", mms::encodeFileDeleteRequest(14, "COMTRADE/a.cfg"));
    addMmsPdu("encoded-file-delete-response", mms::encodeFileDeleteResponse(14));
}

// The SCL files of the tests, whole.
void addSclFiles() {
    // Every entry in the scl folder is read whole in binary, with no extension filter, and seeded
    // under its file name.
    for (const auto& entry : fs::directory_iterator(fs::path(RELVARO_TEST_DATA_DIR) / "scl")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        add("scl_reader", entry.path().filename().string(), bytes);
    }
    // Generated: instance values nested far past the types' limit, and a device of many nodes;
    // each within the smoke run's 20 000 octets.
    const std::string head =
        "<?xml version=\"1.0\"?>\n<SCL><IED name=\"F\"><AccessPoint name=\"S\"><Server><LDevice inst=\"LD\">\n";
    const std::string tail =
        "</LDevice></Server></AccessPoint></IED><DataTypeTemplates><LNodeType id=\"T\" lnClass=\"GGIO\"><DO "
        "name=\"Beh\" type=\"E\"/></LNodeType><DOType id=\"E\" cdc=\"ENS\"><DA name=\"stVal\" bType=\"INT32\" "
        "fc=\"ST\"/></DOType></DataTypeTemplates></SCL>\n";
    // 900 opening SDI tags, the DAI, then 900 closing ones, so the value sits 900 levels below its
    // DOI.
    std::string deep = head + "<LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"T\"><DOI name=\"Beh\">";
    for (int i = 0; i < 900; ++i) deep += "<SDI name=\"s\">";
    deep += "<DAI name=\"stVal\"><Val>1</Val></DAI>";
    for (int i = 0; i < 900; ++i) deep += "</SDI>";
    deep += "</DOI></LN0>\n" + tail;
    add("scl_reader", "generated_deep_nesting.scd", Bytes(deep.begin(), deep.end()));
    std::string many = head + "<LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"T\"/>\n";
    // LLN0 plus 450 GGIO nodes with inst 1 to 450, all of type T from the shared tail.
    for (int i = 1; i <= 450; ++i) many += "<LN lnClass=\"GGIO\" inst=\"" + std::to_string(i) + "\" lnType=\"T\"/>\n";
    many += tail;
    add("scl_reader", "generated_many_nodes.scd", Bytes(many.begin(), many.end()));
}

// Each COMTRADE fixture as one input: its configuration, the marker line of fuzz_targets.h
// (kComtradeDataMarker), its data.
void addComtradeFiles() {
    // Only .cfg files start a fixture; the .dat with the same stem is appended after the marker.
    const fs::path folder = fs::path(RELVARO_TEST_DATA_DIR) / "comtrade";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".cfg") continue;
        Bytes bytes;
        for (const fs::path& file : {entry.path(), fs::path(entry.path()).replace_extension(".dat")}) {
            std::ifstream in(file, std::ios::binary);
            bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // Inserted only after the configuration, so the layout is configuration, marker, data.
            if (file.extension() == ".cfg") {
                const std::string marker = "\n=====dat=====\n";
                bytes.insert(bytes.end(), marker.begin(), marker.end());
            }
        }
        // Named by the stem, so "x.cfg" and "x.dat" together become the seed "x".
        add("comtrade", entry.path().stem().string(), bytes);
    }
}

}  // namespace

// Exits with 2 and a usage line unless exactly one argument, the corpus directory, is given.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // Every generator only adds to seeds; nothing is written until all have run.
    addRecording("session");
    addRecording("continuation");
    addRecordedPdus("datasets-mms");
    addRecordedPdus("altaccess-mms");
    addRecordedPdus("reports-urcb-mms");
    addRecordedPdus("reports-brcb-mms");
    addRecordedPdus("typedisc-mms");
    addRecordedPdus("typedisc-bean-mms");
    addRecordedPdus("identify-mms");
    addRecordedPdus("controls-mms");
    addRecordedPdus("controls-refused-mms");
    for (const char* file : {"reports-urcb-mms", "reports-brcb-mms", "reports-example-mms", "controls-mms",
                             "controls-refused-mms", "datasets-mms"})
        addDeviceStream(file);
    addEncoded();
    addSclFiles();
    addComtradeFiles();
    // Each target becomes a subdirectory, created if needed. Each seed becomes a file named by its
    // key, replacing any file of that name already there.
    for (const auto& [target, files] : seeds) {
        const fs::path directory = fs::path(argv[1]) / target;
        fs::create_directories(directory);
        for (const auto& [name, bytes] : files) {
            std::ofstream out(directory / name, std::ios::binary);
            // The raw bytes are written as they are, with no separator or trailer.
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        // One line per target: the name padded to 16 columns, then its seed count.
        std::printf("%-16s %zu seeds\n", target.c_str(), files.size());
    }
    return 0;
}
