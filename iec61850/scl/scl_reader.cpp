/*
 * Reads SCL from a file or a string and either lists its IEDs or builds the model of one IED's
 * server. A file is size-checked and read whole, then parsed with pugixml and checked for an SCL
 * root. listIeds describes each IED's serving access points with their IP addresses. loadScl picks
 * the Server by IED and access point names and hands it to ModelBuilder. guarded turns each
 * Failure or exception into an SclError whose line LineIndex derives from the byte offset, and
 * results are cleared whenever an error is set.
 */
#include "iec61850/scl/scl_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>

#include "iec61850/scl/scl_model_builder.h"
#include "iec61850/scl/scl_templates.h"
#include "iec61850/scl/scl_xml.h"

namespace relvaro::scl {

namespace detail {

// Records the offset of every '\n' so that lineOf can binary-search it.
LineIndex::LineIndex(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') newlines_.push_back(i);
}

// Lines count from 1, and a newline belongs to the line it ends. In "a\nb" offset 2 ('b') gives 2,
// offset 1 gives 1. A negative offset gives 0, which SclError::text leaves out.
int LineIndex::lineOf(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    const auto before = std::lower_bound(newlines_.begin(), newlines_.end(), static_cast<std::size_t>(offset));
    return static_cast<int>(before - newlines_.begin()) + 1;
}

}  // namespace detail

namespace {

using namespace detail;

// 256 MB.
constexpr std::uintmax_t kMaxFileSize = 256u << 20;
constexpr std::size_t kMaxReason = 400;

// The SCL root of a parsed text; throws Failure on malformed XML or another document.
pugi::xml_node sclRoot(pugi::xml_document& document, std::string_view text) {
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default);
    if (!parsed) throw Failure{parsed.offset, std::string("malformed XML: ") + parsed.description()};
    const pugi::xml_node root = document.document_element();
    // Only the element name is checked, not a namespace.
    if (!named(root, "SCL")) fail(root, "no SCL document (its root is " + std::string(root.name()) + ")");
    return root;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Every IED needs a name, and names must be unique in the file.
std::vector<pugi::xml_node> iedsOf(const pugi::xml_node& root) {
    std::vector<pugi::xml_node> ieds = childrenNamed(root, "IED");
    std::set<std::string> names;
    for (const pugi::xml_node& ied : ieds)
        if (!names.insert(required(ied, "name")).second)
            fail(ied, "duplicate IED " + std::string(ied.attribute("name").value()));
    return ieds;
}

// The Server an access point serves: its own, or that of the access point its ServerAt names.
pugi::xml_node serverOf(const pugi::xml_node& ied, const pugi::xml_node& accessPoint) {
    if (const pugi::xml_node server = firstChild(accessPoint, "Server")) return server;
    const pugi::xml_node at = firstChild(accessPoint, "ServerAt");
    if (!at) return {};
    for (const pugi::xml_node& other : childrenNamed(ied, "AccessPoint"))
        if (std::string_view(other.attribute("name").value()) == at.attribute("apName").value())
            return firstChild(other, "Server");
    return {};
}

// Returns the text of the first P type="IP" under the first ConnectedAP matching both names that
// has one. Empty when there is none.
std::string ipAddress(const pugi::xml_node& root, const std::string& ied, const std::string& accessPoint) {
    for (const pugi::xml_node& network : childrenNamed(firstChild(root, "Communication"), "SubNetwork"))
        for (const pugi::xml_node& connected : childrenNamed(network, "ConnectedAP")) {
            if (ied != connected.attribute("iedName").value() || accessPoint != connected.attribute("apName").value())
                continue;
            for (const pugi::xml_node& p : childrenNamed(firstChild(connected, "Address"), "P"))
                if (std::string_view(p.attribute("type").value()) == "IP") return p.text().get();
        }
    return {};
}

// Only access points that serve, directly or through ServerAt, are listed.
SclIed describe(const pugi::xml_node& root, const pugi::xml_node& ied) {
    SclIed out;
    out.name = ied.attribute("name").value();
    for (const pugi::xml_node& ap : childrenNamed(ied, "AccessPoint")) {
        if (!serverOf(ied, ap)) continue;
        const std::string name = required(ap, "name");
        out.accessPoints.push_back({name, ipAddress(root, out.name, name)});
    }
    return out;
}

// When the size cannot be queried, reading is still tried. Binary mode keeps the text byte for
// byte, so parser offsets match LineIndex.
std::optional<std::string> readFile(const std::filesystem::path& file, SclError& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxFileSize) {
        error.reason = "larger than " + std::to_string(kMaxFileSize >> 20) + " MB";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error.reason = "cannot be read";
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs read on text, turning a failure into the error of fileName.
template <class Read>
std::optional<SclError> guarded(std::string_view text, const std::string& fileName, Read&& read) {
    // line stays 0 unless the failure carries an offset into the text.
    SclError error{fileName, 0, {}};
    try {
        read();
        return std::nullopt;
    } catch (const Failure& failure) {
        error.line = LineIndex(text).lineOf(failure.offset);
        error.reason = failure.reason;
    } catch (const std::bad_alloc&) {
        error.reason = "too large to hold in memory";
    } catch (const std::exception& e) {
        error.reason = e.what();
    }
    // One short line, whatever text of the file the reason quotes.
    error.reason = shortened(error.reason, kMaxReason);
    std::replace_if(
        error.reason.begin(), error.reason.end(), [](char c) { return c >= 0 && c < 0x20; }, ' ');
    return error;
}

// The Server of the IED and access point asked for: without names, the file's only IED and its
// first access point that serves. Throws Failure.
pugi::xml_node chosenServer(const pugi::xml_node& root, const std::string& iedName, const std::string& apName,
                            std::string& chosenIed, std::string& chosenAp) {
    const std::vector<pugi::xml_node> ieds = iedsOf(root);
    std::vector<std::string> names;
    for (const pugi::xml_node& ied : ieds) names.emplace_back(ied.attribute("name").value());
    if (ieds.empty()) fail(root, "no IED in the file");
    if (iedName.empty() && ieds.size() > 1) fail(root, "several IEDs (" + joined(names) + "): name the one to serve");
    const auto chosen =
        iedName.empty() ? ieds.begin() : std::find_if(ieds.begin(), ieds.end(), [&](const pugi::xml_node& ied) {
            return iedName == ied.attribute("name").value();
        });
    if (chosen == ieds.end()) fail(root, "no IED " + iedName + " (the file has " + joined(names) + ")");
    const pugi::xml_node ied = *chosen;
    chosenIed = ied.attribute("name").value();

    const SclIed described = describe(root, ied);
    if (described.accessPoints.empty()) fail(ied, "IED " + chosenIed + " has no access point with a server");
    std::vector<std::string> apNames;
    for (const auto& ap : described.accessPoints) apNames.push_back(ap.name);
    // An access point that is named must be one that serves. Without a name, the first serving one
    // in file order is used.
    chosenAp = apName.empty() ? apNames.front() : apName;
    if (std::find(apNames.begin(), apNames.end(), chosenAp) == apNames.end())
        fail(ied,
             "IED " + chosenIed + " has no access point " + apName + " with a server (it has " + joined(apNames) + ")");
    for (const pugi::xml_node& ap : childrenNamed(ied, "AccessPoint"))
        if (chosenAp == ap.attribute("name").value()) return serverOf(ied, ap);
    return {};
}

}  // namespace

// "file:12: reason", or "file: reason" when line is 0.
std::string SclError::text() const {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

SclIedList listIedsText(std::string_view text, const std::string& fileName) {
    SclIedList list;
    list.error = guarded(text, fileName, [&] {
        pugi::xml_document document;
        const pugi::xml_node root = sclRoot(document, text);
        for (const pugi::xml_node& ied : iedsOf(root)) list.ieds.push_back(describe(root, ied));
    });
    // A failure midway never leaves a partial list.
    if (list.error) list.ieds.clear();
    return list;
}

// A read error yields an empty list with that error and no line.
SclIedList listIeds(const std::filesystem::path& file) {
    SclError error{file.string(), 0, {}};
    const auto text = readFile(file, error);
    if (!text) return {{}, error};
    return listIedsText(*text, file.string());
}

SclModel loadSclText(std::string_view text, const std::string& fileName, const std::string& iedName,
                     const std::string& apName) {
    SclModel loaded;
    // The document and type library live only inside this call. loaded.model is set only when
    // build returns.
    loaded.error = guarded(text, fileName, [&] {
        pugi::xml_document document;
        const pugi::xml_node root = sclRoot(document, text);
        const pugi::xml_node server = chosenServer(root, iedName, apName, loaded.iedName, loaded.apName);
        TypeLibrary types(firstChild(root, "DataTypeTemplates"));
        auto model = std::make_shared<model::IedModel>();
        ModelBuilder(*model, types, loaded.iedName).build(server);
        loaded.model = std::move(model);
    });
    // On error iedName and apName may already be set, but model is always null.
    if (loaded.error) loaded.model.reset();
    return loaded;
}

// A read error returns before any parsing, with no model or names.
SclModel loadScl(const std::filesystem::path& file, const std::string& iedName, const std::string& apName) {
    SclError error{file.string(), 0, {}};
    const auto text = readFile(file, error);
    if (!text) return {nullptr, {}, {}, error};
    return loadSclText(*text, file.string(), iedName, apName);
}

}  // namespace relvaro::scl
