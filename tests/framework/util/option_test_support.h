#pragma once
// Argument vectors and recorded parser runs shared by the option parser tests.

#include "framework/util/option_parser.h"

#include <ostream>
#include <string>
#include <vector>

namespace optiontest {

// A writable argv over owned strings, ending in a null entry like main's.
class Argv {
public:
    Argv(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string& w : words_)
            pointers_.push_back(&w[0]);
        pointers_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    int argc() const { return int(words_.size()); }
    char** argv() { return pointers_.data(); }
    std::vector<std::string> tail(int from) const {
        std::vector<std::string> out;
        for (int i = from; i < argc(); ++i)
            out.push_back(pointers_[size_t(i)]);
        return out;
    }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

struct Result {
    int value;
    std::string argument;
    int index;      // word that held the option
    int tableIndex; // record index, 0 for a short option
    bool operator==(const Result& o) const {
        return value == o.value && argument == o.argument && index == o.index &&
               tableIndex == o.tableIndex;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "{" << r.value << ", \"" << r.argument << "\", " << r.index << ", " << r.tableIndex
              << "}";
}

} // namespace optiontest
