// Reading SCL with pugixml: elements by their local name, and the one way the reader fails (a
// Failure at a place in the file, turned into FILE:LINE: reason by the caller).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace relvaro::scl::detail {

// Why reading stopped, and where: a byte offset into the text (-1: no place).
struct Failure {
    std::ptrdiff_t offset = -1;
    std::string reason;
};

[[noreturn]] inline void fail(const pugi::xml_node& at, std::string reason) {
    throw Failure{at ? at.offset_debug() : -1, std::move(reason)};
}

// An element's name without its namespace prefix.
inline std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline bool named(const pugi::xml_node& node, std::string_view local) {
    return node.type() == pugi::node_element && localName(node) == local;
}

// The child elements of that local name, in file order.
inline std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& parent, std::string_view local) {
    std::vector<pugi::xml_node> out;
    for (const pugi::xml_node& child : parent.children())
        if (named(child, local)) out.push_back(child);
    return out;
}

inline pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view local) {
    for (const pugi::xml_node& child : parent.children())
        if (named(child, local)) return child;
    return {};
}

// Text of the file quoted in a reason: at most max bytes (cut on a character boundary), "..."
// marking the cut, so that a reason stays one short line whatever the file holds.
inline std::string shortened(std::string_view text, std::size_t max = 128) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

// An attribute that must be there and not empty.
inline std::string required(const pugi::xml_node& node, const char* attribute) {
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found || *found.value() == '\0') fail(node, shortened(localName(node)) + " without " + attribute);
    return found.value();
}

// A name that becomes part of MMS names and object references: at most 64 characters (an MMS
// identifier), and without the '$' and '.' that separate their parts.
inline void checkName(const std::string& name, const pugi::xml_node& at) {
    constexpr std::size_t kMaxName = 64;
    if (name.size() > kMaxName) fail(at, "name " + name.substr(0, kMaxName) + "... is longer than 64 characters");
    if (name.find_first_of("$.") != std::string::npos) fail(at, "name " + shortened(name) + " holds a '$' or '.'");
}

// Line numbers of byte offsets into a text.
class LineIndex {
public:
    explicit LineIndex(std::string_view text);
    int lineOf(std::ptrdiff_t offset) const;  // 1-based; 0 for no place

private:
    std::vector<std::size_t> newlines_;
};

}  // namespace relvaro::scl::detail
