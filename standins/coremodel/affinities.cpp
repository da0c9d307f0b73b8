/*
 * Turns comma-separated text into 32-bit words, one per entry and in the order of the text. The
 * outer loop cuts at the commas and trims each piece, then a strict parser checks and packs it.
 * The first malformed piece ends the work with an exception, so a caller gets the whole list or
 * none of it.
 */
#include "standins/coremodel/affinities.h"

#include <cctype>
#include <stdexcept>

namespace korctmodel {

namespace {

std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    // The cast matters: isspace is undefined for negative char values.
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// One "a.b.c.d" entry, each part a decimal number below 256.
bool parseAffinity(const std::string& entry, uint32_t& affinity) {
    affinity = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? entry.find('.', start) : entry.size();
        // The last part runs to the end of the entry, so a fifth part fails the digit test on its
        // dot. Three digits at most keep value below 1000, so it cannot overflow.
        if (end == std::string::npos || end == start || end - start > 3) return false;
        unsigned value = 0;
        for (size_t i = start; i < end; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(entry[i]))) return false;
            value = value * 10 + static_cast<unsigned>(entry[i] - '0');
        }
        if (value > 255) return false;
        affinity = affinity << 8 | value;
        start = end + 1;
    }
    return true;
}

} // namespace

std::vector<uint32_t> parseAffinities(const std::string& text) {
    std::vector<uint32_t> affinities;
    if (trimmed(text).empty()) return affinities;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string entry =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        uint32_t affinity = 0;
        if (!parseAffinity(entry, affinity))
            throw std::invalid_argument("'" + entry + "' is not an affinity a.b.c.d");
        affinities.push_back(affinity);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return affinities;
}

} // namespace korctmodel
