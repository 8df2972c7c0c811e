// relvaro-bench-abuse: the demo IED (a separate relvaro-ied process) under load and abuse on
// 127.0.0.1, bounded in count and time; prints the rows of docs/RELIABILITY.md's table.
//
//   relvaro-bench-abuse IED-PROGRAM [load] [flood] [amplify] [segmented] [brcbs] [folder]   (all when none is named)
//
//   load     1 000 associations reading for 30 s: reads/s, latency percentiles, server RSS
//   flood    idle sockets up to the descriptor limit while a normal client connects and reads
//   amplify  reads naming a whole logical node 2 800 times, beside 50 normal readers
//   segmented  unbuffered blocks on 1 850-member data sets (reports in two segments), IntgPd 1 ms
//   brcbs    15 buffered blocks on 1 000-member data sets, IntgPd 1 ms (--scale 5)
//   folder   a folder of 100 000 files listed again and again, beside 10 normal readers
//
// Linux only (processes, /proc).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"
#include "linked_list.h"

namespace {

using namespace relvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The reference every Client::read asks for with functional constraint MX; a read counts as good
// only when the answer is a float.
const char* const kValue = "E1Q1MEAS/MMXU1.TotW.mag.f";

// --- the IED as a child process ----------------------------------------------------------

class IedProcess {
public:
    // Starts the program with --port 0 and the given options, with descriptor limit `files`
    // (0: as inherited); waits for the port it prints.
    IedProcess(const std::string& program, const std::vector<std::string>& options, rlim_t files = 0) {
        // A pipe from the child's stdout lets the parent learn the port the IED chose after being
        // started with --port 0.
        int out[2];
        // On failure no child exists: pid_ stays -1 and port_ 0, so the destructor neither signals
        // nor waits.
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // The limit is set in the child before execv, so only the IED gets it; the bench keeps
            // the limit it raised in main.
            if (files != 0) {
                rlimit limit{files, files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<std::string> args{program, "--port", "0"};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            // execv needs mutable, null-terminated char pointers; they point into args, which
            // lives until exec replaces the process.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only if execv failed; _exit ends the child without flushing the stdio
            // buffers it copied from the parent.
            _exit(127);
        }
        // The parent closes its write end, so fgets sees end of file once the child closes stdout
        // or exits.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[512];
        // Reads line by line until the announcement; if the IED ends without printing it, port_
        // stays 0.
        while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
            if (const char* at = std::strstr(line, "serving on 127.0.0.1:")) {
                port_ = static_cast<std::uint16_t>(std::atoi(at + std::strlen("serving on 127.0.0.1:")));
                break;
            }
        }
        // The rest of its output is not needed; leaving the pipe open keeps it from SIGPIPE.
        pipe_ = in;
    }
    ~IedProcess() {
        if (pid_ > 0) {
            // SIGTERM, then a blocking waitpid reaps the child, so each scenario's IED is gone
            // before the next one starts.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (pipe_ != nullptr) std::fclose(pipe_);
    }
    // Copies are deleted: two copies would signal and reap the same child twice.
    IedProcess(const IedProcess&) = delete;
    IedProcess& operator=(const IedProcess&) = delete;

    std::uint16_t port() const { return port_; }

    // Resident memory now, in MB.
    double rssMb() const { return statusKb("VmRSS:") / 1024.0; }
    // CPU time used so far, in seconds.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in field 2 is in parentheses and may hold spaces, so parsing starts two
        // characters after the last ')', at field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        // Fields 14 and 15 of /proc/PID/stat are user and system time in clock ticks; their sum
        // over _SC_CLK_TCK gives seconds, e.g. 250 ticks at 100 per second is 2.5 s.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // Returns the number after `key` in /proc/PID/status, or 0 when the file or the line is
    // missing; VmRSS is given in kB.
    long statusKb(const char* key) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
        return 0;
    }

    // -1 when no child was forked; the destructor only signals a positive pid.
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    FILE* pipe_ = nullptr;
};

// --- clients -----------------------------------------------------------------------------

struct Client {
    // The connection is tried at once; success or failure is left in `error`, which callers check
    // before using the client.
    explicit Client(std::uint16_t port, std::chrono::milliseconds connectTimeout = 10s)
        : handle(IedConnection_create()) {
        IedConnection_setConnectTimeout(handle, static_cast<uint32_t>(connectTimeout.count()));
        IedConnection_connect(handle, &error, "127.0.0.1", port);
    }
    // Each Client owns its handle and destroys it, whether or not connecting succeeded.
    ~Client() { IedConnection_destroy(handle); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool read() {
        IedClientError readError = IED_ERROR_UNKNOWN;
        MmsValue* value = IedConnection_readObject(handle, &readError, kValue, IEC61850_FC_MX);
        // A read is good only with no error, a value and a float type; anything else counts as
        // failed in the latencies.
        const bool ok = readError == IED_ERROR_OK && value != nullptr && MmsValue_getType(value) == MMS_FLOAT;
        MmsValue_delete(value);
        return ok;
    }

    IedConnection handle;
    IedClientError error = IED_ERROR_UNKNOWN;
};

// A TCP connection to 127.0.0.1 that sends and receives raw bytes; -1 when none could be made.
int rawConnect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a request's segments go at once
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connect closes the socket, so a flood that stops here leaks no descriptor.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and any zero or negative result gives false.
bool sendAll(int fd, const ber::Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendTsdu(int fd, const ber::Bytes& tsdu) {
    // Each TPKT from iso::encodeDataTpkts (size argument 8192) is sent whole and in order; the
    // first failed send stops the rest.
    for (const auto& tpkt : iso::encodeDataTpkts(tsdu, 8192))
        if (!sendAll(fd, tpkt)) return false;
    return true;
}

// The next whole TSDU (or a CC's TPDU) from the peer; counts the octets received.
std::optional<ber::Bytes> receiveTsdu(int fd, iso::TpktFramer& framer, std::size_t& received) {
    // A fresh reassembler per call, capped at 16 MiB (16 << 20 octets). The framer is the
    // caller's, because bytes after one frame belong to the next TSDU.
    iso::CotpReassembler reassembler(std::size_t{16} << 20);
    ber::Bytes tpdu;
    std::uint8_t buffer[16384];
    for (;;) {
        while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
            auto cotp = iso::decodeCotp(tpdu);
            if (!cotp) return std::nullopt;
            // A non-data TPDU, such as the CC that answers a connect request, is returned whole
            // without reassembly.
            if (cotp->type != iso::CotpType::Data) return tpdu;
            // A rejected segment, like an undecodable TPDU above or a closed socket below, ends
            // the call with nullopt.
            if (!reassembler.add(*cotp)) return std::nullopt;
            if (reassembler.complete()) return reassembler.take();
        }
        // More is read only when the framer holds no whole frame; `received` counts raw octets,
        // TPKT and COTP headers included.
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        received += static_cast<std::size_t>(n);
        framer.feed(ber::ByteView(buffer, static_cast<std::size_t>(n)));
    }
}

// An association made by hand, for requests the library would never send.
struct RawAssociation {
    explicit RawAssociation(std::uint16_t port) : fd(rawConnect(port)) {
        std::size_t ignored = 0;
        // Each step runs only if the one before succeeded: COTP connect, any answer (the CC), then
        // an associate request around an MMS initiate request built from a value-initialized
        // argument.
        ok = fd >= 0 && sendAll(fd, iso::encodeConnectRequest({})) && receiveTsdu(fd, framer, ignored) &&
             sendTsdu(fd, iso::encodeAssociateRequest(mms::encodeInitiateRequest({})));
        if (ok) {
            const auto response = receiveTsdu(fd, framer, ignored);
            // ok holds only when a response came and decodes as accepted.
            ok = response && iso::decodeAssociateResponse(*response).outcome == iso::AssociateOutcome::Accepted;
        }
    }
    ~RawAssociation() {
        // fd is -1 when the connect failed, so only a real descriptor is closed.
        if (fd >= 0) close(fd);
    }
    RawAssociation(const RawAssociation&) = delete;
    RawAssociation& operator=(const RawAssociation&) = delete;

    int fd;
    bool ok = false;
    // Kept per association, since it may hold bytes already received beyond the last frame.
    iso::TpktFramer framer;
};

// A read naming one whole logical node `times` times: a small request, a huge answer.
ber::Bytes amplifyingRead(std::uint32_t invokeId, std::size_t times) {
    mms::ReadRequest request;
    // `times` copies of the same node name: the request grows by one name per copy, while the
    // answer holds the whole node once per copy.
    request.variables.assign(times, {"E1Q1MEAS", "MMXU1"});
    return iso::encodeUserData(mms::encodeReadRequest(invokeId, request));
}

// --- measurements ------------------------------------------------------------------------

struct Latencies {
    // Latencies of good reads only, in milliseconds; failed reads are counted apart and add no
    // sample.
    std::vector<double> ms;
    std::size_t failed = 0;

    // Sorts in place and picks the sample at index p% of the count, clamped to the last. With 1000
    // samples p50 is index 500, and p100 clamps from 1000 to 999, the maximum. An empty set gives
    // 0.
    double percentile(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(ms.size())))];
    }
};

// `threads` threads, each reading in turn over its share of `clients` until `duration` is over.
Latencies readFor(std::vector<std::unique_ptr<Client>>& clients, int threads, std::chrono::seconds duration) {
    // The mutex guards only the final merge; each worker gathers into its own Latencies, so the
    // timed loop takes no lock.
    std::mutex mutex;
    Latencies all;
    // One deadline for all workers; a read started just before it may end a little after.
    const auto end = Clock::now() + duration;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Captures by reference, so clients, mutex and all must outlive the threads; the joins
        // below ensure this.
        workers.emplace_back([&, t] {
            std::vector<Client*> share;
            // Thread t takes clients t, t + threads, and so on: 1000 clients on 50 threads gives
            // each thread 20, read round-robin. With more threads than clients, some shares are
            // empty.
            for (std::size_t i = static_cast<std::size_t>(t); i < clients.size();
                 i += static_cast<std::size_t>(threads))
                share.push_back(clients[i].get());
            Latencies mine;
            // An empty share ends the loop before the body runs, so the modulo never divides by
            // zero.
            for (std::size_t k = 0; !share.empty() && Clock::now() < end; k = (k + 1) % share.size()) {
                const auto start = Clock::now();
                if (share[k]->read())
                    mine.ms.push_back(Ms(Clock::now() - start).count());
                else
                    ++mine.failed;
            }
            std::lock_guard lock(mutex);
            all.ms.insert(all.ms.end(), mine.ms.begin(), mine.ms.end());
            all.failed += mine.failed;
        });
    }
    for (auto& w : workers) w.join();
    return all;
}

// Connects `count` clients one after another. Only those that associated are returned, so the
// vector may be shorter; `failed` tells by how much.
std::vector<std::unique_ptr<Client>> connectClients(std::uint16_t port, int count, int& failed) {
    std::vector<std::unique_ptr<Client>> clients;
    failed = 0;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>(port);
        if (client->error == IED_ERROR_OK)
            clients.push_back(std::move(client));
        else
            ++failed;
    }
    return clients;
}

// Raises the soft descriptor limit to the hard one, so this process can hold the 1000 clients of
// load and up to 1100 idle sockets of flood.
void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void load(const std::string& program) {
    constexpr int kAssociations = 1000;
    constexpr int kThreads = 50;
    // The server gets a descriptor limit of 4096, above the 1000 associations it may accept.
    IedProcess ied(program, {"--max-associations", std::to_string(kAssociations)}, 4096);
    const double before = ied.rssMb();
    int refused = 0;
    auto clients = connectClients(ied.port(), kAssociations, refused);
    // Reads per second below are good reads divided by 30; failed reads are reported apart.
    auto latencies = readFor(clients, kThreads, 30s);
    // Taken after the 30 s of reads, with all the associations still open.
    const double after = ied.rssMb();
    std::printf(
        "| 1 000 associations reading for 30 s (%d threads; %d not associated) | %.0f reads/s, %zu failed | "
        "p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms | server RSS %.1f MB before, %.1f MB after |\n",
        kThreads, refused, static_cast<double>(latencies.ms.size()) / 30.0, latencies.failed, latencies.percentile(50),
        latencies.percentile(99), latencies.percentile(99.9), before, after);
}

// Opens idle sockets until this process runs out of descriptors (at most `most`), then times a
// normal client's connect and first read while they stay open.
void floodOnce(const std::string& what, const std::string& program, const std::vector<std::string>& options,
               rlim_t serverFiles, std::chrono::milliseconds clientConnectTimeout) {
    // serverFiles becomes the child's RLIMIT_NOFILE (0 leaves it as inherited).
    IedProcess ied(program, options, serverFiles);
    const double cpuBefore = ied.cpuSeconds();
    const auto floodStart = Clock::now();
    std::vector<int> idle;
    // At most 1100 connects, more than the 1024 files the server gets in flood. The loop ends at
    // the first failed connect, so idle.size() is the number actually held.
    for (int i = 0; i < 1100; ++i) {
        const int fd = rawConnect(ied.port());
        if (fd < 0) break;
        idle.push_back(fd);
    }
    // Holds the idle sockets open for a second before the timed client starts.
    std::this_thread::sleep_for(1s);
    const auto start = Clock::now();
    Client normal(ied.port(), clientConnectTimeout);
    const double connectMs = Ms(Clock::now() - start).count();
    // The read is tried only if the connect succeeded.
    const bool read = normal.error == IED_ERROR_OK && normal.read();
    // Measured from the same start as connectMs, so it includes the connect time.
    const double servedMs = Ms(Clock::now() - start).count();
    // The share is taken over the whole flood: 0.5 s of server CPU over a 2.0 s wall span prints
    // 25%.
    const double cpu = ied.cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - floodStart).count();
    std::printf(
        "| idle flood, %s: %zu idle sockets | normal client %s: connected in %.0f ms, first read %s after %.0f ms "
        "| server CPU %.0f%% of a core over the %.1f s |\n",
        what.c_str(), idle.size(), normal.error == IED_ERROR_OK ? "served" : "NOT served", connectMs,
        read ? "answered" : "FAILED", servedMs, 100.0 * cpu / wall, wall);
    // Closed only after the row is printed; ied, declared first, is stopped afterwards by its
    // destructor.
    for (int fd : idle) close(fd);
}

void flood(const std::string& program) {
    // The descriptor limit common on desktops and small IEDs' hosts.
    floodOnce("default limit of 100 connections, server limited to 1 024 files", program, {}, 1024, 10s);
    // Second run: up to 5000 associations allowed under the same 1024-file limit, and the normal
    // client gets 30 s to connect instead of 10.
    floodOnce("limit set above the descriptor limit (1 024 files)", program, {"--max-associations", "5000"}, 1024, 30s);
}

void amplify(const std::string& program) {
    constexpr int kNormal = 50;
    constexpr std::size_t kTimes = 2800;
    IedProcess ied(program, {"--max-associations", "200"});  // room for everybody below
    int refused = 0;
    // 50 normal clients, 100 greedy associations, the probe and the amplifier make 152
    // associations, under the 200 allowed.
    auto normal = connectClients(ied.port(), kNormal, refused);
    // Baseline: 10 s of reads with no abuse running, one thread per client.
    auto quiet = readFor(normal, kNormal, 10s);

    // One amplifying read, its answer looked at.
    RawAssociation probe(ied.port());
    // Invoke id 1, the first request on the fresh probe association.
    const ber::Bytes request = amplifyingRead(1, kTimes);
    std::size_t received = 0;
    std::string answer = "no answer";
    if (probe.ok && sendTsdu(probe.fd, request)) {
        // The octets received are kept in `received` even when the answer cannot be decoded.
        if (const auto tsdu = receiveTsdu(probe.fd, probe.framer, received)) {
            const auto data = iso::decodeUserData(*tsdu);
            const auto pdu = data ? mms::decodePdu(data->mmsPdu) : std::nullopt;
            // A confirmed-error answer is shown by class and code, and any other decoded PDU by
            // the size of its MMS part; otherwise "no answer" stays.
            if (pdu && pdu->type == mms::PduType::ConfirmedError)
                answer = "confirmed-error class " + std::to_string(pdu->error.errorClass) + " code " +
                         std::to_string(pdu->error.errorCode);
            else if (pdu)
                answer = "an answer of " + std::to_string(data->mmsPdu.size()) + " octets";
        }
    }
    std::printf(
        "| one read naming MMXU1 %zu times (request %zu octets, negotiated 65 000) | %s | %zu octets received | |\n",
        kTimes, request.size(), answer.c_str(), received);

    // 100 clients send such reads and never read their answers; one more keeps sending them
    // beside the normal readers.
    const double before = ied.rssMb();
    // Held until the function returns, so their sockets stay open, answers unread, during the
    // loaded reads.
    std::vector<std::unique_ptr<RawAssociation>> greedy;
    std::size_t greedyAssociated = 0;
    for (int i = 0; i < 100; ++i) {
        auto association = std::make_unique<RawAssociation>(ied.port());
        if (association->ok) {
            ++greedyAssociated;
            // Requests with ids 1 to 5 are sent without reading; their send results are not looked
            // at.
            for (std::uint32_t id = 1; id <= 5; ++id) sendTsdu(association->fd, amplifyingRead(id, kTimes));
        }
        // Failed associations are kept too; their destructors close whatever socket they have.
        greedy.push_back(std::move(association));
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    // The amplifier uses its own association and waits for each answer before the next request, so
    // `sent` counts answered requests.
    std::thread amplifier([&] {
        RawAssociation association(ied.port());
        std::size_t ignored = 0;
        // stop is atomic because the main thread sets it. The loop also ends on a failed
        // association or on any send or receive failure.
        for (std::uint32_t id = 1; association.ok && !stop; ++id) {
            if (!sendTsdu(association.fd, amplifyingRead(id, kTimes)) ||
                !receiveTsdu(association.fd, association.framer, ignored))
                break;
            ++sent;
        }
    });
    // The same 50 clients read again for 10 s while the greedy associations and the amplifier run.
    auto loaded = readFor(normal, kNormal, 10s);
    // stop is set only after readFor returns, and the join comes before RSS is measured.
    stop = true;
    amplifier.join();
    const double after = ied.rssMb();
    std::printf(
        "| 50 normal readers, 10 s each: quiet, then beside %zu greedy clients (5 reads each, answers never read) "
        "and one sending such reads back to back (%zu answered) | p50 %.2f / %.2f ms, p99 %.2f / %.2f ms, "
        "p99.9 %.2f / %.2f ms | %.0f / %.0f reads/s, %zu failed | server RSS %.1f MB before, %.1f MB after |\n",
        greedyAssociated, sent.load(), quiet.percentile(50), loaded.percentile(50), quiet.percentile(99),
        loaded.percentile(99), quiet.percentile(99.9), loaded.percentile(99.9),
        static_cast<double>(quiet.ms.size()) / 10.0, static_cast<double>(loaded.ms.size()) / 10.0, loaded.failed,
        before, after);
}

// --- reports ---------------------------------------------------------------------------

// An owner of report control blocks: for each logical device given, a data set
// "LD/LLN0.Flood" of `members` times LLN0.Mod.stVal, and the block LD/LLN0.<rcb> on it reporting
// every member (with its reference and reason) each IntgPd 1 ms and on GI.
struct ReportOwner {
    ReportOwner(std::uint16_t port, const std::vector<std::string>& devices, const std::string& rcb, int members)
        : client(port) {
        for (const auto& device : devices) {
            LinkedList references = LinkedList_create();
            const std::string member = device + "/LLN0.Mod.stVal[ST]";
            // Every entry points to the same string's characters, e.g.
            // "E1Q1CTRL/LLN0.Mod.stVal[ST]" 1850 times; `member` must live until createDataSet has
            // read them.
            for (int i = 0; i < members; ++i) LinkedList_add(references, const_cast<char*>(member.c_str()));
            IedClientError error = IED_ERROR_UNKNOWN;
            IedConnection_createDataSet(client.handle, &error, (device + "/LLN0.Flood").c_str(), references);
            // Frees the list itself but not its entries, which belong to `member`.
            LinkedList_destroyStatic(references);
            // A device whose data set could not be made gets no block, so `blocks` may hold fewer
            // entries than there are devices.
            if (error != IED_ERROR_OK) {
                std::fprintf(stderr, "data set of %s: error %d\n", device.c_str(), static_cast<int>(error));
                continue;
            }
            const std::string reference = device + "/LLN0." + rcb;
            // Installed for report ID "Flood", the ID written to the block below. `this` comes
            // back in onReport, so the owner must stay put while reports arrive; copying is
            // deleted.
            IedConnection_installReportHandler(client.handle, reference.c_str(), "Flood", &ReportOwner::onReport, this);
            // The block is set up only in memory here; nothing reaches the server until enable or
            // another setRCBValues writes it.
            ClientReportControlBlock block = ClientReportControlBlock_create(reference.c_str());
            ClientReportControlBlock_setRptId(block, "Flood");
            ClientReportControlBlock_setDataSetReference(block, (device + "/LLN0.Flood").c_str());
            ClientReportControlBlock_setOptFlds(
                block, RPT_OPT_SEQ_NUM | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET | RPT_OPT_DATA_REFERENCE);
            ClientReportControlBlock_setTrgOps(block, TRG_OPT_INTEGRITY | TRG_OPT_GI);
            ClientReportControlBlock_setIntgPd(block, 1);
            ClientReportControlBlock_setBufTm(block, 0);
            // A buffered block is reserved by ResvTms 60, an unbuffered one by Resv; enable writes
            // whichever element matches.
            if (ClientReportControlBlock_isBuffered(block))
                ClientReportControlBlock_setResvTms(block, 60);
            else
                ClientReportControlBlock_setResv(block, true);
            blocks.push_back(block);
        }
    }
    ~ReportOwner() {
        for (auto* block : blocks) ClientReportControlBlock_destroy(block);
    }
    ReportOwner(const ReportOwner&) = delete;
    ReportOwner& operator=(const ReportOwner&) = delete;

    // Writes the configuration and RptEna; false when a block refused.
    bool enable() {
        // Starts false when there are no blocks, so an owner whose data sets all failed reports
        // failure.
        bool ok = !blocks.empty();
        for (auto* block : blocks) {
            const bool buffered = ClientReportControlBlock_isBuffered(block);
            ClientReportControlBlock_setRptEna(block, true);
            IedClientError error = IED_ERROR_UNKNOWN;
            IedConnection_setRCBValues(client.handle, &error, block,
                                       RCB_ELEMENT_RPT_ID | RCB_ELEMENT_DATSET | RCB_ELEMENT_OPT_FLDS |
                                           RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_INTG_PD | RCB_ELEMENT_BUF_TM |
                                           (buffered ? RCB_ELEMENT_RESV_TMS : RCB_ELEMENT_RESV) | RCB_ELEMENT_RPT_ENA,
                                       false);
            if (error != IED_ERROR_OK)
                std::fprintf(stderr, "%s refused: error %d\n", ClientReportControlBlock_getObjectReference(block),
                             static_cast<int>(error));
            // Every block is still written after a refusal, so each refusing block gets its own
            // line on stderr.
            ok = ok && error == IED_ERROR_OK;
        }
        return ok;
    }
    // A GI of the first block, then waits (at most 10 s) until its report has come whole.
    bool interrogate() {
        // reports is atomic because onReport raises it while this method polls it.
        const std::size_t before = reports;
        // Only the first block is interrogated; blocks must not be empty here.
        ClientReportControlBlock_setGI(blocks.front(), true);
        IedClientError error = IED_ERROR_UNKNOWN;
        IedConnection_setRCBValues(client.handle, &error, blocks.front(), RCB_ELEMENT_GI, true);
        const auto end = Clock::now() + 10s;
        while (error == IED_ERROR_OK && reports == before && Clock::now() < end) std::this_thread::sleep_for(1ms);
        return error == IED_ERROR_OK && reports > before;
    }

    // Counts whole reports (the last segment of one in segments).
    static void onReport(void* self, ClientReport report) {
        // A report in two segments adds 2 to pdus and 1 to reports; only the segment with none
        // following completes a report.
        if (!ClientReport_getMoreSeqmentsFollow(report)) ++static_cast<ReportOwner*>(self)->reports;
        ++static_cast<ReportOwner*>(self)->pdus;
    }

    Client client;
    std::vector<ClientReportControlBlock> blocks;
    std::atomic<std::size_t> reports{0};
    std::atomic<std::size_t> pdus{0};
};

// The logical devices of the demo IED's first `bays` bays.
std::vector<std::string> devices(int bays) {
    std::vector<std::string> names;
    for (int bay = 1; bay <= bays; ++bay)
        for (const char* kind : {"CTRL", "PROT", "MEAS"}) names.push_back("E1Q" + std::to_string(bay) + kind);
    return names;
}

// 10 normal readers beside `owner`'s blocks flooding for 10 s: their latencies, the reports the
// owner got, the server's CPU and RSS.
void readBesideFlood(const char* what, IedProcess& ied, ReportOwner& owner) {
    constexpr int kNormal = 10;
    int refused = 0;
    auto normal = connectClients(ied.port(), kNormal, refused);
    // 5 s of reads before any block is enabled serve as the quiet baseline.
    auto quiet = readFor(normal, kNormal, 5s);
    const double before = ied.rssMb();
    const double cpuBefore = ied.cpuSeconds();
    // Writes IntgPd 1 ms and RptEna for every block, so the flood of reports starts here.
    const bool enabled = owner.enable();
    // Reports are counted only from here, so those from earlier GIs are left out.
    const std::size_t reportsBefore = owner.reports;
    auto loaded = readFor(normal, kNormal, 10s);
    const std::size_t reports = owner.reports - reportsBefore;
    // CPU seconds over the roughly 10 s of loaded reads, divided by 10, as a share of a core: 4.2
    // s prints 42%.
    const double cpu = (ied.cpuSeconds() - cpuBefore) / 10.0;
    const double during = ied.rssMb();
    // percentile(100) is the maximum latency.
    std::printf(
        "| %s%s | %zu reports in 10 s (%.0f/s), %zu reads failed | normal readers p50 %.2f / %.2f ms, p99 %.2f / "
        "%.2f ms, max %.2f / %.2f ms (quiet / beside it) | server %.0f%% of a core, RSS %.1f MB before, %.1f MB "
        "during |\n",
        what, enabled ? "" : " (a block REFUSED)", reports, static_cast<double>(reports) / 10.0, loaded.failed,
        quiet.percentile(50), loaded.percentile(50), quiet.percentile(99), loaded.percentile(99), quiet.percentile(100),
        loaded.percentile(100), 100.0 * cpu, before, during);
    // Flushed so each row appears as soon as its scenario ends.
    std::fflush(stdout);
}

void segmented(const std::string& program) {
    constexpr int kMembers = 1850;
    {
        // Each scope ends its IED before the next one starts.
        IedProcess ied(program, {});
        ReportOwner owner(ied.port(), {"E1Q1CTRL"}, "RP.urcbEvents01", kMembers);
        // GIs first, with IntgPd not yet written: the CPU one report in segments costs.
        ClientReportControlBlock_setRptEna(owner.blocks.front(), true);
        ClientReportControlBlock_setTrgOps(owner.blocks.front(), TRG_OPT_GI);
        IedClientError error = IED_ERROR_UNKNOWN;
        // IntgPd and BufTm are left out of this write.
        IedConnection_setRCBValues(owner.client.handle, &error, owner.blocks.front(),
                                   RCB_ELEMENT_RPT_ID | RCB_ELEMENT_DATSET | RCB_ELEMENT_OPT_FLDS |
                                       RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_RESV | RCB_ELEMENT_RPT_ENA,
                                   false);
        const double cpuBefore = ied.cpuSeconds();
        int answered = 0;
        // Stops at the first failed write; each interrogate waits up to 10 s for one whole report.
        for (int i = 0; i < 50 && error == IED_ERROR_OK; ++i) answered += owner.interrogate() ? 1 : 0;
        // Divides by 50 even if fewer GIs ran.
        const double perGi = (ied.cpuSeconds() - cpuBefore) / 50.0;
        std::printf(
            "| GI of one unbuffered block on %d members (two segments), 50 times | %d reports whole | | "
            "server CPU %.1f ms per GI |\n",
            kMembers, answered, perGi * 1000.0);
        std::fflush(stdout);
        // The block is disabled first, then its trigger options are set back in memory;
        // readBesideFlood's enable writes them with IntgPd 1 ms and RptEna true.
        ClientReportControlBlock_setRptEna(owner.blocks.front(), false);
        IedConnection_setRCBValues(owner.client.handle, &error, owner.blocks.front(), RCB_ELEMENT_RPT_ENA, true);
        ClientReportControlBlock_setTrgOps(owner.blocks.front(), TRG_OPT_INTEGRITY | TRG_OPT_GI);
        readBesideFlood("one unbuffered block, 1 850 members (two segments a report), IntgPd 1 ms", ied, owner);
    }
    {
        // --scale 2 so the second bay's devices exist; resize(5) keeps five of the six and drops
        // E1Q2MEAS.
        IedProcess ied(program, {"--scale", "2"});
        auto five = devices(2);
        five.resize(5);
        ReportOwner owner(ied.port(), five, "RP.urcbEvents01", kMembers);
        readBesideFlood("five such blocks", ied, owner);
    }
}

void brcbs(const std::string& program) {
    // One IED serves both measurements, so the last RSS is read from the same process after the
    // owner is gone.
    IedProcess ied(program, {"--scale", "5"});
    {
        // Inner scope: the owner's destructor, and its client's, run before the final RSS is
        // taken.
        ReportOwner owner(ied.port(), devices(5), "BR.brcbEvents01", 1000);
        readBesideFlood("15 buffered blocks (--scale 5), 1 000 members each, IntgPd 1 ms", ied, owner);
    }
    // One second after the owner's connection closed, with the server still running.
    std::this_thread::sleep_for(1s);
    std::printf("| the owner of the 15 buffered blocks gone, their entries kept | | | server RSS %.1f MB |\n",
                ied.rssMb());
}

// A served folder of 100 000 empty files, listed whole by one client again and again for 10 s
// while 10 others read: what a listing costs the server, and what the readers wait meanwhile.
void bigFolder(const std::string& program) {
    constexpr int kFiles = 100000;
    constexpr int kReaders = 10;
    // Named with the bench's pid, so simultaneous runs do not share a folder.
    const auto root = std::filesystem::temp_directory_path() / ("relvaro-abuse-folder-" + std::to_string(getpid()));
    const auto folder = root / "big";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Creation stops only if the directory could not be made; a file that fails to open is
    // skipped.
    for (int i = 0; i < kFiles && !error; ++i) {
        // Names run from record-100000.dat to record-199999.dat, all with six digits.
        const std::string name = (folder / ("record-" + std::to_string(100000 + i) + ".dat")).string();
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
    }
    {
        // The IED serves root; the lister asks for "big", the folder under it.
        IedProcess ied(program, {"--files", root.string()});
        int refused = 0;
        auto readers = connectClients(ied.port(), kReaders, refused);
        auto quiet = readFor(readers, kReaders, 5s);

        Client lister(ied.port());
        std::atomic<bool> stop{false};
        std::vector<double> listingMs;
        std::size_t entries = 0;
        bool complete = true;
        const double cpuBefore = ied.cpuSeconds();
        std::thread listing([&] {
            // Stops when told to, or at once if the lister never connected.
            while (!stop && lister.error == IED_ERROR_OK) {
                IedClientError listError = IED_ERROR_UNKNOWN;
                const auto start = Clock::now();
                LinkedList list = IedConnection_getFileDirectory(lister.handle, &listError, "big");
                const double ms = Ms(Clock::now() - start).count();
                if (listError != IED_ERROR_OK) {
                    // An error ends the listing loop and marks the run incomplete.
                    complete = false;
                    break;
                }
                entries = static_cast<std::size_t>(LinkedList_size(list));
                LinkedList_destroyDeep(list,
                                       reinterpret_cast<LinkedListValueDeleteFunction>(FileDirectoryEntry_destroy));
                // A listing whose count differs from 100000 marks the run incomplete; entries
                // keeps the last listing's count.
                if (entries != static_cast<std::size_t>(kFiles)) complete = false;
                listingMs.push_back(ms);
            }
        });
        auto loaded = readFor(readers, kReaders, 10s);
        stop = true;
        listing.join();
        const double cpu = ied.cpuSeconds() - cpuBefore;
        // All server CPU in the span, readers' included, divided by the number of listings; 0 when
        // none finished.
        const double perListing = listingMs.empty() ? 0 : cpu / static_cast<double>(listingMs.size());
        // Sorted so the element at size/2 is the median printed below.
        std::sort(listingMs.begin(), listingMs.end());
        std::printf(
            "| a folder of %d files listed whole again and again (%zu listings in 10 s, %s), beside %d readers | "
            "listing %.0f ms median (%zu entries) | readers p99 %.2f ms quiet, %.2f ms meanwhile (p99.9 %.2f / "
            "%.2f "
            "ms), %zu failed | server CPU %.0f ms per listing (%.1f s in all) |\n",
            kFiles, listingMs.size(), complete ? "every one whole" : "SOME INCOMPLETE", kReaders,
            listingMs.empty() ? 0.0 : listingMs[listingMs.size() / 2], entries, quiet.percentile(99),
            loaded.percentile(99), quiet.percentile(99.9), loaded.percentile(99.9), loaded.failed, perListing * 1000,
            cpu);
    }
    // Removed after the IED's scope has ended; a removal error stays in `error` and is not
    // printed.
    std::filesystem::remove_all(root, error);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an IED program the usage goes to stderr and the exit code is 2.
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: relvaro-bench-abuse IED-PROGRAM [load] [flood] [amplify] [segmented] [brcbs] [folder]\n");
        return 2;
    }
    // SIGPIPE is ignored, so writing to a connection the IED closed returns an error instead of
    // ending the bench.
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    const std::string program = argv[1];
    // The names after the program; none means every scenario runs, and a name matching no scenario
    // selects nothing.
    std::vector<std::string> wanted(argv + 2, argv + argc);
    auto run = [&](const char* name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    // The table header comes first, and each scenario adds its rows under it.
    std::printf("| Scenario | Outcome | Figures | Server |\n|---|---|---|---|\n");
    std::fflush(stdout);
    // Scenarios run in this fixed order, whatever order they were named in.
    if (run("flood")) flood(program);
    std::fflush(stdout);
    if (run("amplify")) amplify(program);
    std::fflush(stdout);
    if (run("load")) load(program);
    std::fflush(stdout);
    if (run("segmented")) segmented(program);
    std::fflush(stdout);
    if (run("brcbs")) brcbs(program);
    std::fflush(stdout);
    if (run("folder")) bigFolder(program);
    return 0;
}
