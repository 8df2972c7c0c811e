// A list of names stored as one text block plus end offsets: appending a name costs no
// allocation of its own, which matters for directories of tens of thousands of names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/ber/ber.h"

namespace relvaro::mms {

// Names are views into the block: valid until the list changes.
class NameList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const NameList* list, std::size_t at) : list_(list), at_(at) {}
        std::string_view operator*() const { return (*list_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++at_;
            return old;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const NameList* list_ = nullptr;
        std::size_t at_ = 0;
    };

    NameList() = default;
    NameList(std::initializer_list<std::string_view> names) {
        for (const std::string_view name : names) push_back(name);
    }

    // From a list of strings (models and tests).
    NameList(const std::vector<std::string>& names) {
        for (const std::string& name : names) push_back(name);
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // The characters of all names together.
    std::size_t textSize() const { return text_.size(); }

    // Room for this many names and characters in all; grows at least twofold, so that
    // reserving piece by piece stays linear.
    void reserve(std::size_t names, std::size_t characters) {
        if (names > ends_.capacity()) ends_.reserve(std::max(names, 2 * ends_.capacity()));
        if (characters > text_.capacity()) text_.reserve(std::max(characters, 2 * text_.capacity()));
    }
    // Throws std::bad_alloc past 4 GiB of characters, more than the 32-bit offsets address
    // (the directory fetch's byte bound stops far below).
    void push_back(std::string_view name) {
        if (name.size() > std::numeric_limits<std::uint32_t>::max() - text_.size()) throw std::bad_alloc();
        text_.append(name);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    // Keeps the first count names.
    void truncate(std::size_t count) {
        if (count >= size()) return;
        text_.resize(count == 0 ? 0 : ends_[count - 1]);
        ends_.resize(count);
    }
    void clear() { truncate(0); }

    std::vector<std::string> toStrings() const { return {begin(), end()}; }
    bool operator==(const NameList& other) const { return ends_ == other.ends_ && text_ == other.text_; }

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

// Appends the names of a getNameList response to names; moreFollows as sent (TRUE when absent).
// False when the response is malformed; names are then as before.
bool appendGetNameListResponse(const ber::Tlv& serviceElement, NameList& names, bool& moreFollows);

}  // namespace relvaro::mms
